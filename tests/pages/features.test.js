'use strict';
// The popup extras: song buttons, copy, sleep timer, site link.

const test = require('node:test');
const assert = require('node:assert/strict');
const { flush } = require('./helpers/load-script');
const { createFakeClock } = require('./helpers/extras-clock');
const { loadFeatures } = require('./helpers/extras-popup');

const SONG_BUTTONS = ['youtubeButton', 'spotifyButton', 'copyButton'];

function searches(popup) {
  return popup.host.invoked('open_search').map((i) => [i.args.service, i.args.query]);
}

// Clicks a song button even while disabled, to show that its handler itself refuses.
function forceClick(popup, id) {
  const button = popup.byId(id);
  const wasDisabled = button.disabled;
  button.disabled = false;
  button.click();
  button.disabled = wasDisabled;
}

test('song buttons follow the current track', async (t) => {
  await t.test('no record at start: the three are disabled and do nothing', async () => {
    const popup = loadFeatures();
    assert.deepEqual(SONG_BUTTONS.map((id) => popup.byId(id).disabled), [true, true, true]);
    for (const id of SONG_BUTTONS) forceClick(popup, id);
    await flush();
    assert.deepEqual(searches(popup), []);
    assert.deepEqual(popup.clipboard.writes, []);
    assert.equal(popup.text('copyLabel'), 'Kopiuj');
  });

  const untitled = [
    ['empty title', { title: '', artist: 'Iron Maiden', raw: 'Iron Maiden - ' }],
    ['missing title', { artist: 'Iron Maiden', displayLine: 'Iron Maiden' }],
    ['title not text', { title: 42, artist: 'Iron Maiden' }],
    ['null record', null],
  ];
  for (const [name, record] of untitled) {
    await t.test(`${name}: disabled again after a titled record, clicks do nothing`, async () => {
      const popup = loadFeatures();
      popup.player.render({ title: 'Fear', artist: 'Iron Maiden' });
      assert.equal(popup.byId('copyButton').disabled, false);
      popup.player.render(record);
      assert.deepEqual(SONG_BUTTONS.map((id) => popup.byId(id).disabled), [true, true, true]);
      for (const id of SONG_BUTTONS) forceClick(popup, id);
      await flush();
      assert.deepEqual(searches(popup), []);
      assert.deepEqual(popup.clipboard.writes, []);
    });
  }

  const titled = [
    ['artist and title', { title: 'Fear of the Dark', artist: 'Iron Maiden' }, 'Iron Maiden Fear of the Dark', 'Iron Maiden - Fear of the Dark'],
    ['station name as artist', { title: 'Jingiel', artist: 'Radio Velkaroth' }, 'Jingiel', 'Jingiel'],
    ['empty artist', { title: 'Intro', artist: '' }, 'Intro', 'Intro'],
    ['missing artist', { title: 'Intro' }, 'Intro', 'Intro'],
  ];
  for (const [name, record, query, copied] of titled) {
    await t.test(`${name}: search "${query}", copy "${copied}"`, async () => {
      const popup = loadFeatures();
      popup.player.render(record);
      assert.deepEqual(SONG_BUTTONS.map((id) => popup.byId(id).disabled), [false, false, false]);
      popup.click('youtubeButton');
      popup.click('spotifyButton');
      popup.click('copyButton');
      await flush();
      assert.deepEqual(searches(popup), [
        ['youtube', query],
        ['spotify', query],
      ]);
      assert.deepEqual(popup.clipboard.writes, [copied]);
      assert.equal(popup.text('copyLabel'), 'Skopiowano');
    });
  }

  await t.test('a refused search is neither shown nor left unhandled', async () => {
    const popup = loadFeatures();
    popup.host.handle('open_search', () => Promise.reject('invalid query'));
    popup.player.render({ title: 'X', artist: 'Y' });
    popup.click('youtubeButton');
    await flush();
    assert.equal(searches(popup).length, 1);
    assert.deepEqual(popup.page.errors(), []);
  });
});

test('copy label shows the outcome and returns to "Kopiuj" 1600 ms after the last copy', async (t) => {
  await t.test('two copies 1000 ms apart', async () => {
    const clock = createFakeClock();
    const popup = loadFeatures({ clock });
    popup.player.render({ title: 'T', artist: 'A' });
    popup.click('copyButton');
    await flush();
    assert.equal(popup.text('copyLabel'), 'Skopiowano');
    await clock.advance(1000);
    popup.click('copyButton');
    await clock.advance(1500);
    assert.equal(popup.text('copyLabel'), 'Skopiowano', '2500 ms after the first, 1500 after the second');
    await clock.advance(100);
    assert.equal(popup.text('copyLabel'), 'Kopiuj');
    assert.equal(popup.clipboard.writes.length, 2);
  });

  const failures = [
    ['refused write', 'fail'],
    ['no clipboard at all', null],
  ];
  for (const [name, clipboard] of failures) {
    await t.test(`${name}: "Błąd" for 1600 ms`, async () => {
      const clock = createFakeClock();
      const popup = loadFeatures({ clipboard, clock });
      popup.player.render({ title: 'T', artist: 'A' });
      popup.click('copyButton');
      await flush();
      assert.equal(popup.text('copyLabel'), 'Błąd');
      await clock.advance(1500);
      assert.equal(popup.text('copyLabel'), 'Błąd');
      await clock.advance(100);
      assert.equal(popup.text('copyLabel'), 'Kopiuj');
    });
  }
});

function sleepState(popup) {
  const button = popup.byId('sleepButton');
  return [popup.text('sleepLabel'), button.classList.contains('is-active'), button.title];
}

const SLEEP_OFF = ['Uśpij', false, 'Wyłącznik czasowy: wyłączony'];
const sleepOn = (m) => [`${m} min`, true, `Radio wyłączy się za ${m} min (kliknij, aby zmienić)`];

test('sleep timer', async (t) => {
  const MIN = 60_000;

  await t.test('starts off, replacing the page title of the button', () => {
    const clock = createFakeClock();
    const popup = loadFeatures({ clock });
    assert.deepEqual(sleepState(popup), SLEEP_OFF);
  });

  await t.test('five clicks run 15, 30, 60, 90 and off, each counted from its own click', async () => {
    const clock = createFakeClock();
    const popup = loadFeatures({ clock });
    popup.player.setActive(true);
    const steps = [15, 30, 60, 90];
    for (const minutes of steps) {
      popup.click('sleepButton');
      assert.deepEqual(sleepState(popup), sleepOn(minutes));
      // Three minutes on, the label counts down from this click's option, not from an earlier one.
      await clock.advance(3 * MIN);
      assert.deepEqual(sleepState(popup), sleepOn(minutes - 3));
    }
    popup.click('sleepButton');
    assert.deepEqual(sleepState(popup), SLEEP_OFF);
    assert.equal(clock.pending(), 0, 'the ticker is gone');
    // Switched off: no ticker is left that could stop the player later.
    await clock.advance(100 * MIN);
    assert.deepEqual(sleepState(popup), SLEEP_OFF);
    assert.deepEqual(popup.player.calls, []);
  });

  await t.test('the last minute reads "1 min"; the deadline stops a playing player once', async () => {
    const clock = createFakeClock();
    const popup = loadFeatures({ clock });
    popup.player.setActive(true);
    popup.click('sleepButton');
    await clock.advance(15 * MIN - 5000);
    assert.deepEqual(sleepState(popup), sleepOn(1));
    assert.deepEqual(popup.player.calls, []);
    await clock.advance(5000);
    assert.deepEqual(popup.player.calls, ['stop']);
    assert.deepEqual(sleepState(popup), SLEEP_OFF);
    assert.equal(clock.pending(), 0, 'the ticker is gone');
    await clock.advance(60_000);
    assert.deepEqual(popup.player.calls, ['stop']);
    // The next click begins again at 15.
    popup.click('sleepButton');
    assert.deepEqual(sleepState(popup), sleepOn(15));
  });

  await t.test('a deadline passing while stopped only switches the timer off', async () => {
    const clock = createFakeClock();
    const popup = loadFeatures({ clock });
    popup.player.setActive(false);
    popup.click('sleepButton');
    await clock.advance(15 * MIN);
    assert.deepEqual(popup.player.calls, []);
    assert.deepEqual(sleepState(popup), SLEEP_OFF);
  });
});

test('site button opens the station site and shows no failure', async () => {
  const popup = loadFeatures();
  popup.host.handle('open_site', () => Promise.reject('opener failed'));
  popup.click('siteButton');
  await flush();
  assert.deepEqual(popup.host.invokes.map((i) => i.cmd), ['open_site']);
  assert.equal(popup.host.invokes[0].args, undefined);
  assert.deepEqual(popup.page.errors(), []);
});
