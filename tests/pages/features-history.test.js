'use strict';
// The recently played list: what is fetched when, how rows are shown, and what a failure leaves.

process.env.TZ = 'Europe/Warsaw';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createFakeHost, defer, flush } = require('./helpers/load-script');
const { createFakeClock } = require('./helpers/extras-clock');
const { loadFeatures } = require('./helpers/extras-popup');

const HISTORY = /\/played\?sid=1&type=json$/;
const LOADING = ['recent-empty', 'Pobieranie…', null, null];
const UNAVAILABLE = ['recent-empty', 'Historia chwilowo niedostępna', null, null];

// 1700000000 is 2023-11-14 22:13:20 UTC, 23:13 in Warsaw.
const ON_AIR = { title: 'Kat - Czarne zastępy', playedat: 1700000600 };
const ROWS = [
  ON_AIR,
  { title: 'Iron Maiden - Fear of the Dark', playedat: 1700000000 },
  { title: 'Behemoth - Ora Pro Nobis - Lucifer', playedat: 1699999700 },
  { title: '', playedat: 1699999400 },
  { title: 'Bez wykonawcy' },
  { title: 'Szósty - Za daleko', playedat: 1699998800 },
];

function historyPopup(answer, extra = {}) {
  const host = createFakeHost().route(HISTORY, answer);
  return loadFeatures({ host, ...extra });
}

function failures(popup) {
  return popup.page
    .errors()
    .filter((e) => e.args[0] === '[Radio Velkaroth] History failed:')
    .map((e) => (e.args[1] && e.args[1].message) || String(e.args[1]));
}

test('rows two to five are shown with artist and time', async (t) => {
  await t.test('an ordinary answer', async () => {
    const popup = historyPopup({ body: ROWS });
    assert.deepEqual(popup.history(), [LOADING]);
    popup.player.render({ raw: 'Kat - Czarne zastępy', title: 'Czarne zastępy' });
    await flush();
    assert.deepEqual(popup.history(), [
      ['song', 'Fear of the Dark', ' · Iron Maiden', '23:13'],
      ['song', 'Ora Pro Nobis - Lucifer', ' · Behemoth', '23:08'],
      ['song', 'Radio Velkaroth', null, '23:03'],
      ['song', 'Bez wykonawcy', null, ''],
    ]);
    const [request] = popup.host.requested(HISTORY);
    assert.equal(request.options.cache, 'no-store');
    assert.equal(request.options.maxBodyBytes, 64 * 1024, 'the history is bounded to what it can sensibly be');
    assert.equal(request.options.method || 'GET', 'GET');
    assert.deepEqual(failures(popup), []);
  });

  await t.test('titles are repaired before they are split', async () => {
    const calls = [];
    const repairTitle = (value) => {
      calls.push(value);
      return value ? String(value).replace('miBo[ci', 'miłości').replace('|', ' - ') : '';
    };
    const popup = historyPopup(
      { body: [ON_AIR, { title: 'Kult|Piosenka o miBo[ci', playedat: 0 }, { playedat: 1700000000 }] },
      { repairTitle },
    );
    popup.player.render({ raw: 'x' });
    await flush();
    assert.deepEqual(popup.history(), [
      ['song', 'Piosenka o miłości', ' · Kult', ''],
      ['song', 'Radio Velkaroth', null, '23:13'],
    ]);
    assert.deepEqual(calls, ['Kult|Piosenka o miBo[ci', undefined]);
  });

  await t.test('text from the station is shown as text, never as markup', async () => {
    const popup = historyPopup({ body: [ON_AIR, { title: '<img src=x onerror=alert(1)> - <b>Song</b>' }] });
    popup.player.render({ raw: 'x' });
    await flush();
    assert.deepEqual(popup.history(), [['song', '<b>Song</b>', ' · <img src=x onerror=alert(1)>', '']]);
    assert.equal(popup.byId('historyList').querySelector('img, b'), null);
  });

  const oddRows = [
    ['null row', null],
    ['number row', 7],
    ['time as text', { title: 'A - B', playedat: '1700000000' }],
    ['time not a number', { title: 'A - B', playedat: 'soon' }],
    ['time out of range', { title: 'A - B', playedat: 1e20 }],
  ];
  await t.test('odd rows render without a crash or a wrong time', async () => {
    const popup = historyPopup({ body: [ON_AIR, ...oddRows.map(([, row]) => row)] });
    popup.player.render({ raw: 'x' });
    await flush();
    assert.deepEqual(popup.history(), [
      ['song', 'Radio Velkaroth', null, ''],
      ['song', 'Radio Velkaroth', null, ''],
      ['song', 'B', ' · A', '23:13'],
      ['song', 'B', ' · A', ''],
    ]);
  });
});

test('a failed load shows the message only when no rows were shown before', async (t) => {
  const broken = [
    ['only the song on air', { body: [ON_AIR] }, 'empty'],
    ['an empty array', { body: [] }, 'empty'],
    ['an object instead of rows', { body: { error: 'nope' } }, 'empty'],
    ['a body that is not JSON', { body: '<html>busy</html>' }, null],
    ['status 503', { status: 503, body: 'down' }, 'HTTP 503'],
    ['a network failure', new Error('connection refused'), 'connection refused'],
  ];
  for (const [name, answer, message] of broken) {
    await t.test(`${name}: message at first, earlier rows kept later`, async () => {
      const popup = historyPopup(answer);
      popup.player.render({ raw: 'first' });
      await flush();
      assert.deepEqual(popup.history(), [UNAVAILABLE]);

      popup.host.route(HISTORY, { body: ROWS.slice(0, 2) });
      popup.player.render({ raw: 'second' });
      await flush();
      const shown = [['song', 'Fear of the Dark', ' · Iron Maiden', '23:13']];
      assert.deepEqual(popup.history(), shown);

      popup.host.route(HISTORY, answer);
      popup.player.render({ raw: 'third' });
      await flush();
      assert.deepEqual(popup.history(), shown);

      const logged = failures(popup);
      assert.equal(logged.length, 2);
      if (message) assert.deepEqual(logged, [message, message]);
    });
  }

  await t.test('a request that never answers gives up after 9000 ms', async () => {
    const clock = createFakeClock();
    const popup = historyPopup('hang', { clock });
    popup.player.render({ raw: 'first' });
    await clock.advance(8999);
    assert.deepEqual(popup.history(), [LOADING]);
    await clock.advance(1);
    assert.deepEqual(popup.history(), [UNAVAILABLE]);
    assert.deepEqual(failures(popup), ['timeout']);
  });

  await t.test('an answer in time leaves no time-out behind', async () => {
    const clock = createFakeClock();
    const popup = historyPopup({ body: ROWS }, { clock });
    popup.player.render({ raw: 'first' });
    await clock.advance(0);
    assert.equal(popup.history().length, 4);
    assert.equal(clock.pending(), 0);
    await clock.advance(10_000);
    assert.deepEqual(failures(popup), []);
  });
});

test('the history loads only when the song line changes', async () => {
  const popup = historyPopup({ body: ROWS });
  const loads = () => popup.host.requested(HISTORY).length;
  const steps = [
    [{ title: '', raw: '' }, 0, 'no song line yet'],
    [null, 0, 'no record'],
    [{ raw: 'Kat - Czarne zastępy', online: true }, 1, 'first song line'],
    [{ raw: 'Kat - Czarne zastępy', online: true }, 1, 'the next poll of the same song'],
    [{ raw: 'Kat - Czarne zastępy', coverUrl: 'https://c/1.jpg' }, 1, 'the same song with its cover'],
    [{ raw: 'Kat - Czarne zastępy', online: false }, 1, 'a failure record of the same song'],
    [{ raw: 'Iron Maiden - Fear of the Dark' }, 2, 'a new song'],
    [{ raw: '' }, 2, 'a record without a line'],
    [{ raw: 'Kat - Czarne zastępy' }, 3, 'back to the earlier song'],
  ];
  for (const [record, expected, what] of steps) {
    popup.player.render(record);
    await flush();
    assert.equal(loads(), expected, what);
  }
});

test('overlapping loads: the one that completes last decides the list', async () => {
  const first = defer();
  const second = defer();
  const answers = [first.promise, second.promise];
  const popup = historyPopup(() => answers.shift());
  popup.player.render({ raw: 'one' });
  popup.player.render({ raw: 'two' });
  const respond = (rows) => ({ ok: true, status: 200, json: async () => rows, text: async () => JSON.stringify(rows) });
  second.resolve(respond([ON_AIR, { title: 'Nowy - Utwór' }]));
  await flush();
  first.resolve(respond([ON_AIR, { title: 'Stary - Utwór' }]));
  await flush();
  assert.deepEqual(popup.history(), [['song', 'Utwór', ' · Stary', '']]);
});

test('a history row with an enormous title is cut before the repair', async () => {
  const calls = [];
  const repairTitle = (value) => {
    calls.push(value);
    return String(value);
  };
  const huge = `Zespół - ${'x'.repeat(100_000)}`;
  const popup = historyPopup({ body: [ON_AIR, { title: huge, playedat: 1700000000 }] }, { repairTitle });
  popup.player.render({ raw: 'x' });
  await flush();
  assert.deepEqual(calls, [huge.slice(0, 500)]);
  const [[, song, artist]] = popup.history();
  assert.equal(artist, ' · Zespół');
  assert.equal(song, 'x'.repeat(491));
});
