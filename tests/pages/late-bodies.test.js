'use strict';
// The host's fetch resolves when status and headers have arrived; the pages'
// request time-outs race only that, so a body that comes later still counts.

process.env.TZ = 'Europe/Warsaw';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMetadata, statsAnswer, COVER_PREFIX } = require('./helpers/metadata-fixture');
const { createFakeHost, defer, flush } = require('./helpers/load-script');
const { createFakeClock } = require('./helpers/extras-clock');
const { loadFeatures } = require('./helpers/extras-popup');

const DOWN = { status: 503 };

test('statistics and cover bodies that come after their time-outs are used', async (t) => {
  const loop = startMetadata(t);
  loop.serve({ body: statsAnswer({ songtitle: 'Kapela - Noc' }), bodyDelayMs: 10_000 }, DOWN);
  loop.host.route((url) => url.startsWith(COVER_PREFIX), {
    body: { url: 'https://img.example/late.jpg' },
    bodyDelayMs: 13_000,
  });
  const answer = loop.metadata.refresh();
  await loop.advance(10_000);
  const record = await answer;
  assert.equal(record.online, true);
  assert.equal(record.raw, 'Kapela - Noc');
  await loop.advance(13_000);
  assert.equal(loop.last().coverUrl, 'https://img.example/late.jpg');
  assert.deepEqual(loop.errors(), []);
});

test('a history body that comes after the 9 s time-out is shown', async () => {
  const clock = createFakeClock();
  const late = defer();
  const host = createFakeHost().route(/\/played\?sid=1&type=json$/, {
    body: [
      { title: 'Kat - Czarne zastępy', playedat: 1700000600 },
      { title: 'Iron Maiden - Fear of the Dark', playedat: 1700000000 },
    ],
    bodyWhen: late.promise,
  });
  const popup = loadFeatures({ host, clock });
  popup.player.render({ raw: 'Kat - Czarne zastępy' });
  await clock.advance(10_000);
  late.resolve();
  await flush();
  assert.deepEqual(popup.history(), [['song', 'Fear of the Dark', ' · Iron Maiden', '23:13']]);
  assert.deepEqual(popup.page.errors(), []);
});
