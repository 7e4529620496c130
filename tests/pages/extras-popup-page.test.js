'use strict';
// features.js on the real popup page, after bridge.js, metadata.js and renderer.js:
// the elements it needs are there and the player's record reaches it.

process.env.TZ = 'Europe/Warsaw';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, createFakeHost, flush } = require('./helpers/load-script');
const { createFakeClock } = require('./helpers/extras-clock');

test('the extras work on index.html with the other popup scripts', async () => {
  const host = createFakeHost()
    .handle('get_config', () => ({
      appName: 'Radio Velkaroth',
      fallbackCover: './assets/radio-velkaroth-logo.png',
      streamUrl: 'https://stream.radiovelkaroth.pl:11608/stream',
      platform: 'win32',
    }))
    .route(/\/played\?/, { body: [{ title: 'Iron Maiden - Fear' }, { title: 'Kat - Bastard', playedat: 1700000000 }] });
  // The page's own timers (poll, sleep ticker) stay on a clock that never moves by itself.
  const clock = createFakeClock();
  const page = loadPage({ htmlFile: 'index.html', host, nodeTimers: false, beforeScripts: (w) => clock.install(w) });
  const byId = (id) => page.document.getElementById(id);
  try {
    await flush(10);
    assert.equal(byId('historyList').textContent, 'Pobieranie…');
    assert.equal(byId('youtubeButton').disabled, true);

    host.emit('metadata:update', {
      title: 'Fear',
      artist: 'Iron Maiden',
      raw: 'Iron Maiden - Fear',
      displayLine: 'Iron Maiden - Fear',
      online: true,
    });
    await flush(10);
    assert.equal(byId('youtubeButton').disabled, false);
    assert.equal(byId('historyList').querySelector('.song').textContent, 'Bastard · Kat');
    assert.equal(byId('historyList').querySelector('time').textContent, '23:13');

    byId('spotifyButton').click();
    byId('sleepButton').click();
    await flush();
    assert.deepEqual(host.invoked('open_search').map((i) => [i.args.service, i.args.query]), [['spotify', 'Iron Maiden Fear']]);
    assert.equal(byId('sleepLabel').textContent, '15 min');
    assert.deepEqual(page.console.filter((e) => e.level === 'jsdomError'), []);
  } finally {
    page.close();
  }
});
