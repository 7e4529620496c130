// The popup's extras around the player: song search and copy, the sleep timer,
// the recently played list, the station site link and the media session.
// Loaded last, after renderer.js has published RVPlayer.
(function () {
  'use strict';

  // The stream host sends no cross-origin headers and the page may not
  // connect anywhere itself, so the history goes through the host's fetch.
  const HISTORY_URL = 'https://stream.radiovelkaroth.pl:11608/played?sid=1&type=json';
  const STATION_NAME = 'Radio Velkaroth';
  const STATION_TAGLINE = 'Metal i rock 24/7';
  const RECENT_COUNT = 4;
  const SLEEP_OPTIONS = [0, 15, 30, 60, 90];
  const SLEEP_TICK_MS = 5000;
  const COPY_RESET_MS = 1600;
  const HISTORY_TIMEOUT_MS = 9000;
  // The history is a few hundred bytes per ten rows; far more is refused before it reaches the page.
  const HISTORY_MAX_BYTES = 64 * 1024;
  // Longer song lines are cut before the repair; no list row shows that much.
  const MAX_TITLE_CHARS = 500;
  const MINUTE_MS = 60000;

  const TEXT_COPY = 'Kopiuj';
  const TEXT_COPIED = 'Skopiowano';
  const TEXT_COPY_FAILED = 'Błąd';
  const TEXT_SLEEP_OFF = 'Uśpij';
  const TITLE_SLEEP_OFF = 'Wyłącznik czasowy: wyłączony';
  const TEXT_HISTORY_LOADING = 'Pobieranie…';
  const TEXT_HISTORY_UNAVAILABLE = 'Historia chwilowo niedostępna';
  const LOG_PREFIX = '[Radio Velkaroth]';

  const host = window.__RV_HOST__;
  const player = RVPlayer;

  const elements = {
    youtubeButton: document.getElementById('youtubeButton'),
    spotifyButton: document.getElementById('spotifyButton'),
    copyButton: document.getElementById('copyButton'),
    copyLabel: document.getElementById('copyLabel'),
    sleepButton: document.getElementById('sleepButton'),
    sleepLabel: document.getElementById('sleepLabel'),
    historyList: document.getElementById('historyList'),
    siteButton: document.getElementById('siteButton'),
  };

  let copyResetTimer = null;
  let sleepIndex = 0;
  let sleepDeadline = 0;
  let sleepTicker = null;
  let lastHistoryKey = '';

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function onClick(element, handler) {
    if (element) element.addEventListener('click', handler);
  }

  function setText(element, value) {
    if (element) element.textContent = value;
  }

  // Commands whose answers the page neither waits for nor shows.
  function send(command, args) {
    try {
      Promise.resolve(host.core.invoke(command, args)).catch(() => {});
    } catch (error) {
      // An unusable host API leaves the button without effect.
    }
  }

  // ---- search and copy -------------------------------------------------

  function trackOf(record) {
    if (!record || typeof record !== 'object') return null;
    const title = text(record.title);
    if (!title) return null;
    const artist = text(record.artist);
    return { title, artist: artist === STATION_NAME ? '' : artist };
  }

  function currentTrack() {
    return trackOf(player.getMetadata());
  }

  function updateTrackButtons() {
    const disabled = !currentTrack();
    for (const button of [elements.youtubeButton, elements.spotifyButton, elements.copyButton]) {
      if (button) button.disabled = disabled;
    }
  }

  function openSearch(service) {
    const track = currentTrack();
    if (!track) return;
    const query = track.artist ? `${track.artist} ${track.title}` : track.title;
    send('open_search', { service, query });
  }

  function writeClipboard(value) {
    // A missing clipboard counts as a failed write, not as a crash.
    return Promise.resolve().then(() => navigator.clipboard.writeText(value));
  }

  function showCopyResult(label) {
    setText(elements.copyLabel, label);
    clearTimeout(copyResetTimer);
    copyResetTimer = setTimeout(() => {
      copyResetTimer = null;
      setText(elements.copyLabel, TEXT_COPY);
    }, COPY_RESET_MS);
  }

  function copyTrack() {
    const track = currentTrack();
    if (!track) return;
    const line = track.artist ? `${track.artist} - ${track.title}` : track.title;
    writeClipboard(line).then(
      () => showCopyResult(TEXT_COPIED),
      () => showCopyResult(TEXT_COPY_FAILED),
    );
  }

  // ---- sleep timer -------------------------------------------------------

  function renderSleep() {
    const button = elements.sleepButton;
    if (!sleepDeadline) {
      setText(elements.sleepLabel, TEXT_SLEEP_OFF);
      if (button) {
        button.classList.remove('is-active');
        button.title = TITLE_SLEEP_OFF;
      }
      return;
    }
    const minutes = Math.max(1, Math.ceil((sleepDeadline - Date.now()) / MINUTE_MS));
    setText(elements.sleepLabel, `${minutes} min`);
    if (button) {
      button.classList.add('is-active');
      button.title = `Radio wyłączy się za ${minutes} min (kliknij, aby zmienić)`;
    }
  }

  function cancelSleep() {
    sleepIndex = 0;
    sleepDeadline = 0;
    clearInterval(sleepTicker);
    sleepTicker = null;
    renderSleep();
  }

  function sleepTick() {
    if (Date.now() >= sleepDeadline) {
      if (player.isActive()) player.stop();
      cancelSleep();
      return;
    }
    renderSleep();
  }

  function cycleSleep() {
    sleepIndex = (sleepIndex + 1) % SLEEP_OPTIONS.length;
    const minutes = SLEEP_OPTIONS[sleepIndex];
    if (minutes === 0) {
      cancelSleep();
      return;
    }
    sleepDeadline = Date.now() + minutes * MINUTE_MS;
    clearInterval(sleepTicker);
    sleepTicker = setInterval(sleepTick, SLEEP_TICK_MS);
    renderSleep();
  }

  // ---- recently played ---------------------------------------------------

  // Cuts between code points, so no half of a surrogate pair is left behind.
  function boundedTitle(value) {
    if (typeof value !== 'string' || value.length <= MAX_TITLE_CHARS) return value;
    const code = value.charCodeAt(MAX_TITLE_CHARS - 1);
    return value.slice(0, code >= 0xd800 && code <= 0xdbff ? MAX_TITLE_CHARS - 1 : MAX_TITLE_CHARS);
  }

  function repair(value) {
    const loop = typeof RVMetadata !== 'undefined' ? RVMetadata : null;
    const line = boundedTitle(value);
    if (loop && typeof loop.repairTitle === 'function') return text(loop.repairTitle(line));
    return line ? String(line) : '';
  }

  function splitTitle(line) {
    const parts = line.split(' - ');
    if (parts.length < 2) return { artist: '', title: line.trim() };
    return { artist: parts[0].trim(), title: parts.slice(1).join(' - ').trim() };
  }

  function formatTime(seconds) {
    const value = Number(seconds);
    // Anything the station sends that is not a usable instant shows no time
    // rather than "Invalid Date".
    if (!seconds || !Number.isFinite(value) || value === 0) return '';
    const date = new Date(value * 1000);
    if (Number.isNaN(date.getTime())) return '';
    return date.toLocaleTimeString('pl-PL', { hour: '2-digit', minute: '2-digit' });
  }

  function showRecentMessage(message) {
    const list = elements.historyList;
    if (!list) return;
    const item = document.createElement('li');
    item.className = 'recent-empty';
    item.textContent = message;
    list.replaceChildren(item);
  }

  function recentItem(row) {
    const song = splitTitle(repair(row && row.title));
    const item = document.createElement('li');
    const songBlock = document.createElement('div');
    songBlock.className = 'song';
    songBlock.textContent = song.title || STATION_NAME;
    if (song.artist) {
      const artist = document.createElement('span');
      artist.textContent = ` · ${song.artist}`;
      songBlock.append(artist);
    }
    const time = document.createElement('time');
    time.textContent = formatTime(row && row.playedat);
    item.append(songBlock, time);
    return item;
  }

  // A request given up on is cancelled, so that it holds no connection of the
  // host's client while the next ones wait.
  function withTimeout(promise, ms, controller) {
    let timer = null;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        reject(new Error('timeout'));
        controller.abort();
      }, ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  async function loadRecent() {
    const controller = new AbortController();
    const options = { method: 'GET', cache: 'no-store', maxBodyBytes: HISTORY_MAX_BYTES, signal: controller.signal };
    try {
      const response = await withTimeout(
        Promise.resolve().then(() => host.http.fetch(HISTORY_URL, options)),
        HISTORY_TIMEOUT_MS,
        controller,
      );
      if (!response || !response.ok) throw new Error(`HTTP ${response && response.status}`);
      const body = await response.json();
      const rows = (Array.isArray(body) ? body : []).slice(1, 1 + RECENT_COUNT);
      if (rows.length === 0) throw new Error('empty');
      if (elements.historyList) elements.historyList.replaceChildren(...rows.map(recentItem));
    } catch (error) {
      console.error(`${LOG_PREFIX} History failed:`, error);
      const list = elements.historyList;
      if (list && !list.querySelector('.song')) showRecentMessage(TEXT_HISTORY_UNAVAILABLE);
    }
  }

  // Only a change of the song line reloads; repeated polls of the same song
  // and cover updates leave the list alone.
  function reloadHistoryFor(record) {
    const key = record && typeof record === 'object' ? text(record.raw) : '';
    if (!key || key === lastHistoryKey) return;
    lastHistoryKey = key;
    loadRecent();
  }

  // ---- media session -----------------------------------------------------

  function sessionFieldsOf(record) {
    const track = trackOf(record);
    const data = record && typeof record === 'object' ? record : {};
    return {
      title: track ? track.title : STATION_NAME,
      artist: (track && track.artist) || STATION_TAGLINE,
      album: text(data.showName) || STATION_NAME,
      coverUrl: text(data.coverUrl),
    };
  }

  function sameSessionFields(a, b) {
    return a.title === b.title && a.artist === b.artist && a.album === b.album && a.coverUrl === b.coverUrl;
  }

  function setupMediaSession() {
    if (!('mediaSession' in navigator) || typeof window.MediaMetadata !== 'function') return;
    const session = navigator.mediaSession;
    const actions = [
      ['play', () => player.start()],
      ['pause', () => player.stop()],
      ['stop', () => player.stop()],
    ];
    for (const [action, handler] of actions) {
      try {
        session.setActionHandler(action, handler);
      } catch (error) {
        // The web view does not offer this action.
      }
    }
    // The session fetches the artwork again for every metadata object it is given, so a poll
    // that changed nothing it shows must not hand it a new one.
    let shownFields = null;
    player.onMetadata((record) => {
      const fields = sessionFieldsOf(record);
      if (shownFields && sameSessionFields(shownFields, fields)) return;
      try {
        session.metadata = new window.MediaMetadata({
          title: fields.title,
          artist: fields.artist,
          album: fields.album,
          artwork: fields.coverUrl ? [{ src: fields.coverUrl, sizes: '600x600' }] : [],
        });
        shownFields = fields;
      } catch (error) {
        // The system's now-playing display is a nicety.
      }
    });
    player.onPlaybackChange((isPlaying) => {
      try {
        session.playbackState = isPlaying ? 'playing' : 'paused';
      } catch (error) {
        // As above.
      }
    });
  }

  // ---- start-up ----------------------------------------------------------

  onClick(elements.youtubeButton, () => openSearch('youtube'));
  onClick(elements.spotifyButton, () => openSearch('spotify'));
  onClick(elements.copyButton, copyTrack);
  onClick(elements.sleepButton, cycleSleep);
  player.onMetadata(reloadHistoryFor);
  showRecentMessage(TEXT_HISTORY_LOADING);
  onClick(elements.siteButton, () => send('open_site'));
  setupMediaSession();
  player.onMetadata(updateTrackButtons);
  updateTrackButtons();
  renderSleep();
})();
