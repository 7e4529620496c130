'use strict';
// The popup's player: display states, reconnection with growing pauses, stops that cancel,
// and what reaches the native side.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPopup, STREAM_URL, defer, flush } = require('./helpers/popup-dom');

const RETRY_DELAYS_S = [2, 4, 8, 16, 30, 30, 30, 30];
const START_BOUND_MS = 15_000;

// How the engine reports one failed start: WebKitGTK sends both the element's error and the
// rejected play request, in either order; a single report is what other engines send.
const FAILURE_REPORTS = {
  'error event, then rejection': async (popup) => {
    popup.audio.fire('error');
    popup.audio.lastPlay().reject();
    await popup.settle();
  },
  'rejection, then error event': async (popup) => {
    popup.audio.lastPlay().reject();
    await popup.settle();
    popup.audio.fire('error');
    await popup.settle();
  },
  'rejection only': async (popup) => {
    popup.audio.lastPlay().reject();
    await popup.settle();
  },
};

function loggedFailures(popup) {
  return popup.errors().filter((e) => e.startsWith('[Radio Velkaroth] Playback failed:') || e.startsWith('[Radio Velkaroth] Audio error'));
}

async function openPopup(t, options = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_700_000_000_000 });
  const popup = await loadPopup({ timers: t.mock.timers, ...options });
  t.after(() => popup.close());
  return popup;
}

function look(popup) {
  return {
    label: popup.label(),
    aria: popup.el('playButton').getAttribute('aria-label'),
    iconClass: popup.el('playIcon').className,
    iconShape: popup.el('playIcon').querySelector('svg > *')?.tagName.toLowerCase() ?? null,
    bodyPlaying: popup.document.body.classList.contains('is-playing'),
    disabled: popup.el('playButton').disabled,
  };
}

const STOPPED_LOOK = { label: 'Odtwórz', aria: 'Odtwórz', iconClass: 'play-icon play-icon--play', iconShape: 'path', bodyPlaying: false, disabled: false };
const STARTING_LOOK = { ...STOPPED_LOOK, label: 'Łączenie' };
const PLAYING_LOOK = { label: 'Stop', aria: 'Stop', iconClass: 'play-icon play-icon--stop', iconShape: 'rect', bodyPlaying: true, disabled: false };

test('start-up: the stopped state is entered and reported only after the first metadata refresh', async (t) => {
  const stored = defer();
  let asked = 0;
  const popup = await openPopup(t, {
    metadata: () => {
      asked += 1;
      // The first ask comes from the subscription, the second from the refresh.
      return asked === 2 ? stored.promise : null;
    },
  });
  assert.equal(popup.el('playIcon').innerHTML, '', 'icon stays empty until the first state');
  assert.deepEqual(popup.reportedStates(), []);

  stored.resolve({ title: 'T', artist: 'A', raw: 'A - T' });
  await popup.settle();
  assert.deepEqual(look(popup), STOPPED_LOOK);
  assert.deepEqual(popup.reportedStates(), [false]);
  assert.equal(popup.audio.created.length, 1);
  const audio = popup.audio.element();
  assert.equal(audio.preload, 'none');
  // An address it never loads would hold the element in the engine's loading state, which wakes
  // the hidden page; every start sets its own address anyway.
  assert.equal(audio.getAttribute('src'), null, 'no address before the first start');
  assert.equal(audio.isConnected, false, 'the element is never placed in the document');
});

test('a start before the first record has been rendered is kept when start-up completes', async (t) => {
  const stored = defer();
  let asked = 0;
  const popup = await openPopup(t, { metadata: () => (++asked === 2 ? stored.promise : null) });
  popup.host.emit('player:toggle', null);
  assert.equal(popup.label(), 'Łączenie');
  stored.resolve(null);
  await popup.settle();
  assert.deepEqual(look(popup), STARTING_LOOK);

  popup.audio.lastPlay().resolve();
  await popup.settle();
  assert.deepEqual(look(popup), PLAYING_LOOK);
  assert.equal(popup.audio.plays.length, 1);
});

test('the three display states and what the native side hears', async (t) => {
  const popup = await openPopup(t);
  const changes = [];
  popup.player.onPlaybackChange((isPlaying) => changes.push(isPlaying));

  popup.click('playButton');
  assert.deepEqual(look(popup), STARTING_LOOK);
  assert.equal(popup.player.isActive(), true);
  const play = popup.audio.lastPlay();
  assert.equal(play.src, `${STREAM_URL}?_=${Date.now()}`, 'every attempt asks a fresh address');

  play.resolve();
  await popup.settle();
  assert.deepEqual(look(popup), PLAYING_LOOK);

  popup.click('playButton');
  assert.deepEqual(look(popup), STOPPED_LOOK);
  assert.equal(popup.player.isActive(), false);
  // The pause after the reload: the engine's media session took the reload for a coming play.
  assert.deepEqual(popup.audio.calls.slice(-3), ['pause', 'load:nosrc', 'pause'], 'a stop drops the connection');

  // Initial stopped report, then starting, playing, stopped.
  assert.deepEqual(popup.reportedStates(), [false, false, true, false]);
  for (const call of popup.host.invoked('set_player_state')) assert.deepEqual(Object.keys(call.args), ['isPlaying']);
  assert.deepEqual(changes, [false, true, false]);
});

test('a stream that never connects is retried after 2, 4, 8, 16, 30, 30, 30, 30 s, then gives up', async (t) => {
  for (const [reports, failStart] of Object.entries(FAILURE_REPORTS)) {
    await t.test(reports, async (t) => {
      const popup = await openPopup(t);
      popup.player.start();
      const addresses = new Set([popup.audio.lastPlay().src]);
      await failStart(popup);

      for (const [index, seconds] of RETRY_DELAYS_S.entries()) {
        const playsBefore = popup.audio.plays.length;
        assert.deepEqual(look(popup), STARTING_LOOK, `waiting for retry ${index + 1}`);
        await popup.advance(seconds * 1000 - 100);
        assert.equal(popup.audio.plays.length, playsBefore, `retry ${index + 1} not before ${seconds} s`);
        await popup.advance(100);
        assert.equal(popup.audio.plays.length, playsBefore + 1, `retry ${index + 1} after ${seconds} s`);
        addresses.add(popup.audio.lastPlay().src);
        await failStart(popup);
      }

      assert.deepEqual(look(popup), STOPPED_LOOK);
      assert.equal(popup.player.isActive(), false);
      assert.equal(addresses.size, 9, 'each attempt uses its own address');
      const plays = popup.audio.plays.length;
      await popup.advance(120_000, 10_000);
      assert.equal(popup.audio.plays.length, plays, 'nothing more after the give-up');
      assert.equal(popup.reportedStates().at(-1), false);
      assert.equal(loggedFailures(popup).length, 9, 'each failed attempt is logged once, the give-up is not');

      // The next user start counts from zero again.
      popup.click('playButton');
      await failStart(popup);
      await popup.advance(2000);
      assert.equal(popup.audio.plays.length, plays + 2);
    });
  }
});

test('after a successful start a later drop is retried after 2 s', async (t) => {
  for (const drop of ['ended', 'error']) {
    await t.test(drop, async (t) => {
      const popup = await openPopup(t);
      popup.player.start();
      // Two failures first, so that a count that was not reset would wait 8 s.
      for (const wait of [0, 2000, 4000]) {
        await popup.advance(wait);
        if (wait) assert.equal(popup.label(), 'Łączenie');
        const play = popup.audio.lastPlay();
        if (wait < 4000) play.reject();
        else play.resolve();
        await popup.settle();
      }
      assert.deepEqual(look(popup), PLAYING_LOOK);

      const plays = popup.audio.plays.length;
      popup.audio.fire(drop);
      assert.deepEqual(look(popup), STARTING_LOOK);
      await popup.advance(1900);
      assert.equal(popup.audio.plays.length, plays);
      await popup.advance(100);
      assert.equal(popup.audio.plays.length, plays + 1);
      if (drop === 'error') assert.ok(popup.errors().some((e) => e.startsWith('[Radio Velkaroth] Audio error')));
    });
  }
});

test('a click while "Łączenie" is shown cancels: no retry and no message', async (t) => {
  const cases = [
    {
      name: 'during the first connection',
      prepare: async () => {},
    },
    {
      name: 'while a reconnection is pending',
      prepare: async (popup) => {
        popup.audio.lastPlay().reject();
        await popup.settle();
      },
    },
  ];
  for (const { name, prepare } of cases) {
    await t.test(name, async (t) => {
      const popup = await openPopup(t);
      popup.click('playButton');
      const pending = popup.audio.lastPlay();
      await prepare(popup);
      assert.equal(popup.label(), 'Łączenie');
      const errorsBefore = popup.errors().length;
      const plays = popup.audio.plays.length;

      popup.click('playButton');
      assert.deepEqual(look(popup), STOPPED_LOOK);
      // What a real element reports after the stop: the aborted request and the missing source.
      pending.reject(new popup.window.DOMException('aborted', 'AbortError'));
      popup.audio.fire('error');
      await popup.settle();
      await popup.advance(180_000, 10_000);

      assert.equal(popup.audio.plays.length, plays);
      assert.deepEqual(look(popup), STOPPED_LOOK);
      assert.equal(popup.errors().length, errorsBefore);
      assert.equal(popup.reportedStates().at(-1), false);
    });
  }
});

test('player:toggle starts when stopped and stops while starting or playing', async (t) => {
  const popup = await openPopup(t);
  popup.host.emit('player:toggle', null);
  assert.equal(popup.label(), 'Łączenie');
  assert.equal(popup.audio.plays.length, 1);

  popup.host.emit('player:toggle', null);
  assert.deepEqual(look(popup), STOPPED_LOOK);

  popup.host.emit('player:toggle', null);
  popup.audio.lastPlay().resolve();
  await popup.settle();
  assert.equal(popup.label(), 'Stop');
  popup.host.emit('player:toggle', null);
  assert.deepEqual(look(popup), STOPPED_LOOK);
  assert.equal(popup.audio.plays.length, 2);
});

test('a second start while starting is ignored; a stop while stopped reports the stopped state again', async (t) => {
  const popup = await openPopup(t);
  popup.player.start();
  popup.player.start();
  assert.equal(popup.audio.plays.length, 1);

  popup.player.stop();
  const reports = popup.reportedStates().length;
  popup.player.stop();
  popup.player.stop();
  assert.deepEqual(popup.reportedStates().slice(reports), [false, false]);
  assert.deepEqual(look(popup), STOPPED_LOOK);
});

test('a play request overtaken by a newer start does not drive the state', async (t) => {
  const popup = await openPopup(t);
  popup.player.start();
  const first = popup.audio.lastPlay();
  popup.player.stop();
  popup.player.start();
  const second = popup.audio.lastPlay();
  assert.notEqual(first, second);

  first.reject(new popup.window.DOMException('aborted', 'AbortError'));
  await popup.settle();
  assert.equal(popup.label(), 'Łączenie');
  assert.equal(popup.errors().length, 0);
  // Well past a first retry's pause, still within the newer start's own bound.
  await popup.advance(START_BOUND_MS - 1000, 1000);
  assert.equal(popup.audio.plays.length, 2, 'no reconnection for the overtaken request');

  second.resolve();
  await popup.settle();
  assert.equal(popup.label(), 'Stop');
});

test('the reports of one failure count one attempt', async (t) => {
  const cases = [
    ['a failed start reported as error and rejection', (popup) => FAILURE_REPORTS['error event, then rejection'](popup), false],
    ['a drop reported as error and end', async (popup) => {
      popup.audio.fire('error');
      popup.audio.fire('ended');
      await popup.settle();
    }, true],
    ['a drop reported as end and error', async (popup) => {
      popup.audio.fire('ended');
      popup.audio.fire('error');
      await popup.settle();
    }, true],
  ];
  for (const [name, report, playFirst] of cases) {
    await t.test(name, async (t) => {
      const popup = await openPopup(t);
      popup.player.start();
      if (playFirst) {
        popup.audio.lastPlay().resolve();
        await popup.settle();
        assert.deepEqual(look(popup), PLAYING_LOOK);
      }
      await report(popup);
      // One attempt counted: the retry comes after 2 s, not 4 s.
      await popup.advance(1900);
      assert.equal(popup.audio.plays.length, 1);
      await popup.advance(100);
      assert.equal(popup.audio.plays.length, 2);
      // And the next failure is the second attempt: 4 s.
      await FAILURE_REPORTS['rejection, then error event'](popup);
      await popup.advance(3900);
      assert.equal(popup.audio.plays.length, 2);
      await popup.advance(100);
      assert.equal(popup.audio.plays.length, 3);
    });
  }
});

test('a start that brings no sound within its bound has failed', async (t) => {
  const cases = [
    ['the play request succeeds but the time stands still', (play) => play.resolveSilently()],
    ['the play request is never answered', () => {}],
  ];
  for (const [name, answer] of cases) {
    await t.test(name, async (t) => {
      const popup = await openPopup(t);
      popup.player.start();
      const play = popup.audio.lastPlay();
      answer(play);
      await popup.settle();
      await popup.advance(START_BOUND_MS - 100, 1000);
      assert.deepEqual(look(popup), STARTING_LOOK, 'no "playing" while nothing plays');
      assert.deepEqual(popup.reportedStates(), [false, false], 'the native side never hears "playing"');
      const callsBefore = popup.audio.calls.length;
      await popup.advance(100);
      assert.deepEqual(popup.audio.calls.slice(callsBefore), ['pause', 'load:nosrc', 'pause'], 'the silent connection is dropped');
      assert.ok(loggedFailures(popup).some((e) => e.includes('no sound within 15 s')), popup.errors().join('\n'));
      assert.deepEqual(look(popup), STARTING_LOOK, 'a reconnection is pending');

      // What the engine reports about the dropped source is no second failure.
      play.reject(new popup.window.DOMException('aborted', 'AbortError'));
      popup.audio.fire('error');
      await popup.settle();
      assert.equal(loggedFailures(popup).length, 1);
      await popup.advance(1900);
      assert.equal(popup.audio.plays.length, 1);
      await popup.advance(100);
      assert.equal(popup.audio.plays.length, 2, 'retried after the first pause');

      popup.audio.lastPlay().resolve();
      await popup.settle();
      assert.deepEqual(look(popup), PLAYING_LOOK);
      assert.equal(popup.reportedStates().at(-1), true);
      // Its time moving with the clock, as a stream that is heard.
      for (let second = 0; second < (START_BOUND_MS * 2) / 1000; second += 1) {
        popup.audio.advanceTime();
        await popup.advance(1000, 500);
      }
      assert.deepEqual(look(popup), PLAYING_LOOK, 'a start that played has no start bound any more');
    });
  }
});

test('"playing" needs both the answered play request and a moving time, in either order', async (t) => {
  await t.test('time first', async (t) => {
    const popup = await openPopup(t);
    popup.player.start();
    popup.audio.advanceTime();
    await popup.settle();
    assert.deepEqual(look(popup), STARTING_LOOK);
    popup.audio.lastPlay().resolveSilently();
    await popup.settle();
    assert.deepEqual(look(popup), PLAYING_LOOK);
  });
  await t.test('a position that does not move is no progress', async (t) => {
    const popup = await openPopup(t);
    popup.player.start();
    popup.audio.lastPlay().resolveSilently();
    for (let i = 0; i < 3; i += 1) popup.audio.fire('timeupdate');
    await popup.settle();
    assert.deepEqual(look(popup), STARTING_LOOK);
  });
});

test('the player object', async (t) => {
  const popup = await openPopup(t, { metadata: { title: 'T', artist: 'A', raw: 'A - T' } });
  assert.deepEqual(Object.keys(popup.player), ['start', 'stop', 'toggle', 'isActive', 'getMetadata', 'onMetadata', 'onPlaybackChange']);
  assert.deepEqual(popup.player.getMetadata(), { title: 'T', artist: 'A', raw: 'A - T' });
  popup.player.toggle();
  assert.equal(popup.player.isActive(), true);
  popup.player.toggle();
  assert.equal(popup.player.isActive(), false);

  // A listener that throws must not keep the player from working or the others from hearing.
  const heard = [];
  popup.player.onPlaybackChange(() => {
    throw new Error('broken listener');
  });
  popup.player.onPlaybackChange((isPlaying) => heard.push(isPlaying));
  popup.player.start();
  popup.audio.lastPlay().resolve();
  await flush();
  assert.equal(popup.label(), 'Stop');
  assert.deepEqual(heard, [false, true]);
});

test('without a stream address the page still comes up, and starting does nothing', async (t) => {
  const popup = await openPopup(t, { config: { appName: 'Radio Velkaroth' } });
  assert.deepEqual(look(popup), STOPPED_LOOK);
  popup.click('playButton');
  assert.equal(popup.audio.plays.length, 0);
  assert.deepEqual(look(popup), STOPPED_LOOK);
});

// ---- The playing stream watched against the clock ----
//
// What WebKitGTK shows the page while a live stream plays, measured against a station that feeds
// a late listener at the live pace (buffered stays empty for a live stream throughout). Each row
// is one second: how far the element's time moved, the events of that second, and whether sound
// was heard on the sink. `silentFrom` is the second in which the sound went away for good.
const HEALTHY = { step: 1, events: ['timeupdate'] };
const FROZEN = { step: 0, events: [] };
const repeat = (row, times) => Array.from({ length: times }, () => row);

const STREAM_STORIES = [
  {
    name: 'a healthy stream, the first seconds slow while the engine fills its sink',
    seconds: [{ step: 0.13 }, { step: 0.21 }, { step: 1.04 }, { step: 0.8 }, ...repeat(HEALTHY, 60)],
    silentFrom: null,
  },
  {
    name: 'a healthy stream on a busy machine: the time read a little early or late each second',
    seconds: [...repeat(HEALTHY, 6), ...Array.from({ length: 60 }, (_, i) => ({ step: i % 2 ? 0.93 : 1.07 }))],
    silentFrom: null,
  },
  {
    // The buffer covers the stall: "waiting" and readyState 2 for good, yet heard.
    name: 'a 3 s stall the buffer covers',
    seconds: [...repeat(HEALTHY, 10), { step: 1, events: ['waiting'], readyState: 2 }, ...repeat(HEALTHY, 40)],
    silentFrom: null,
  },
  {
    // The buffer runs dry for a moment; afterwards the time runs with the clock, readyState
    // flips to 4 and back every ten seconds, and nothing is heard again.
    name: 'a 6 s stall, then data at the live pace on the same connection',
    seconds: [
      ...repeat(HEALTHY, 12),
      { step: 0.09, events: ['stalled'] },
      { step: 0.7, events: ['waiting'], readyState: 2 },
      ...repeat({ step: 1, events: ['progress', 'timeupdate'] }, 7),
      { step: 1, events: ['suspend', 'canplay', 'playing', 'waiting'] },
      ...repeat({ step: 1, events: ['progress', 'timeupdate'] }, 20),
    ],
    silentFrom: 12,
  },
  {
    // The time stands still for half a minute, then runs with the clock over silence.
    name: 'the server sends nothing, for ever',
    seconds: [...repeat(HEALTHY, 12), { step: 0.1, events: ['stalled'] }, ...repeat(FROZEN, 33),
      { step: 0.03, events: ['waiting'], readyState: 2 }, ...repeat({ step: 1, events: ['timeupdate'] }, 20)],
    silentFrom: 12,
  },
  {
    name: 'the stream host unreachable: packets dropped',
    seconds: [...repeat(HEALTHY, 12), { step: 0.13, events: ['stalled'] }, ...repeat(FROZEN, 15),
      { step: 17.9, events: ['suspend', 'canplaythrough'], readyState: 4 }, ...repeat(HEALTHY, 20)],
    silentFrom: 12,
  },
  {
    // A reconnection while the source stalls: the server's burst, then nothing.
    name: 'a burst and then nothing, before the time ever ran steady',
    seconds: [{ step: 0.13 }, { step: 0.21 }, { step: 0.6 }, ...repeat(FROZEN, 20)],
    silentFrom: 3,
  },
  {
    // A reconnection that gets a little and then nothing: the time stands, then runs on with
    // the clock, nothing ahead of it.
    name: 'a fresh stream that runs dry before it ran steady, its time then running on',
    seconds: [{ step: 0.13 }, { step: 0.21, events: ['stalled'] }, FROZEN,
      { step: 0.5, events: ['waiting'], readyState: 2 }, ...repeat({ step: 1, events: ['timeupdate'] }, 20)],
    silentFrom: 2,
  },
  {
    name: 'a fresh stream whose time creeps and never runs steady',
    seconds: repeat({ step: 0.5, events: ['timeupdate'] }, 20),
    silentFrom: 0,
  },
  {
    name: 'the stream at 60 % of its bitrate',
    seconds: [...repeat(HEALTHY, 12), { step: 1, events: ['waiting'], readyState: 2 },
      ...repeat({ step: 0.6, events: ['timeupdate'] }, 30), ...repeat(HEALTHY, 20)],
    silentFrom: 13,
  },
];

// A started stream that plays: the play request answered and the time moving.
async function playingPopup(t) {
  const popup = await openPopup(t);
  popup.player.start();
  popup.audio.lastPlay().resolve();
  await popup.settle();
  assert.deepEqual(look(popup), PLAYING_LOOK);
  return popup;
}

function playSecond(popup, row) {
  const element = popup.audio.element();
  const time = (Number(element.currentTime) || 0) + (row.step || 0);
  Object.defineProperty(element, 'currentTime', { configurable: true, writable: true, value: time });
  if (row.readyState !== undefined) Object.defineProperty(element, 'readyState', { configurable: true, value: row.readyState });
  for (const type of row.events || []) popup.audio.fire(type);
}

// Plays the story second by second; returns the second in which the player let go of the
// stream, or null.
async function playStory(popup, seconds) {
  for (const [second, row] of seconds.entries()) {
    playSecond(popup, row);
    await popup.advance(1000, 250);
    if (!popup.document.body.classList.contains('is-playing')) return second;
  }
  return null;
}

test('a playing stream that goes unheard is a failed start; one that is heard plays on', async (t) => {
  // Whatever the element reports, silence under "Stop"/"Gra" ends within this many seconds.
  const SILENCE_BOUND_S = 10;
  for (const story of STREAM_STORIES) {
    await t.test(story.name, async (t) => {
      const popup = await playingPopup(t);
      const plays = popup.audio.plays.length;
      const callsBefore = popup.audio.calls.length;
      const letGo = await playStory(popup, story.seconds);
      if (story.silentFrom === null) {
        assert.equal(letGo, null, popup.errors().join('\n'));
        assert.deepEqual(look(popup), PLAYING_LOOK);
        assert.equal(popup.audio.plays.length, plays, 'no reconnection');
        return;
      }
      assert.notEqual(letGo, null, 'the player never noticed the silence');
      assert.ok(letGo >= story.silentFrom && letGo - story.silentFrom <= SILENCE_BOUND_S,
        `let go in second ${letGo}, the sound went in second ${story.silentFrom}`);
      assert.deepEqual(look(popup), STARTING_LOOK, 'starting again, not stopped');
      assert.equal(popup.reportedStates().at(-1), false, 'the native side hears that it does not play');
      assert.deepEqual(popup.audio.calls.slice(callsBefore), ['pause', 'load:nosrc', 'pause'], 'the connection is dropped');
      assert.ok(popup.errors().some((e) => e.startsWith('[Radio Velkaroth] Playback stalled:')), popup.errors().join('\n'));

      // The dropped source's own complaint is no second failure; the schedule's first pause follows.
      popup.audio.fire('error');
      await popup.settle();
      await popup.advance(1750, 250);
      assert.equal(popup.audio.plays.length, plays);
      await popup.advance(250);
      assert.equal(popup.audio.plays.length, plays + 1, 'retried after 2 s');
      popup.audio.lastPlay().resolve();
      await popup.settle();
      assert.deepEqual(look(popup), PLAYING_LOOK);
    });
  }
});

test('a stall after a reconnection that played is retried after 2 s again: the count starts over', async (t) => {
  const popup = await playingPopup(t);
  // Each retry connects and plays, so the count starts again: a stall after a played
  // reconnection is retried after 2 s, never given up.
  for (let round = 0; round < 10; round += 1) {
    const letGo = await playStory(popup, [...repeat(HEALTHY, 8), ...repeat(FROZEN, 12)]);
    assert.notEqual(letGo, null, `round ${round}`);
    const plays = popup.audio.plays.length;
    await popup.advance(2000, 250);
    assert.equal(popup.audio.plays.length, plays + 1, `round ${round}: retried after 2 s`);
    popup.audio.lastPlay().resolve();
    await popup.settle();
  }
  assert.deepEqual(look(popup), PLAYING_LOOK);
});

test('a page that was not running (a suspended machine) is no stall of the stream', async (t) => {
  const cases = [
    ['while the stream plays steady', repeat(HEALTHY, 8)],
    ['in the stream\'s first seconds', [{ step: 0.13 }, { step: 0.21 }]],
    ['before the stream\'s first check', []],
  ];
  for (const [name, before] of cases) {
    await t.test(name, async (t) => {
      const popup = await playingPopup(t);
      assert.equal(await playStory(popup, before), null);
      // One check a minute late, the stream's time as it was: the whole program stood still.
      await popup.advance(60_000, 60_000);
      assert.equal(await playStory(popup, repeat(HEALTHY, 20)), null);
      assert.deepEqual(look(popup), PLAYING_LOOK);
      assert.ok(!popup.errors().some((e) => e.includes('stalled')), popup.errors().join('\n'));
    });
  }
});

test('a stop or a new start ends the watch of the stream it watched', async (t) => {
  const popup = await playingPopup(t);
  await playStory(popup, repeat(HEALTHY, 8));
  popup.player.stop();
  await popup.settle();
  await popup.advance(20_000, 250);
  assert.deepEqual(look(popup), STOPPED_LOOK);
  assert.ok(!popup.errors().some((e) => e.includes('stalled')));

  popup.player.start();
  popup.audio.lastPlay().resolve();
  await popup.settle();
  assert.equal(await playStory(popup, repeat(HEALTHY, 20)), null, 'the new stream is judged by its own time');
});
