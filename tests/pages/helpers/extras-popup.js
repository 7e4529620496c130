'use strict';
// Runs features.js against the popup elements it drives, a scripted stand-in
// for the player object, and fakes of the clipboard and the media session.
//
//   const popup = loadFeatures({ clipboard: 'ok', mediaSession: {} });
//   popup.player.render({ title: 'T', artist: 'A', raw: 'A - T' });
//   popup.click('copyButton');

const { loadPage, createFakeHost } = require('./load-script');

const STATION_NAME = 'Radio Velkaroth';

// The elements of the popup that the extras use, with their initial content.
const POPUP_MARKUP = `<!doctype html><html lang="pl"><head><meta charset="UTF-8"></head><body>
<main class="popup">
  <section class="recent" aria-label="Ostatnio grane"><h2>Ostatnio grane</h2>
    <ol id="historyList" class="recent-list"></ol></section>
  <nav class="actions" aria-label="Utwór">
    <button id="youtubeButton" class="action" type="button" title="Szukaj utworu na YouTube">YouTube</button>
    <button id="spotifyButton" class="action" type="button" title="Szukaj utworu w Spotify">Spotify</button>
    <button id="copyButton" class="action" type="button" title="Kopiuj tytuł utworu"><span id="copyLabel">Kopiuj</span></button>
    <button id="sleepButton" class="action" type="button" title="Wyłącznik czasowy"><span id="sleepLabel">Uśpij</span></button>
  </nav>
  <button id="siteButton" class="footer-link" type="button">Otwórz stronę Radio Velkaroth</button>
</main></body></html>`;

function createFakePlayer() {
  const metadataListeners = [];
  const playbackListeners = [];
  const calls = [];
  let metadata = null;
  let active = false;
  return {
    calls,
    api: {
      start: () => calls.push('start'),
      stop: () => calls.push('stop'),
      toggle: () => calls.push('toggle'),
      isActive: () => active,
      getMetadata: () => metadata,
      onMetadata: (listener) => metadataListeners.push(listener),
      onPlaybackChange: (listener) => playbackListeners.push(listener),
    },
    // What the display does with each record: store it, then tell the listeners.
    render(record) {
      metadata = record;
      for (const listener of metadataListeners) listener(record);
    },
    setActive(value) {
      active = value;
    },
    playback(isPlaying) {
      for (const listener of playbackListeners) listener(isPlaying);
    },
  };
}

// result: 'ok' | 'fail' | a function (text) -> promise
function createFakeClipboard(result = 'ok') {
  const writes = [];
  return {
    writes,
    writeText(text) {
      writes.push(text);
      if (typeof result === 'function') return result(text);
      return result === 'ok' ? Promise.resolve() : Promise.reject(new Error('denied'));
    },
  };
}

// refuse: actions whose registration throws, as a web view without them does.
function createFakeMediaSession({ refuse = [], metadataThrows = false } = {}) {
  const session = {
    handlers: {},
    metadata: null,
    playbackState: 'none',
    setActionHandler(action, handler) {
      if (refuse.includes(action)) throw new TypeError(`"${action}" is not a valid action`);
      session.handlers[action] = handler;
    },
  };
  class MediaMetadata {
    constructor(init) {
      if (metadataThrows) throw new TypeError('bad artwork');
      Object.assign(this, JSON.parse(JSON.stringify(init)));
    }
  }
  return { session, MediaMetadata };
}

function defineNavigator(window, name, value) {
  Object.defineProperty(window.navigator, name, { configurable: true, value });
}

// options:
//   host          fake host (default: a fresh one)
//   clipboard     'ok' | 'fail' | function | null (no clipboard at all); default 'ok'
//   mediaSession  options of createFakeMediaSession, or undefined for a page without one
//   repairTitle   function published as RVMetadata.repairTitle; omitted: no RVMetadata
//   clock         a fake clock (extras-clock.js) that drives the page's timers and Date
function loadFeatures(options = {}) {
  const host = options.host || createFakeHost();
  const player = createFakePlayer();
  const clipboard = options.clipboard === null ? null : createFakeClipboard(options.clipboard);
  const media = options.mediaSession ? createFakeMediaSession(options.mediaSession) : null;
  const page = loadPage({
    html: POPUP_MARKUP,
    host,
    scripts: ['features.js'],
    nodeTimers: !options.clock,
    beforeScripts(window) {
      if (options.clock) options.clock.install(window);
      window.RVPlayer = player.api;
      if (options.repairTitle) window.RVMetadata = { refresh: async () => null, repairTitle: options.repairTitle };
      if (clipboard) defineNavigator(window, 'clipboard', clipboard);
      if (media) {
        defineNavigator(window, 'mediaSession', media.session);
        window.MediaMetadata = media.MediaMetadata;
      }
    },
  });
  const byId = (id) => page.document.getElementById(id);
  return {
    page,
    host,
    player,
    clipboard,
    session: media && media.session,
    byId,
    click(id) {
      byId(id).click();
    },
    text(id) {
      return byId(id).textContent;
    },
    // The list as [class, song text, artist span text or null, time text or null] per item.
    history() {
      return [...byId('historyList').children].map((item) => {
        const song = item.querySelector('.song');
        const artist = song && song.querySelector('span');
        const time = item.querySelector('time');
        return song
          ? [song.className, song.firstChild.textContent, artist ? artist.textContent : null, time ? time.textContent : null]
          : [item.className, item.textContent, null, null];
      });
    },
  };
}

module.exports = { loadFeatures, createFakePlayer, POPUP_MARKUP, STATION_NAME };
