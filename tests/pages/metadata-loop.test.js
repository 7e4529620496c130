'use strict';
// The polling loop: when it asks the station, how polls collapse, how it backs
// off and how it publishes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMetadata, statsAnswer, widgetAnswer, STATS_URL, WIDGET_URL, START, plain } = require('./helpers/metadata-fixture');
const { defer } = require('./helpers/load-script');

const STATION = 'Radio Velkaroth';
const DOWN = { status: 503 };
const UP_STATS = { body: statsAnswer({ songtitle: 'Kapela - Noc' }) };
const UP_WIDGET = { body: widgetAnswer({ songtitle: 'Kapela - Noc', streamstatus: 1 }) };
const seconds = (requests) => requests.map((r) => (r.at - START) / 1000);
const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

test('on load: page API set up, timer armed, no poll of its own', async (t) => {
  const loop = startMetadata(t);
  loop.serve('hang', 'hang');
  assert.deepEqual(Object.keys(loop.metadata).sort(), ['refresh', 'repairTitle']);
  assert.deepEqual(loop.host.listens.map((l) => l.event), ['metadata:refresh']);
  await loop.advance(14900);
  assert.equal(loop.host.requests.length, 0);
  assert.equal(loop.host.invokes.length, 0);
  await loop.advance(100);
  // Both requests are out before either has answered.
  assert.deepEqual(loop.host.requests.map((r) => [r.url, plain(r.options)]), [
    // Each service's answers are bounded to what it can sensibly send.
    [STATS_URL, { method: 'GET', cache: 'no-store', maxBodyBytes: 64 * 1024 }],
    [WIDGET_URL, { method: 'GET', cache: 'no-store', maxBodyBytes: 256 * 1024 }],
  ]);
  assert.ok(!WIDGET_URL.includes('?'));
});

test('triggers during a poll join it: one pair of requests, one record for all', async (t) => {
  const loop = startMetadata(t);
  const stats = defer();
  loop.serve(() => stats.promise, DOWN);
  await loop.advance(14000);
  const first = loop.metadata.refresh();
  const second = loop.metadata.refresh();
  assert.equal(loop.host.emit('metadata:refresh'), 1);
  await loop.advance(1000); // the timer's tick at 15 s joins as well
  assert.strictEqual(second, first);
  assert.equal(loop.host.requests.length, 2);
  stats.resolve({ ok: true, status: 200, text: async () => JSON.stringify(statsAnswer({ songtitle: 'Kapela - Noc' })) });
  const [a, b] = [plain(await first), plain(await second)];
  assert.deepEqual(a, b);
  assert.equal(a.raw, 'Kapela - Noc');
  assert.equal(loop.published().length, 1);
  // Once settled, the next trigger starts a fresh poll.
  loop.serve(UP_STATS, DOWN);
  assert.notStrictEqual(loop.metadata.refresh(), first);
  assert.equal(loop.statsRequests().length, 2);
});

test('the metadata:refresh event starts a poll', async (t) => {
  const loop = startMetadata(t);
  loop.serve(UP_STATS, UP_WIDGET);
  loop.host.emit('metadata:refresh');
  await loop.flush();
  assert.equal(loop.published().length, 1);
  assert.equal(loop.last().raw, 'Kapela - Noc');
});

test('both services down from the start publish the offline fallback record', async (t) => {
  const loop = startMetadata(t);
  loop.serve(DOWN, new Error('network down'));
  const record = await loop.poll();
  assert.deepEqual(record, {
    artist: STATION,
    bitrate: '',
    coverUrl: '',
    displayLine: STATION,
    listeners: null,
    online: false,
    raw: '',
    showName: '',
    title: '',
    updatedAt: new Date(START).toISOString(),
  });
  assert.deepEqual(loop.published(), [record]);
  const [message, error] = loop.errors()[0];
  assert.equal(message, '[Radio Velkaroth] Metadata refresh failed:');
  assert.equal(error.message, 'Metadata endpoints are unavailable');
});

test('a failure keeps the last song and marks it offline', async (t) => {
  const loop = startMetadata(t);
  loop.serve(UP_STATS, { body: widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: 'https://img.example/n.jpg' }) });
  const good = await loop.poll();
  loop.serve(DOWN, DOWN);
  await loop.advance(5000);
  const failed = await loop.poll();
  assert.deepEqual(failed, { ...good, online: false, updatedAt: new Date(START + 5000).toISOString() });
  assert.equal(good.online, true);
});

test('failures back off to 30, 45, 60, 60, 60 s; the first success gives 15 s again', async (t) => {
  const loop = startMetadata(t);
  loop.serve(DOWN, DOWN);
  await loop.advance(271000, 500);
  loop.serve(UP_STATS, DOWN);
  await loop.advance(90000, 500);
  // A success also resets the count: the next failure waits 30 s again.
  loop.serve(DOWN, DOWN);
  await loop.advance(45000, 500);
  const times = seconds(loop.statsRequests());
  assert.deepEqual(times, [15, 45, 90, 150, 210, 270, 330, 345, 360, 375, 405]);
  assert.deepEqual(gaps(times), [30, 45, 60, 60, 60, 60, 15, 15, 15, 30]);
  const online = loop.published().map((r) => r.online);
  assert.deepEqual(online, [false, false, false, false, false, false, true, true, true, false, false]);
});

test('polls started by events or the page leave a 15 s timer alone', async (t) => {
  const loop = startMetadata(t);
  loop.serve(UP_STATS, UP_WIDGET);
  await loop.advance(10000);
  await loop.poll();
  await loop.advance(21000);
  assert.deepEqual(seconds(loop.statsRequests()), [10, 15, 30]);
});

test('a success after failures restarts the timer a full 15 s after that poll', async (t) => {
  const loop = startMetadata(t);
  loop.serve(DOWN, DOWN);
  await loop.advance(20000); // failed at 15 s: next tick would be at 45 s
  loop.serve(UP_STATS, DOWN);
  loop.host.emit('metadata:refresh');
  await loop.advance(31000);
  assert.deepEqual(seconds(loop.statsRequests()), [15, 20, 35, 50]);
});

test('widget bodies: JSON, parenthesised JSON, and what counts as missing or broken', async (t) => {
  const json = JSON.stringify(widgetAnswer({ songtitle: 'Kapela - Noc', streamstatus: 1 }));
  const cases = [
    { name: 'plain JSON', body: json, read: true },
    { name: 'wrapped in parentheses', body: `(${json})`, read: true },
    { name: 'wrapped, with whitespace around', body: ` \n(${json})\t\n`, read: true },
    { name: 'function name before the parenthesis', body: `callback(${json})`, read: false },
    { name: 'semicolon after the parenthesis', body: `(${json});`, read: false },
    { name: 'empty parentheses', body: '()', read: false },
    { name: 'empty body', body: '', read: false },
    { name: 'whitespace only', body: ' \r\n ', read: false },
    { name: 'JSON null', body: 'null', read: false },
    { name: 'JSON false', body: '(false)', read: false },
    { name: 'JSON 0', body: '0', read: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const loop = startMetadata(st);
      loop.serve(DOWN, { body: c.body });
      const record = await loop.poll();
      assert.equal(record.raw, c.read ? 'Kapela - Noc' : '');
      assert.equal(record.online, c.read);
      const failed = loop.errors().filter((args) => args[0] === '[Radio Velkaroth] Metadata refresh failed:');
      assert.equal(failed.length, c.read ? 0 : 1);
      if (!c.read) assert.equal(failed[0][1].message, 'Metadata endpoints are unavailable');
    });
  }
});

test('one failing service leaves a successful poll built from the other', async (t) => {
  const cases = [
    { name: 'statistics 404', stats: { status: 404 }, widget: UP_WIDGET },
    { name: 'statistics not JSON', stats: { body: '<html>' }, widget: UP_WIDGET },
    { name: 'statistics parenthesised (read as plain JSON only)', stats: { body: `(${JSON.stringify(statsAnswer())})` }, widget: UP_WIDGET },
    { name: 'statistics refused by the fetch scope', stats: new Error('url not allowed'), widget: UP_WIDGET },
    { name: 'widget empty', stats: UP_STATS, widget: { body: '' } },
    { name: 'widget 500', stats: UP_STATS, widget: { status: 500 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const loop = startMetadata(st);
      loop.serve(c.stats, c.widget);
      loop.host.route((url) => url.includes('/cover'), { body: { url: '' } });
      const record = await loop.poll();
      assert.equal(record.raw, 'Kapela - Noc');
      assert.equal(record.online, true);
      assert.deepEqual(loop.errors(), []);
    });
  }
});

test('a response after 9 s counts as failed and its late answer is dropped', async (t) => {
  for (const [delayMs, succeeds] of [
    [8950, true],
    [9050, false],
  ]) {
    await t.test(`statistics after ${delayMs} ms`, async (st) => {
      const loop = startMetadata(st);
      loop.serve({ ...UP_STATS, delayMs }, DOWN);
      loop.host.route((url) => url.includes('/cover'), { body: { url: '' } });
      const answer = loop.metadata.refresh();
      await loop.advance(9000, 50);
      const record = plain(await answer);
      assert.equal(record.online, succeeds);
      assert.equal(record.raw, succeeds ? 'Kapela - Noc' : '');
      await loop.advance(1000, 50);
      assert.equal(loop.published().length, 1, 'the late answer publishes nothing');
    });
  }
});

test('set_metadata is not waited for and its failure is ignored', async (t) => {
  const handlers = [
    ['rejected', () => Promise.reject(new Error('denied'))],
    ['thrown', () => {
      throw new Error('broken');
    }],
    ['never answered', () => new Promise(() => {})],
  ];
  for (const [name, handler] of handlers) {
    await t.test(name, async (st) => {
      const loop = startMetadata(st);
      loop.host.handle('set_metadata', handler);
      loop.serve(UP_STATS, { body: widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: 'https://img.example/n.jpg' }) });
      const good = await loop.poll();
      assert.equal(good.raw, 'Kapela - Noc');
      // The record counts as the last one all the same: the failure copies it.
      loop.serve(DOWN, DOWN);
      const failed = await loop.poll();
      assert.deepEqual({ ...failed, updatedAt: good.updatedAt }, { ...good, online: false });
      assert.equal(loop.errors().length, 1);
    });
  }
});

test('refresh never rejects, even when the host fetch throws', async (t) => {
  const loop = startMetadata(t);
  loop.window.__RV_HOST__.http.fetch = () => {
    throw new TypeError('fetch is broken');
  };
  const record = await loop.poll();
  assert.equal(record.online, false);
  assert.equal(record.displayLine, STATION);
});

test('a settled poll leaves only the poll timer to wake the page', async (t) => {
  const cases = [
    { name: 'both services answer', stats: UP_STATS, widget: UP_WIDGET },
    { name: 'one service fails', stats: DOWN, widget: UP_WIDGET },
    { name: 'both services fail', stats: DOWN, widget: new Error('network down') },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const loop = startMetadata(tt);
      loop.serve(c.stats, c.widget);
      // The cover lookup answers at once too.
      loop.host.route((url) => url.startsWith('https://') && url.includes('/cover?q='), { body: { url: '' } });
      await loop.poll();
      await loop.flush();
      assert.equal(loop.page.pendingTimers(), 1);
    });
  }
});
