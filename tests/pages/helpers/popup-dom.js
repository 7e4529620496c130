'use strict';
// The popup page (src/index.html) with the real bridge and renderer in jsdom, a fake host
// page API and an audio element whose play requests the test settles by hand.
//
//   const popup = await loadPopup({ storedVolume: '0.4' });
//   popup.click('playButton');
//   popup.audio.lastPlay().reject(new Error('no route'));
//   await popup.settle();
//   popup.label()            -> 'Łączenie'
//   popup.reportedStates()   -> [false, false, ...]  (isPlaying of every set_player_state)
//
// Enable `t.mock.timers` (setTimeout, Date) before loading; advance with `popup.advance(ms)`.

const { loadPage, createFakeHost, defer, flush, advance } = require('./load-script');

const STREAM_URL = 'https://stream.radiovelkaroth.pl:11608/stream';
const LOGO = './assets/radio-velkaroth-logo.png';
const DEFAULT_CONFIG = Object.freeze({
  appName: 'Radio Velkaroth',
  fallbackCover: LOGO,
  streamUrl: STREAM_URL,
  platform: 'win32',
});

// Media elements in jsdom cannot play; these stand-ins record what the player asks of them.
function installFakeAudio(window) {
  const created = [];
  const plays = [];
  const calls = [];
  const RealAudio = window.Audio;
  window.Audio = function Audio(...args) {
    const element = new RealAudio(...args);
    created.push(element);
    return element;
  };
  // jsdom's elements never play; each call moves this one's clock on by a second, with data
  // ahead of it (readyState HAVE_ENOUGH_DATA), as a stream that plays.
  function advanceTime(element) {
    const time = (Number(element.currentTime) || 0) + 1;
    Object.defineProperty(element, 'currentTime', { configurable: true, writable: true, value: time });
    Object.defineProperty(element, 'readyState', { configurable: true, value: 4 });
    element.dispatchEvent(new window.Event('timeupdate'));
  }
  const proto = window.HTMLMediaElement.prototype;
  proto.play = function play() {
    const pending = defer();
    const entry = {
      element: this,
      src: this.getAttribute('src'),
      at: Date.now(),
      // The request succeeds and the stream's time moves, as when sound comes.
      resolve: () => {
        advanceTime(this);
        pending.resolve();
      },
      // The request succeeds, yet the time stands still: the engine's answer to a stream that
      // sends no sound.
      resolveSilently: () => pending.resolve(),
      reject: (error = new window.DOMException('The element has no supported sources.', 'NotSupportedError')) =>
        pending.reject(error),
    };
    plays.push(entry);
    calls.push('play');
    return pending.promise;
  };
  proto.pause = function pause() {
    calls.push('pause');
  };
  proto.load = function load() {
    calls.push(`load:${this.getAttribute('src') === null ? 'nosrc' : 'src'}`);
  };
  return {
    created,
    plays,
    calls,
    element: () => created[0] || null,
    lastPlay: () => plays[plays.length - 1],
    fire(type) {
      created[0].dispatchEvent(new window.Event(type));
    },
    advanceTime: () => advanceTime(created[0]),
  };
}

/**
 * options:
 *   config         get_config answer (default DEFAULT_CONFIG); a function for a custom handler
 *   metadata       get_metadata answer (default null), or a function
 *   storedVolume   text placed under rv_volume before the scripts run (undefined: nothing)
 *   html           markup instead of src/index.html
 *   beforeScripts  extra hook (window) before the scripts run
 *   timers         t.mock.timers, enabled for setTimeout and Date (needed by advance)
 *   settle         wait for start-up (default true)
 */
async function loadPopup(options = {}) {
  const host = createFakeHost();
  const config = options.config === undefined ? DEFAULT_CONFIG : options.config;
  host.handle('get_config', typeof config === 'function' ? config : () => config);
  const metadata = options.metadata === undefined ? null : options.metadata;
  host.handle('get_metadata', typeof metadata === 'function' ? metadata : () => metadata);
  host.handle('set_player_state', () => null);

  let audio = null;
  const page = loadPage({
    host,
    ...(options.html === undefined ? { htmlFile: 'index.html' } : { html: options.html }),
    scripts: ['bridge.js', 'renderer.js'],
    beforeScripts(window) {
      audio = installFakeAudio(window);
      if (options.storedVolume !== undefined) window.localStorage.setItem('rv_volume', options.storedVolume);
      if (options.beforeScripts) options.beforeScripts(window);
    },
  });
  const { window, document } = page;
  const el = (id) => document.getElementById(id);

  const popup = {
    page,
    window,
    document,
    host,
    audio,
    el,
    player: window.RVPlayer,
    settle: () => flush(5),
    advance(ms, step) {
      if (!options.timers) throw new Error('loadPopup needs { timers: t.mock.timers } to advance time');
      return advance(options.timers, ms, step);
    },
    click(id) {
      el(id).dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    },
    label: () => el('playLabel').textContent,
    reportedStates: () => host.invoked('set_player_state').map((i) => i.args.isPlaying),
    errors: () => page.errors().map((e) => e.args.map(String).join(' ')),
    titleSpans: () => [...el('trackLine').querySelectorAll('.track-inner')],
    async render(record) {
      host.emit('metadata:update', record);
      await flush();
    },
    close: () => page.close(),
  };
  if (options.settle !== false) await popup.settle();
  return popup;
}

module.exports = { loadPopup, installFakeAudio, DEFAULT_CONFIG, STREAM_URL, LOGO, createFakeHost, defer, flush };
