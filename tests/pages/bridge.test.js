'use strict';
// The bridge object: which command or event each member uses and how answers reach callers.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScript, createFakeHost, defer, flush } = require('./helpers/load-script');

function loadBridge(host = createFakeHost()) {
  const page = loadScript('bridge.js', { host });
  return { page, host, bridge: page.window.radioVelkaroth };
}

test('bridge publishes exactly its seven members, and nothing without the host API', () => {
  const { bridge } = loadBridge();
  assert.deepEqual(Object.keys(bridge), [
    'getConfig',
    'refreshMetadata',
    'onMetadataUpdate',
    'onPlayerToggle',
    'onPlatform',
    'showPopup',
    'setPlayerState',
  ]);

  let failed = null;
  let page = null;
  try {
    page = loadScript('bridge.js', { host: null });
  } catch (error) {
    failed = error;
  }
  assert.ok(failed, 'loading without __RV_HOST__ must fail');
  assert.equal(page, null);
});

test('refreshMetadata asks the native side unless the page runs the metadata loop', async (t) => {
  await t.test('without RVMetadata it answers the stored record of get_metadata', async () => {
    const { host, bridge } = loadBridge(createFakeHost().handle('get_metadata', () => ({ raw: 'A - B' })));
    assert.deepEqual(await bridge.refreshMetadata(), { raw: 'A - B' });
    assert.deepEqual(host.invokes.map((i) => i.cmd), ['get_metadata']);
  });

  await t.test('null before the first record', async () => {
    const { bridge } = loadBridge();
    assert.equal(await bridge.refreshMetadata(), null);
  });

  await t.test('RVMetadata published after the bridge loaded is found at call time', async () => {
    const { page, host, bridge } = loadBridge();
    let polls = 0;
    page.window.RVMetadata = {
      refresh: () => {
        polls += 1;
        return Promise.resolve({ raw: 'from the loop' });
      },
    };
    assert.deepEqual(await bridge.refreshMetadata(), { raw: 'from the loop' });
    assert.equal(polls, 1);
    assert.deepEqual(host.invokes, []);
  });

  await t.test('a failed get_metadata reaches the caller', async () => {
    const { bridge } = loadBridge(
      createFakeHost().handle('get_metadata', () => {
        throw 'broken';
      }),
    );
    await assert.rejects(bridge.refreshMetadata(), (e) => e === 'broken');
  });
});

test('onMetadataUpdate subscribes first, then delivers the stored record to the same callback', async (t) => {
  await t.test('the subscription exists before get_metadata is asked', async () => {
    const host = createFakeHost();
    let subscribedWhenAsked = null;
    host.handle('get_metadata', () => {
      subscribedWhenAsked = host.listens.some((l) => l.event === 'metadata:update');
      return { raw: 'stored' };
    });
    const { bridge } = loadBridge(host);
    const seen = [];
    bridge.onMetadataUpdate((record) => seen.push(record));
    await flush();
    assert.equal(subscribedWhenAsked, true);
    assert.deepEqual(seen, [{ raw: 'stored' }]);
    host.emit('metadata:update', { raw: 'next' });
    assert.deepEqual(seen, [{ raw: 'stored' }, { raw: 'next' }]);
  });

  const noInitial = [
    ['null stored record', () => null],
    ['failed get_metadata', () => Promise.reject('no state')],
  ];
  for (const [name, answer] of noInitial) {
    await t.test(`${name}: no initial call, updates still arrive`, async () => {
      const host = createFakeHost().handle('get_metadata', answer);
      const { page, bridge } = loadBridge(host);
      const seen = [];
      bridge.onMetadataUpdate((record) => seen.push(record));
      await flush();
      assert.deepEqual(seen, []);
      host.emit('metadata:update', { raw: 'live' });
      assert.deepEqual(seen, [{ raw: 'live' }]);
      assert.deepEqual(page.errors(), []);
    });
  }

  await t.test('an update that overtakes the stored answer arrives first', async () => {
    const stored = defer();
    const host = createFakeHost().handle('get_metadata', () => stored.promise);
    const { bridge } = loadBridge(host);
    const seen = [];
    bridge.onMetadataUpdate((record) => seen.push(record.raw));
    host.emit('metadata:update', { raw: 'event' });
    stored.resolve({ raw: 'stored' });
    await flush();
    assert.deepEqual(seen, ['event', 'stored']);
  });
});

test('unsubscribe waits for listen and then removes the handler', async () => {
  const host = createFakeHost();
  const registered = defer();
  let unlistened = 0;
  const api = {
    ...host.api,
    event: {
      listen: (event, handler) => {
        host.listens.push({ event, handler, active: true });
        return registered.promise;
      },
    },
  };
  const page = loadScript('bridge.js', { host: { api } });
  const bridge = page.window.radioVelkaroth;
  const payloads = [];
  const unsubscribe = bridge.onPlayerToggle((payload) => payloads.push(payload));
  assert.equal(typeof unsubscribe, 'function', 'returned before listen settles');
  host.emit('player:toggle', null);
  assert.deepEqual(payloads, [null], 'the handler hands over the payload');

  const done = unsubscribe();
  await flush();
  assert.equal(unlistened, 0, 'nothing to call before listen has answered');
  registered.resolve(() => {
    unlistened += 1;
  });
  await done;
  assert.equal(unlistened, 1);
});

test('setPlayerState sends only the truth value of isPlaying', async () => {
  const cases = [
    [{ isPlaying: true, isStarting: false }, true],
    [{ isPlaying: 1 }, true],
    [{ isPlaying: 'yes' }, true],
    [{ isPlaying: false, isStarting: true }, false],
    [{ isPlaying: 0 }, false],
    [{}, false],
    [undefined, false],
    [null, false],
  ];
  const { host, bridge } = loadBridge();
  for (const [state] of cases) await bridge.setPlayerState(state);
  assert.deepEqual(
    host.invoked('set_player_state').map((i) => [Object.keys(i.args), i.args.isPlaying]),
    cases.map(([, isPlaying]) => [['isPlaying'], isPlaying]),
  );
});

test('getConfig and showPopup forward their command and its failure', async () => {
  const config = { appName: 'Radio Velkaroth', fallbackCover: './assets/radio-velkaroth-logo.png', streamUrl: 'https://x', platform: 'win32' };
  const host = createFakeHost()
    .handle('get_config', () => config)
    .handle('show_popup', () => Promise.reject('no window'));
  const { bridge } = loadBridge(host);
  assert.deepEqual(await bridge.getConfig(), config);
  await assert.rejects(bridge.showPopup(), (e) => e === 'no window');
  assert.deepEqual(host.invokes.map((i) => i.cmd), ['get_config', 'show_popup']);
});

test('onPlatform never calls back and subscribes to nothing', async () => {
  const { host, bridge } = loadBridge();
  let called = 0;
  const off = bridge.onPlatform(() => {
    called += 1;
  });
  host.emit('metadata:update', { raw: 'x' });
  await flush();
  assert.equal(typeof off, 'function');
  assert.equal(off(), undefined);
  assert.equal(called, 0);
  assert.deepEqual(host.listens, []);
  assert.deepEqual(host.invokes, []);
});
