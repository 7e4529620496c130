'use strict';
// The now-playing record built from the statistics and widget answers, seen
// as the loop publishes it with set_metadata.

process.env.TZ = 'Europe/Warsaw';

const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { startMetadata, statsAnswer, widgetAnswer, START } = require('./helpers/metadata-fixture');

const STATION = 'Radio Velkaroth';
const KEYS = ['artist', 'bitrate', 'coverUrl', 'displayLine', 'listeners', 'online', 'raw', 'showName', 'title', 'updatedAt'];
const DOWN = { status: 503 };
const answer = (body) => (body === null ? DOWN : { body });

async function recordFor(t, stats, widget, now) {
  const loop = startMetadata(t, { now });
  loop.serve(answer(stats), answer(widget));
  const record = await loop.poll();
  return { record, loop };
}

function assertFields(record, expected, label) {
  for (const [key, value] of Object.entries(expected)) {
    assert.deepEqual(record[key], value, `${label}: ${key}`);
  }
}

test('the record has its ten keys in order and the time it was made', async (t) => {
  const { record } = await recordFor(t, statsAnswer({ songtitle: 'Kapela - Noc' }), null);
  assert.deepEqual(Object.keys(record), KEYS);
  assert.equal(record.updatedAt, new Date(START).toISOString());
});

const SONG_LINES = [
  {
    name: 'further separators stay in the title',
    stats: statsAnswer({ songtitle: 'Kapela - Noc - Live' }),
    expect: { artist: 'Kapela', title: 'Noc - Live', raw: 'Kapela - Noc - Live', displayLine: 'Noc - Live - Kapela' },
  },
  {
    name: 'a line without separator is all title',
    stats: statsAnswer({ songtitle: 'Jingle' }),
    expect: { artist: STATION, title: 'Jingle', raw: 'Jingle', displayLine: 'Jingle - Radio Velkaroth' },
  },
  {
    name: 'surrounding and doubled spaces fold to one',
    stats: statsAnswer({ songtitle: '  Kapela   -  Noc \t ciemna  ' }),
    expect: { artist: 'Kapela', title: 'Noc ciemna', raw: 'Kapela - Noc ciemna', displayLine: 'Noc ciemna - Kapela' },
  },
  {
    name: 'a hyphen without spaces on both sides is no separator',
    stats: statsAnswer({ songtitle: 'Kapela-Noc -Live' }),
    expect: { artist: STATION, title: 'Kapela-Noc -Live', raw: 'Kapela-Noc -Live' },
  },
  {
    name: 'empty parts around separators are dropped',
    stats: statsAnswer({ songtitle: ' - Noc' }),
    expect: { artist: STATION, title: '- Noc', raw: '- Noc' },
  },
  {
    name: 'no song line in either answer',
    stats: statsAnswer(),
    widget: widgetAnswer({ bitrate: 128 }),
    expect: { artist: STATION, title: '', raw: '', displayLine: STATION },
  },
  {
    name: 'the statistics line comes before the widget line, both repaired',
    stats: statsAnswer({ songtitle: 'Kapela - Pi\u0019kna noc' }),
    widget: widgetAnswer({ songtitle: 'Inna - Stara' }),
    expect: { artist: 'Kapela', title: 'Piękna noc', raw: 'Kapela - Piękna noc' },
  },
  {
    name: 'without statistics the widget line is used',
    stats: null,
    widget: widgetAnswer({ songtitle: 'Kapela - |ycie' }),
    expect: { artist: 'Kapela', title: 'życie', raw: 'Kapela - życie' },
  },
  {
    name: 'the widget line comes from getXML when getNowData is missing',
    stats: null,
    widget: widgetAnswer({ songtitle: 'Kapela - Noc' }, { useXml: true }),
    expect: { artist: 'Kapela', title: 'Noc' },
  },
];

const NUMBERS = [
  { name: 'widget bitrate 0 yields to the statistics', stats: statsAnswer({ bitrate: 128 }), widget: widgetAnswer({ bitrate: 0 }), expect: { bitrate: '128' } },
  { name: 'widget bitrate comes first', stats: statsAnswer({ bitrate: 128 }), widget: widgetAnswer({ bitrate: 96 }), expect: { bitrate: '96' } },
  { name: 'no bitrate anywhere', stats: statsAnswer({ bitrate: '' }), widget: widgetAnswer({}), expect: { bitrate: '' } },
  { name: 'listeners: the widget value 0 is present and wins', stats: statsAnswer({ currentlisteners: 5 }), widget: widgetAnswer({ currentlisteners: 0 }), expect: { listeners: 0 } },
  { name: 'listeners as text', stats: statsAnswer({ currentlisteners: '12' }), widget: widgetAnswer({}), expect: { listeners: 12 } },
  { name: 'listeners not numeric', stats: statsAnswer({ currentlisteners: 'many' }), widget: null, expect: { listeners: NaN } },
  { name: 'listeners absent', stats: statsAnswer({ currentlisteners: null }), widget: widgetAnswer({}), expect: { listeners: NaN } },
  { name: 'widget streamstatus 0 wins over statistics 1', stats: statsAnswer({ streamstatus: 1 }), widget: widgetAnswer({ streamstatus: 0 }), expect: { online: false } },
  { name: 'streamstatus "1" is online', stats: null, widget: widgetAnswer({ streamstatus: '1' }), expect: { online: true } },
  { name: 'no streamstatus is offline', stats: statsAnswer({ streamstatus: undefined }), widget: null, expect: { online: false } },
  { name: 'streamstatus 2 is not online', stats: statsAnswer({ streamstatus: 2 }), widget: null, expect: { online: false } },
];

const current = (cover, extra = {}) => widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: cover }, extra);
const COVERS = [
  { name: 'http becomes https', cover: 'http://img.example/a.jpg', expect: 'https://img.example/a.jpg' },
  { name: 'HTTP in upper case too', cover: ' HTTP://img.example/a.jpg ', expect: 'https://img.example/a.jpg' },
  { name: 'thumbnail size becomes 600x600', cover: 'https://img.example/x/100x100bb.jpg', expect: 'https://img.example/x/600x600bb.jpg' },
  { name: 'only the first size is replaced', cover: 'https://i.example/30X30BB.a/100x100bb.jpg', expect: 'https://i.example/600x600bb.a/100x100bb.jpg' },
  { name: 'no scheme', cover: 'img.example/a.jpg', expect: '' },
  { name: 'another scheme', cover: 'javascript:alert(1)//https://x', expect: '' },
  { name: 'nocover picture', cover: 'https://img.example/NoCover.png', expect: '' },
  { name: 'site placeholder covers', cover: 'https://radiovelkaroth.pl/files/covers/a.jpg', expect: '' },
  { name: 'station logo', cover: 'https://radiovelkaroth.pl/cropped-radio-velkaroth-1.png', expect: '' },
];

const COVER_SOURCES = [
  {
    name: 'a refused widget cover falls back to the coverjson picture',
    stats: statsAnswer({ songtitle: 'Kapela - Noc' }),
    widget: current('https://img.example/nocover.png', { imgSrc: 'http://img.example/box.jpg' }),
    expect: { coverUrl: 'https://img.example/box.jpg' },
  },
  {
    name: 'statistics ahead of the widget: the widget covers are ignored',
    stats: statsAnswer({ songtitle: 'Nowa - Piosenka' }),
    widget: current('https://img.example/old.jpg', { imgSrc: 'https://img.example/old2.jpg' }),
    expect: { coverUrl: '', raw: 'Nowa - Piosenka' },
  },
  {
    name: 'statistics ahead of the widget: a history entry of the new song still gives its cover',
    stats: statsAnswer({ songtitle: 'Nowa - Piosenka' }),
    widget: current('https://img.example/old.jpg', {
      history: [
        { title: 'Kapela - Noc', albumCover: 'https://img.example/old.jpg' },
        { title: 'NOWA - PIOSENKA', albumCover: 'http://img.example/new/60x60bb.jpg' },
      ],
    }),
    expect: { coverUrl: 'https://img.example/new/600x600bb.jpg' },
  },
  {
    name: 'history titles are repaired before they are compared',
    stats: statsAnswer({ songtitle: 'Kapela - Pi\u0019kna' }),
    widget: widgetAnswer({}, { history: [{ title: 'Kapela - Pi\u0019kna', albumCover: 'https://img.example/p.jpg' }] }),
    expect: { coverUrl: 'https://img.example/p.jpg' },
  },
  {
    name: 'only the first matching history entry counts, even when refused',
    stats: statsAnswer({ songtitle: 'Kapela - Noc' }),
    widget: widgetAnswer({}, {
      history: [
        null,
        { title: 'Kapela - Noc', albumCover: 'https://img.example/nocover.jpg' },
        { title: 'Kapela - Noc', albumCover: 'https://img.example/good.jpg' },
      ],
    }),
    expect: { coverUrl: '' },
  },
  {
    name: 'a history that is not a list is ignored',
    stats: statsAnswer({ songtitle: 'Kapela - Noc' }),
    widget: widgetAnswer({}, { history: { title: 'Kapela - Noc', albumCover: 'https://img.example/a.jpg' } }),
    expect: { coverUrl: '' },
  },
  {
    name: 'a widget that answers an unexpected shape gives an empty record',
    stats: null,
    widget: { response: { informationjson: { getNowData: 'x', getNowDataReal: 5, songHistory: 'x' }, coverjson: null } },
    expect: { raw: '', coverUrl: '', showName: '', online: false, listeners: NaN },
  },
];

test('song line, numbers and covers of the record', async (t) => {
  const cases = [
    ...SONG_LINES,
    ...NUMBERS,
    ...COVERS.map((c) => ({ ...c, stats: statsAnswer({ songtitle: 'Kapela - Noc' }), widget: current(c.cover), expect: { coverUrl: c.expect } })),
    ...COVER_SOURCES,
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { record } = await recordFor(st, c.stats, c.widget === undefined ? null : c.widget);
      assertFields(record, c.expect, c.name);
    });
  }
});

test('texts far beyond any display are cut before they are repaired, stored and sent on', async (t) => {
  const LIMIT = 500;
  const loneHalf = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const huge = 'miBo[ci '.repeat(50_000);
  const cases = [
    {
      name: 'a statistics song line of 400 000 characters',
      stats: statsAnswer({ songtitle: `Wrogi Zespół - ${huge}` }),
      widget: null,
      check: (record) => {
        assert.equal(record.raw.length, LIMIT);
        assert.equal(record.artist, 'Wrogi Zespół');
        assert.ok(record.title.startsWith('miłości miłości'), 'the kept part is still repaired');
      },
    },
    {
      name: 'the widget alone, with a huge line, show and bitrate',
      stats: null,
      widget: widgetAnswer({ songtitle: `Zespół - ${huge}`, bitrate: '1'.repeat(10_000) }, { name: huge, djname: 'DJ' }),
      check: (record) => {
        assert.equal(record.raw.length, LIMIT);
        assert.ok(record.showName.length <= LIMIT);
        assert.equal(record.bitrate.length, LIMIT);
      },
    },
    {
      // 'A - ' and 495 letters, then an emoji whose two halves straddle the cut.
      name: 'a cut through a character outside the basic plane drops the whole character',
      stats: statsAnswer({ songtitle: `A - ${'x'.repeat(495)}😀 tail` }),
      widget: null,
      check: (record) => {
        assert.equal(record.raw, `A - ${'x'.repeat(495)}`);
        assert.doesNotThrow(() => JSON.parse(JSON.stringify(record)));
      },
    },
    {
      name: 'a cover address longer than any real one is no cover',
      stats: statsAnswer({ songtitle: 'Kapela - Noc' }),
      widget: widgetAnswer({ songtitle: 'Kapela - Noc', currentalbumcover: `https://img.example/${'a'.repeat(3000)}.jpg` }),
      check: (record) => assert.equal(record.coverUrl, ''),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { record, loop } = await recordFor(st, c.stats, c.widget);
      c.check(record);
      for (const text of [record.raw, record.title, record.displayLine, record.showName]) {
        assert.ok(text.length <= LIMIT + 3 + LIMIT, 'the display line joins two cut parts at most');
        assert.ok(!loneHalf.test(text), 'no half of a surrogate pair');
      }
      const [lookup] = loop.coverRequests();
      if (lookup) assert.ok(lookup.url.length < 4 * LIMIT * 3, 'the cover lookup asks with the cut line');
    });
  }
});

// A song line that is a number or false is no text: like an absent line it
// is passed over, and it neither asks the site for a cover nor makes the
// widget look out of date.
test('a song line that is 0 or false counts as no line', async (t) => {
  const widgetCover = 'https://img.example/w.jpg';
  const cases = [
    {
      name: 'statistics 0, widget line without cover: the widget line, no lookup',
      stats: statsAnswer({ songtitle: 0 }),
      widget: widgetAnswer({ songtitle: 'Kapela - Noc' }),
      expect: { raw: 'Kapela - Noc', coverUrl: '' },
    },
    {
      name: 'statistics false, widget line without cover: no lookup',
      stats: statsAnswer({ songtitle: false }),
      widget: widgetAnswer({ songtitle: 'Kapela - Noc' }),
      expect: { raw: 'Kapela - Noc', coverUrl: '' },
    },
    {
      name: 'statistics false, widget 0 with a cover: no line, the widget cover kept',
      stats: statsAnswer({ songtitle: false }),
      widget: widgetAnswer({ songtitle: 0, currentalbumcover: widgetCover }),
      expect: { raw: '', title: '', displayLine: STATION, coverUrl: widgetCover },
    },
    {
      name: 'statistics 0, widget false with a cover: the widget cover kept',
      stats: statsAnswer({ songtitle: 0 }),
      widget: widgetAnswer({ songtitle: false }, { imgSrc: widgetCover }),
      expect: { raw: '', coverUrl: widgetCover },
    },
    {
      name: 'a history title 0 is not the song "0"',
      stats: statsAnswer({ songtitle: '0' }),
      widget: widgetAnswer({}, { history: [{ title: 0, albumCover: widgetCover }] }),
      expect: { raw: '0', coverUrl: '' },
      lookups: 1,
    },
    {
      name: 'true is taken as text',
      stats: statsAnswer({ songtitle: true }),
      widget: null,
      expect: { raw: 'true', title: 'true' },
      lookups: 1,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { record, loop } = await recordFor(st, c.stats, c.widget);
      assertFields(record, c.expect, c.name);
      assert.equal(loop.coverRequests().length, c.lookups || 0, 'cover lookups');
    });
  }
});

test('show name rules, in local time', async (t) => {
  // Local Warsaw time in January is UTC+1.
  const at = (hh, mm, ss) => Date.UTC(2024, 0, 15, hh - 1, mm, ss);
  const DRUMLEK = 'Kącik Pana Drumleka';
  const cases = [
    { name: DRUMLEK, now: at(6, 1, 30), expect: 'Powerplay' },
    { name: DRUMLEK, now: at(6, 2, 0), expect: DRUMLEK },
    { name: DRUMLEK, now: at(5, 58, 59), expect: DRUMLEK },
    { name: DRUMLEK, now: at(5, 59, 0), expect: 'Powerplay' },
    { name: DRUMLEK, now: at(18, 1, 59), expect: 'Powerplay' },
    { name: DRUMLEK, now: at(10, 0, 0), expect: DRUMLEK },
    { name: DRUMLEK, now: at(21, 0, 0), expect: DRUMLEK },
    { name: '  Wieczór: kacik PANA drumleka ', now: at(12, 0, 0), expect: 'Powerplay' },
    { name: '  Wieczór: kacik PANA drumleka ', now: at(12, 3, 0), expect: 'Wieczór: kacik PANA drumleka' },
    { name: 'Nocne granie', now: at(6, 0, 0), expect: 'Nocne granie' },
    { name: 'Nocne granie', djname: 'AutoPilot', now: at(10, 0, 0), expect: '' },
    { name: DRUMLEK, djname: ' autopilot ', now: at(6, 0, 0), expect: '' },
    { name: 'BRAK AUDYCJI', now: at(10, 0, 0), expect: '' },
    { name: '   ', now: at(10, 0, 0), expect: '' },
    { name: undefined, djname: 'Marek', now: at(10, 0, 0), expect: '' },
  ];
  for (const c of cases) {
    const label = `${JSON.stringify(c.name)} dj ${c.djname} at ${new Date(c.now).toLocaleTimeString('pl-PL')}`;
    await t.test(label, async (st) => {
      const widget = widgetAnswer({ songtitle: 'Kapela - Noc' }, { name: c.name, djname: c.djname });
      const { record } = await recordFor(st, null, widget, c.now);
      assert.equal(record.showName, c.expect);
    });
  }
});

test('property: any song line builds a record whose parts fit together', async (t) => {
  const loop = startMetadata(t);
  let song = '';
  loop.serve(() => ({ body: statsAnswer({ songtitle: song }) }), DOWN);
  loop.host.route((url) => url.includes('/cover'), { body: { url: '' } });
  await fc.assert(
    fc.asyncProperty(fc.string({ unit: 'binary', maxLength: 40 }), async (line) => {
      song = line;
      const record = await loop.poll();
      assert.equal(record.online, true, 'built without error');
      assert.ok(record.artist.length > 0);
      assert.equal(record.raw, record.raw.trim());
      assert.ok(!/\s\s/.test(record.raw));
      assert.equal(record.displayLine, record.title ? `${record.title} - ${record.artist}` : STATION);
      if (record.artist !== STATION) assert.equal(record.raw, `${record.artist} - ${record.title}`.replace(/\s+/g, ' '));
    }),
    { numRuns: 200 },
  );
});
