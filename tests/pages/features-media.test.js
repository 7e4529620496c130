'use strict';
// The media session: media keys, the system's now-playing display and its playback state.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadFeatures } = require('./helpers/extras-popup');

test('media keys start and stop the player; a refused action is skipped', async (t) => {
  await t.test('all three actions', () => {
    const popup = loadFeatures({ mediaSession: {} });
    const { handlers } = popup.session;
    assert.deepEqual(Object.keys(handlers), ['play', 'pause', 'stop']);
    handlers.play();
    handlers.pause();
    handlers.stop();
    assert.deepEqual(popup.player.calls, ['start', 'stop', 'stop']);
  });

  await t.test('a web view without "stop"', () => {
    const popup = loadFeatures({ mediaSession: { refuse: ['stop'] } });
    assert.deepEqual(Object.keys(popup.session.handlers), ['play', 'pause']);
    popup.player.render({ title: 'T', artist: 'A', coverUrl: 'https://c/x.jpg' });
    assert.equal(popup.session.metadata.title, 'T', 'the rest of the set-up still ran');
    assert.equal(popup.byId('copyButton').disabled, false);
  });
});

test('the session metadata follows every rendered record', () => {
  const cases = [
    [
      'full record',
      { title: 'Fear of the Dark', artist: 'Iron Maiden', showName: 'Nocna zmiana', coverUrl: 'https://covers.example/fotd.jpg' },
      { title: 'Fear of the Dark', artist: 'Iron Maiden', album: 'Nocna zmiana', artwork: [{ src: 'https://covers.example/fotd.jpg', sizes: '600x600' }] },
    ],
    [
      'no cover, no show',
      { title: 'Intro', artist: 'Radio Velkaroth', coverUrl: '' },
      { title: 'Intro', artist: 'Metal i rock 24/7', album: 'Radio Velkaroth', artwork: [] },
    ],
    [
      'no title: the station',
      { title: '', artist: 'X', displayLine: 'X', showName: '' },
      { title: 'Radio Velkaroth', artist: 'Metal i rock 24/7', album: 'Radio Velkaroth', artwork: [] },
    ],
    ['no record', null, { title: 'Radio Velkaroth', artist: 'Metal i rock 24/7', album: 'Radio Velkaroth', artwork: [] }],
  ];
  const popup = loadFeatures({ mediaSession: {} });
  for (const [name, record, expected] of cases) {
    popup.player.render(record);
    assert.deepEqual({ ...popup.session.metadata }, expected, name);
  }
});

test("a poll that repeats the song leaves the system's media controls as they are", () => {
  const popup = loadFeatures({ mediaSession: {} });
  const record = { title: 'Painkiller', artist: 'Judas Priest', showName: 'Nocna zmiana', coverUrl: 'https://c/p.jpg' };
  popup.player.render(record);
  const shown = popup.session.metadata;
  popup.player.render({ ...record, updatedAt: 'later', listeners: 9 });
  assert.equal(popup.session.metadata, shown);
  popup.player.render({ ...record, showName: '' });
  assert.notEqual(popup.session.metadata, shown);
  assert.equal(popup.session.metadata.album, 'Radio Velkaroth');
});

test('playback state: "playing" only while playing', () => {
  const popup = loadFeatures({ mediaSession: {} });
  const seen = [];
  for (const isPlaying of [true, false, true, false]) {
    popup.player.playback(isPlaying);
    seen.push(popup.session.playbackState);
  }
  assert.deepEqual(seen, ['playing', 'paused', 'playing', 'paused']);
});

test('a failing session or none at all leaves the rest of the extras working', async (t) => {
  const setups = [
    ['no media session', undefined],
    ['metadata refused', { metadataThrows: true }],
  ];
  for (const [name, mediaSession] of setups) {
    await t.test(name, () => {
      const popup = loadFeatures({ mediaSession });
      assert.doesNotThrow(() => popup.player.render({ title: 'T', artist: 'A' }));
      assert.doesNotThrow(() => popup.player.playback(true));
      assert.equal(popup.byId('copyButton').disabled, false);
      assert.deepEqual(popup.page.errors(), []);
    });
  }
});
