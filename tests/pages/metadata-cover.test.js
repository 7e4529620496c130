'use strict';
// Covers from the station site's lookup: when it is asked, how its answers are
// cached, and when a late answer may still be published.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMetadata, statsAnswer, widgetAnswer, coverUrlFor, plain, COVER_PREFIX, defer } = {
  ...require('./helpers/metadata-fixture'),
  ...require('./helpers/load-script'),
};

const DOWN = { status: 503 };

// A loop whose statistics report `state.song` and whose widget is down; the
// cover lookup answers with `covers[song]` (a route answer) or a miss.
function coverLoop(t, covers = {}) {
  const loop = startMetadata(t);
  const state = { song: 'Kapela - Noc' };
  loop.serve(() => ({ body: statsAnswer({ songtitle: state.song }) }), DOWN);
  loop.host.route(
    (url) => url.startsWith(COVER_PREFIX),
    (url) => {
      const song = decodeURIComponent(url.slice(COVER_PREFIX.length));
      return song in covers ? covers[song] : { body: { url: '' } };
    },
  );
  return { ...loop, state };
}

test('a song without cover is looked up and published again with the site cover', async (t) => {
  const loop = coverLoop(t, { 'Kapela - Noc': { body: { url: 'http://img.example/a/100x100bb.jpg' } } });
  const first = await loop.poll();
  assert.equal(first.coverUrl, '');
  const published = loop.published();
  assert.equal(published.length, 2);
  assert.deepEqual(published[1], { ...first, coverUrl: 'https://img.example/a/600x600bb.jpg', updatedAt: published[1].updatedAt });
  assert.deepEqual(Object.keys(published[1]), Object.keys(first));
  assert.deepEqual(loop.coverRequests().map((r) => plain(r.options)), [{ method: 'GET', cache: 'no-store', maxBodyBytes: 16 * 1024 }]);
});

test('the lookup query is the statistics line percent-encoded as a URI component', async (t) => {
  const loop = coverLoop(t);
  for (const [song, query] of [
    ['AC/DC - Back & Forth (Live)!', 'AC%2FDC%20-%20Back%20%26%20Forth%20(Live)!'],
    ["Kapela - Noc?#=+ *~'._", "Kapela%20-%20Noc%3F%23%3D%2B%20*~'._"],
    ['Pi\u0019kna - Gwiazda', 'Pi%C4%99kna%20-%20Gwiazda'],
  ]) {
    loop.state.song = song;
    await loop.poll();
    const urls = loop.coverRequests().map((r) => r.url);
    assert.equal(urls[urls.length - 1], `${COVER_PREFIX}${query}`);
  }
});

test('no lookup when the cover is known or there is no statistics line', async (t) => {
  for (const [name, stats, widget] of [
    ['widget cover of the current song', { body: statsAnswer({ songtitle: 'Kapela - Noc' }) }, { body: widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: 'https://img.example/w.jpg' }) }],
    ['statistics missing', DOWN, { body: widgetAnswer({ songtitle: 'Kapela - Noc' }) }],
    ['statistics without a song line', { body: statsAnswer({ songtitle: '' }) }, DOWN],
    ['statistics line of spaces', { body: statsAnswer({ songtitle: '   ' }) }, DOWN],
  ]) {
    await t.test(name, async (st) => {
      const loop = startMetadata(st);
      loop.serve(stats, widget);
      await loop.poll();
      assert.equal(loop.coverRequests().length, 0);
    });
  }
});

test('a cover found once stays with the song on later polls', async (t) => {
  const loop = startMetadata(t);
  loop.serve({ body: statsAnswer({ songtitle: 'Kapela - Noc' }) }, {
    body: widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: 'https://img.example/w.jpg' }),
  });
  await loop.poll();
  // The widget moved on to a song without picture; the statistics still report ours.
  loop.serve({ body: statsAnswer({ songtitle: 'Kapela - Noc' }) }, { body: widgetAnswer({ songtitle: 'Inna - Piosenka' }) });
  const second = await loop.poll();
  assert.equal(second.coverUrl, 'https://img.example/w.jpg');
  assert.equal(loop.coverRequests().length, 0);
});

test('cover cache: 30 songs, oldest stored first out, reading does not renew', async (t) => {
  const loop = coverLoop(t);
  const song = (n) => `Kapela - Piosenka ${n}`;
  const asked = (n) => loop.coverRequests().filter((r) => r.url === coverUrlFor(song(n))).length;
  for (let n = 1; n <= 31; n += 1) {
    loop.state.song = song(n);
    await loop.poll();
  }
  loop.state.song = song(2); // a known miss: answered from the cache
  await loop.poll();
  assert.equal(asked(2), 1);
  loop.state.song = song(1); // the 31st entry pushed the first one out
  await loop.poll();
  assert.equal(asked(1), 2);
  loop.state.song = song(2); // storing song 1 again pushed out song 2, read or not
  await loop.poll();
  assert.equal(asked(2), 2);
  loop.state.song = song(4); // songs 4 to 31 are still stored
  await loop.poll();
  assert.equal(asked(4), 1);
});

test('the cache key ignores letter case and surrounding spaces; a cached cover fills the record', async (t) => {
  const loop = coverLoop(t, { 'Kapela - Noc': { body: { url: 'https://img.example/n.jpg' } } });
  await loop.poll();
  loop.state.song = 'Inna - Piosenka';
  await loop.poll();
  loop.state.song = '  KAPELA - NOC ';
  const record = await loop.poll();
  assert.equal(record.coverUrl, 'https://img.example/n.jpg');
  assert.equal(loop.coverRequests().length, 2);
});

test('known misses are never asked again; failures are asked again at the next poll', async (t) => {
  const cases = [
    { name: 'empty url', answer: { body: { url: '' } }, again: false },
    { name: 'url not a text', answer: { body: { url: 5 } }, again: false },
    { name: 'JSON null', answer: { body: 'null' }, again: false },
    { name: 'refused address', answer: { body: { url: 'https://img.example/nocover.png' } }, again: false },
    { name: 'status 404', answer: { status: 404 }, again: true, message: 'Request failed: 404' },
    { name: 'network error', answer: new Error('connection refused'), again: true, message: 'connection refused' },
    { name: 'bad JSON', answer: { body: '{url:' }, again: true },
    { name: 'no answer within 12 s', answer: { body: { url: 'https://img.example/a.jpg' }, delayMs: 12050 }, again: true, message: 'Request timed out' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const loop = coverLoop(st, { 'Kapela - Noc': c.answer });
      await loop.poll();
      await loop.advance(12100);
      const logged = loop.errors().filter((args) => args[0] === '[Radio Velkaroth] Cover lookup failed for');
      assert.equal(logged.length, c.again ? 1 : 0);
      if (c.again) assert.equal(logged[0][1], 'Kapela - Noc');
      if (c.message) assert.equal(logged[0][2], c.message);
      await loop.poll();
      assert.equal(loop.coverRequests().length, c.again ? 2 : 1);
      assert.equal(loop.published().filter((r) => r.coverUrl).length, 0, 'no cover published');
    });
  }
});

test('an answer within 12 s is used', async (t) => {
  const loop = coverLoop(t, { 'Kapela - Noc': { body: { url: 'https://img.example/a.jpg' }, delayMs: 11900 } });
  await loop.poll();
  await loop.advance(12000);
  assert.equal(loop.last().coverUrl, 'https://img.example/a.jpg');
});

test('a late cover is published only while its record is still the last one', async (t) => {
  const cases = [
    { name: 'nothing published since', between: null, publishedCover: true },
    { name: 'a poll of another song came first', between: 'Inna - Piosenka', publishedCover: false },
    { name: 'a poll of the same song came first', between: 'Kapela - Noc', publishedCover: false },
    { name: 'a failure record came first', between: 'down', publishedCover: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const lookup = defer();
      // Only the first lookup gets the late answer; any later one never answers.
      let lookups = 0;
      const loop = coverLoop(st, { 'Kapela - Noc': () => (lookups++ === 0 ? lookup.promise : 'hang') });
      await loop.poll();
      if (c.between === 'down') loop.serve(DOWN, DOWN);
      else if (c.between) loop.state.song = c.between;
      if (c.between) await loop.poll();
      const before = loop.published().length;
      lookup.resolve({ ok: true, status: 200, text: async () => '{"url":"https://img.example/late.jpg"}' });
      await loop.flush();
      assert.equal(loop.published().length, before + (c.publishedCover ? 1 : 0));
      if (c.publishedCover) assert.equal(loop.last().coverUrl, 'https://img.example/late.jpg');
      // Either way the answer is cached: the song's next poll finds it without asking.
      loop.serve({ body: statsAnswer({ songtitle: 'Kapela - Noc' }) }, DOWN);
      loop.state.song = 'Kapela - Noc';
      const again = await loop.poll();
      assert.equal(again.coverUrl, 'https://img.example/late.jpg');
    });
  }
});
