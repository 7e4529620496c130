'use strict';
// The host's fetch resolves when status and headers have arrived; the pages'
// request time-outs race only that, so a body that comes later still counts.
// A request that loses its race is cancelled through its signal.

process.env.TZ = 'Europe/Warsaw';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMetadata, statsAnswer, COVER_PREFIX, STATS_URL, WIDGET_URL } = require('./helpers/metadata-fixture');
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

// A request that loses its race is given up through its signal, so that the
// host cancels it and frees its connection; one that wins is left alone, and
// so is its body, however late.
test('a request that loses its race is cancelled, one that wins is not', async (t) => {
  const lateBody = { body: statsAnswer({ songtitle: 'Kapela - Noc' }), bodyDelayMs: 10_000 };
  const cases = [
    { what: 'statistics that never answer', stats: 'hang', widget: DOWN, watched: STATS_URL, cancelled: true },
    { what: 'a widget answer that never comes', stats: DOWN, widget: 'hang', watched: WIDGET_URL, cancelled: true },
    { what: 'headers in time, the body 10 s later', stats: lateBody, widget: DOWN, watched: STATS_URL, cancelled: false },
  ];
  for (const c of cases) {
    await t.test(c.what, async (t2) => {
      const loop = startMetadata(t2);
      loop.serve(c.stats, c.widget);
      const answer = loop.metadata.refresh();
      const [request] = loop.host.requested(c.watched);
      assert.ok(request.signal, 'the request can be given up');
      await loop.advance(8999);
      assert.equal(request.signal.aborted, false);
      await loop.advance(1);
      assert.equal(request.signal.aborted, c.cancelled);
      await loop.advance(2000);
      await answer;
      assert.equal(request.signal.aborted, c.cancelled);
    });
  }
});

test('a cover lookup that never answers is cancelled at its 12 s time-out', async (t) => {
  const loop = startMetadata(t);
  loop.serve({ body: statsAnswer({ songtitle: 'Kapela - Noc' }) }, DOWN);
  loop.host.route((url) => url.startsWith(COVER_PREFIX), 'hang');
  await loop.poll();
  const [lookup] = loop.coverRequests();
  await loop.advance(11_999);
  assert.equal(lookup.signal.aborted, false);
  await loop.advance(1);
  assert.equal(lookup.signal.aborted, true);
});

test('a history request that never answers is cancelled at its time-out', async () => {
  const clock = createFakeClock();
  const host = createFakeHost().route(/\/played\?sid=1&type=json$/, 'hang');
  const popup = loadFeatures({ host, clock });
  popup.player.render({ raw: 'Kat - Czarne zastępy' });
  await clock.advance(8999);
  const [request] = host.requests;
  assert.equal(request.signal.aborted, false);
  await clock.advance(1);
  assert.equal(request.signal.aborted, true);
});
