// Popup player: the live stream with reconnection, the volume, and the now-playing header.
// Publishes RVPlayer for the popup extras loaded after this script.
(function () {
  'use strict';

  const LOG_PREFIX = '[Radio Velkaroth]';
  const STATION_NAME = 'Radio Velkaroth';
  const TAGLINE = 'Metal i rock 24/7';
  const DEFAULT_COVER = './assets/radio-velkaroth-logo.png';
  const VOLUME_KEY = 'rv_volume';
  const DEFAULT_VOLUME = 0.9;
  const VOLUME_REAPPLY_MS = 30;
  const MAX_RECONNECT_ATTEMPTS = 8;
  const RECONNECT_BASE_MS = 1000;
  const RECONNECT_MAX_MS = 30000;
  // A start that has not made the stream's time move by then has failed, whatever the engine
  // reported: a stream answering an error status on a kept-alive connection may report nothing.
  const START_TIMEOUT_MS = 15000;
  // While playing, the stream's time must keep pace with the clock. The engine does not bring
  // a live stream back after it ran dry: the stall's lost time stays behind the clock, later
  // audio is never heard, and its time then runs on as if it played. So what the stream's time
  // lost against the clock within the window is audio not heard; at the bound the connection
  // is renewed. A fresh stream's time creeps for its first seconds while sound is already
  // heard (1.6 s behind after 3 s, measured): until it first runs steady, its time keeping pace
  // with data ahead of it, it may lose more, and one that does not run steady soon has failed as
  // a start without sound (a start that ran dry shows its time running on without data ahead).
  // A check that comes seconds after its time means the page itself was not running (a
  // suspended machine), not the stream.
  const PLAYBACK_CHECK_MS = 1000;
  const PLAYBACK_WINDOW_MS = 10000;
  const PLAYBACK_LOST_MS = 500;
  const PLAYBACK_START_LOST_MS = 4000;
  const PLAYBACK_STEADY_SHARE = 0.9;
  const PLAYBACK_STEADY_WITHIN_MS = 8000;
  const HAVE_FUTURE_DATA = 3;
  const PLAYBACK_ASLEEP_MS = 2000;
  const MARQUEE_MAX_CHARS = 44;
  const COVER_SWAP_DELAY_MS = 40;
  const COVER_FADE_MAX_MS = 600;

  const PLAY_SVG =
    '<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">' +
    '<path d="M8 5.14v14l11-7-11-7z"/></svg>';
  const STOP_SVG =
    '<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">' +
    '<rect x="6" y="6" width="12" height="12" rx="1.5"/></svg>';
  const SPEAKER = '<polygon points="11 5 6 9 2 9 2 15 6 15 11 19 11 5"/>';
  const SOUND_SVG =
    '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.25" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
    SPEAKER +
    '<path d="M15.54 8.46a5 5 0 0 1 0 7.07"/><path d="M19.07 4.93a10 10 0 0 1 0 14.14"/></svg>';
  const MUTED_SVG =
    '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
    SPEAKER +
    '<line x1="22" y1="2" x2="2" y2="22"/></svg>';

  const DISPLAY_STATES = {
    stopped: { label: 'Odtwórz', ariaLabel: 'Odtwórz', icon: PLAY_SVG, iconClass: 'play-icon play-icon--play' },
    starting: { label: 'Łączenie', ariaLabel: 'Odtwórz', icon: PLAY_SVG, iconClass: 'play-icon play-icon--play' },
    playing: { label: 'Stop', ariaLabel: 'Stop', icon: STOP_SVG, iconClass: 'play-icon play-icon--stop' },
  };

  const state = {
    audio: null,
    fallbackCover: DEFAULT_COVER,
    isMuted: false,
    isPlaying: false,
    isStarting: false,
    lastVolume: DEFAULT_VOLUME,
    metadata: null,
    reconnectAttempts: 0,
    reconnectTimer: null,
    wantsPlayback: false,
  };

  // Script-private bookkeeping beside the shared record.
  let streamUrl = '';
  // Each start gets a number; a play request that settles after a newer start (or a stop) has
  // taken over belongs to a source that is gone and must not drive the state.
  let playRequestId = 0;
  // What the current start has shown so far; see confirmPlaying and failStart.
  let attempt = null;
  let startWatchdog = null;
  // The playing stream's time against the clock; see checkPlayback.
  let playbackWatch = null;
  let titleSpan = null;
  let coverSwapTimer = null;
  let coverFadeTimer = null;
  let pendingCover = null;
  // The resolved address whose picture failed to load: the logo stands in for it until a record
  // names another address. Asking again at every render would fetch the same broken answer at
  // every poll.
  let failedCover = null;
  const metadataListeners = [];
  const playbackListeners = [];

  const byId = (id) => document.getElementById(id);
  const text = (value) => (typeof value === 'string' ? value : '');

  // Every poll renders its record, mostly the same as the one before: writing an equal text or
  // flag still invalidates style and layout, so only a change is written.
  function setText(element, value) {
    if (element.textContent !== value) element.textContent = value;
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) element.hidden = hidden;
  }

  function bridge() {
    return window.radioVelkaroth || null;
  }

  function notifyAll(listeners, value) {
    for (const listener of listeners) {
      try {
        listener(value);
      } catch (error) {
        console.error(`${LOG_PREFIX} Listener failed:`, error);
      }
    }
  }

  // ---- Playback ----

  function clearReconnectTimer() {
    if (state.reconnectTimer !== null) {
      clearTimeout(state.reconnectTimer);
      state.reconnectTimer = null;
    }
  }

  function sendPlayerState() {
    const host = bridge();
    if (!host || typeof host.setPlayerState !== 'function') return;
    try {
      const answer = host.setPlayerState({ isPlaying: state.isPlaying, isStarting: state.isStarting });
      if (answer && typeof answer.catch === 'function') answer.catch(() => {});
    } catch (error) {
      console.error(`${LOG_PREFIX} Player state not sent:`, error);
    }
  }

  function setPlaybackState(isPlaying, isStarting = false) {
    state.isPlaying = Boolean(isPlaying);
    state.isStarting = !state.isPlaying && Boolean(isStarting);
    document.body.classList.toggle('is-playing', state.isPlaying);

    const look = state.isPlaying ? DISPLAY_STATES.playing : state.isStarting ? DISPLAY_STATES.starting : DISPLAY_STATES.stopped;
    const button = byId('playButton');
    if (button) {
      button.disabled = false;
      button.setAttribute('aria-label', look.ariaLabel);
    }
    const label = byId('playLabel');
    if (label) label.textContent = look.label;
    const icon = byId('playIcon');
    if (icon) {
      icon.innerHTML = look.icon;
      icon.className = look.iconClass;
    }

    sendPlayerState();
    notifyAll(playbackListeners, state.isPlaying);
  }

  function clearStartWatchdog() {
    clearTimeout(startWatchdog);
    startWatchdog = null;
  }

  // Drops the connection of a start that gave up on its own, as a stop does. The element's
  // complaint about the missing source belongs to no start and is ignored. Reloading the empty
  // element counts as about to play again for the engine's media session, which the system's
  // media player then showed as playing for good: the second pause tells it that nothing plays
  // (with no source it starts no request).
  function releaseSource(audio) {
    try {
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
      audio.pause();
    } catch (error) {
      // An element that refuses is idle already.
    }
  }

  // Playing means the play request succeeded and the stream's time has moved: the engine may
  // fulfil the request for an answer that carries no sound.
  function confirmPlaying() {
    const current = attempt;
    if (!current || current.failed || !current.playAnswered || !current.advanced) return;
    if (current.id !== playRequestId || !state.wantsPlayback || state.isPlaying) return;
    clearStartWatchdog();
    state.reconnectAttempts = 0;
    setPlaybackState(true);
    watchPlayback(current.id, state.audio);
  }

  function clearPlaybackWatch() {
    if (playbackWatch) clearTimeout(playbackWatch.timer);
    playbackWatch = null;
  }

  function watchPlayback(id, audio) {
    clearPlaybackWatch();
    const now = Date.now();
    playbackWatch = { id, audio, since: now, armedAt: now, steady: false, samples: [], timer: null };
    playbackWatch.timer = setTimeout(checkPlayback, PLAYBACK_CHECK_MS);
  }

  // How much of the window's clock time the stream's time did not cover, in ms.
  function lostInWindow(samples) {
    const first = samples[0];
    const last = samples[samples.length - 1];
    return last.at - first.at - (last.time - first.time);
  }

  function failPlayback(watch, reason) {
    clearPlaybackWatch();
    failStart(watch.id, 'Playback stalled:', new Error(reason));
    releaseSource(watch.audio);
  }

  // Which samples the window holds after this one: none of a page that was not running (nor
  // does that time count towards the stream's first seconds), and none from before the stream
  // ran steady.
  function windowWith(watch, sample) {
    const previous = watch.samples[watch.samples.length - 1];
    const asleep = sample.at - watch.armedAt - PLAYBACK_CHECK_MS;
    if (asleep > PLAYBACK_ASLEEP_MS) {
      watch.since += asleep;
      return [sample];
    }
    if (!previous) return [sample];
    if (!watch.steady && sample.ahead && sample.time - previous.time >= PLAYBACK_STEADY_SHARE * (sample.at - previous.at)) {
      watch.steady = true;
      return [sample];
    }
    const samples = [...watch.samples, sample];
    while (sample.at - samples[0].at > PLAYBACK_WINDOW_MS) samples.shift();
    return samples;
  }

  function checkPlayback() {
    const watch = playbackWatch;
    if (!watch || watch.id !== playRequestId || !state.isPlaying) return;
    const now = Date.now();
    const audio = watch.audio;
    const sample = { at: now, time: (Number(audio.currentTime) || 0) * 1000, ahead: audio.readyState >= HAVE_FUTURE_DATA };
    watch.samples = windowWith(watch, sample);
    const lost = lostInWindow(watch.samples);
    if (lost >= (watch.steady ? PLAYBACK_LOST_MS : PLAYBACK_START_LOST_MS)) {
      failPlayback(watch, `${Math.round(lost)} ms of the stream not heard`);
      return;
    }
    if (!watch.steady && now - watch.since >= PLAYBACK_STEADY_WITHIN_MS) {
      failPlayback(watch, `the stream did not run steady within ${PLAYBACK_STEADY_WITHIN_MS / 1000} s`);
      return;
    }
    watch.armedAt = now;
    watch.timer = setTimeout(checkPlayback, PLAYBACK_CHECK_MS);
  }

  function onAudioProgress() {
    const current = attempt;
    if (!current || current.advanced || !state.audio) return;
    // Compared with the last time seen rather than with 0: right after a new source the
    // element may still tell the old stream's position once.
    const time = Number(state.audio.currentTime) || 0;
    if (time <= 0 || time === current.position) {
      current.position = time;
      return;
    }
    current.advanced = true;
    state.audio.removeEventListener('timeupdate', onAudioProgress);
    confirmPlaying();
  }

  // One failure per start: the engine reports a failed start both as the element's error and as
  // the rejected play request, and a drop may come as an error and an end. Counting each report
  // would use up the reconnection budget twice as fast. message null: nothing is logged.
  function failStart(id, message, detail) {
    const current = attempt;
    if (!current || current.id !== id || id !== playRequestId || current.failed || !state.wantsPlayback) return;
    current.failed = true;
    clearStartWatchdog();
    clearPlaybackWatch();
    if (message !== null) console.error(`${LOG_PREFIX} ${message}`, detail);
    setPlaybackState(false);
    scheduleReconnect();
  }

  function armStartWatchdog(id, audio) {
    clearStartWatchdog();
    startWatchdog = setTimeout(() => {
      startWatchdog = null;
      if (!attempt || attempt.id !== id || attempt.failed || state.isPlaying) return;
      failStart(id, 'Playback failed:', new Error(`no sound within ${START_TIMEOUT_MS / 1000} s`));
      releaseSource(audio);
    }, START_TIMEOUT_MS);
  }

  function startPlayback(isRetry = false) {
    if (!state.audio) return;
    if (state.isPlaying || state.isStarting) return;
    state.wantsPlayback = true;
    clearReconnectTimer();
    if (!isRetry) state.reconnectAttempts = 0;
    setPlaybackState(false, true);

    const requestId = ++playRequestId;
    const audio = state.audio;
    attempt = { id: requestId, source: null, position: 0, playAnswered: false, advanced: false, failed: false };
    let request;
    try {
      audio.src = `${streamUrl}?_=${Date.now()}`;
      attempt.source = audio.getAttribute('src');
      attempt.position = Number(audio.currentTime) || 0;
      audio.addEventListener('timeupdate', onAudioProgress);
      request = audio.play();
    } catch (error) {
      request = Promise.reject(error);
    }
    armStartWatchdog(requestId, audio);
    Promise.resolve(request).then(
      () => {
        if (!attempt || attempt.id !== requestId) return;
        attempt.playAnswered = true;
        confirmPlaying();
      },
      (error) => failStart(requestId, 'Playback failed:', error),
    );
  }

  function stopPlayback() {
    const audio = state.audio;
    if (!audio) return;
    state.wantsPlayback = false;
    playRequestId += 1;
    clearReconnectTimer();
    clearStartWatchdog();
    clearPlaybackWatch();
    audio.removeEventListener('timeupdate', onAudioProgress);
    releaseSource(audio);
    state.reconnectAttempts = 0;
    setPlaybackState(false);
  }

  function togglePlayback() {
    if (state.isPlaying || state.isStarting) stopPlayback();
    else startPlayback(false);
  }

  function scheduleReconnect() {
    if (!state.wantsPlayback) return;
    if (state.reconnectAttempts >= MAX_RECONNECT_ATTEMPTS) {
      state.wantsPlayback = false;
      setPlaybackState(false);
      return;
    }
    state.reconnectAttempts += 1;
    const delay = Math.min(RECONNECT_MAX_MS, RECONNECT_BASE_MS * 2 ** state.reconnectAttempts);
    clearReconnectTimer();
    setPlaybackState(false, true);
    state.reconnectTimer = setTimeout(() => {
      state.reconnectTimer = null;
      if (!state.wantsPlayback) return;
      setPlaybackState(false);
      startPlayback(true);
    }, delay);
  }

  // Reports about a source the element no longer plays (a released or replaced one) are stale.
  function reportsCurrentSource() {
    return Boolean(attempt && state.audio && state.audio.getAttribute('src') === attempt.source);
  }

  function onAudioEnded() {
    if (!state.wantsPlayback || !reportsCurrentSource()) {
      if (!state.wantsPlayback) setPlaybackState(false);
      return;
    }
    failStart(playRequestId, null);
  }

  function onAudioError(event) {
    if (!state.wantsPlayback || !reportsCurrentSource()) return;
    failStart(playRequestId, 'Audio error', event);
  }

  // The element gets its address at the first start, which gives every attempt a fresh one
  // anyway: an element holding a source it never loads sits in the engine's loading state,
  // whose progress timer wakes the hidden page three times a second.
  function createAudio() {
    const audio = new Audio();
    audio.preload = 'none';
    audio.volume = DEFAULT_VOLUME;
    audio.addEventListener('ended', onAudioEnded);
    audio.addEventListener('error', onAudioError);
    return audio;
  }

  // ---- Volume ----

  function clampLevel(level) {
    const value = Number(level);
    if (!Number.isFinite(value)) return DEFAULT_VOLUME;
    return Math.min(1, Math.max(0, value));
  }

  function loadPersistedVolume() {
    let saved = null;
    try {
      saved = window.localStorage.getItem(VOLUME_KEY);
    } catch (error) {
      return DEFAULT_VOLUME;
    }
    if (saved === null) return DEFAULT_VOLUME;
    const value = Number.parseFloat(saved);
    return Number.isFinite(value) ? clampLevel(value) : DEFAULT_VOLUME;
  }

  function saveVolume(level) {
    try {
      window.localStorage.setItem(VOLUME_KEY, String(level));
    } catch (error) {
      // Storage may be full or switched off; the level simply is not remembered.
    }
  }

  function updateVolumeUI(level, muted) {
    const slider = byId('volumeSlider');
    if (slider) slider.value = String(level);
    const button = byId('muteButton');
    if (button) {
      button.classList.toggle('muted', muted);
      button.innerHTML = muted ? MUTED_SVG : SOUND_SVG;
    }
  }

  function applyVolume(level, muted = false) {
    if (!state.audio) return;
    const value = clampLevel(level);
    const isMuted = Boolean(muted);
    state.audio.volume = isMuted ? 0 : value;
    state.lastVolume = value;
    state.isMuted = isMuted;
    updateVolumeUI(value, isMuted);
    saveVolume(value);
  }

  function setupVolumeControls() {
    state.lastVolume = loadPersistedVolume();
    const slider = byId('volumeSlider');
    if (slider) {
      slider.value = String(state.lastVolume);
      slider.addEventListener('input', () => applyVolume(slider.value, state.isMuted));
    }
    const button = byId('muteButton');
    if (button) button.addEventListener('click', () => applyVolume(state.lastVolume, !state.isMuted));
    setTimeout(() => applyVolume(state.lastVolume, false), VOLUME_REAPPLY_MS);
  }

  // ---- Now playing ----

  function formatTrackTitle(record) {
    if (!record) return STATION_NAME;
    return text(record.title) || text(record.displayLine) || text(record.raw) || STATION_NAME;
  }

  function formatTrackArtist(record) {
    if (record && text(record.title) && text(record.artist)) return record.artist;
    return TAGLINE;
  }

  function updateTrackMarquee(value) {
    const line = byId('trackLine');
    if (!line) return;
    const span = titleSpan && line.contains(titleSpan) ? titleSpan : line;
    const shown = value || STATION_NAME;
    setText(span, shown);
    const isLong = shown.length > MARQUEE_MAX_CHARS;
    line.classList.toggle('is-long', isLong);
    if (span === line) return;

    const copies = Array.from(line.querySelectorAll('.track-inner[aria-hidden="true"]'));
    if (isLong) {
      let copy = span.nextElementSibling;
      if (!copies.includes(copy)) {
        copy = document.createElement('span');
        copy.className = 'track-inner';
        copy.setAttribute('aria-hidden', 'true');
        span.after(copy);
      }
      setText(copy, shown);
      for (const extra of copies) if (extra !== copy) extra.remove();
      if (span.dataset.duplicated !== 'true') span.dataset.duplicated = 'true';
    } else {
      for (const copy of copies) copy.remove();
      delete span.dataset.duplicated;
    }
  }

  function resolveAddress(address) {
    try {
      return new URL(address, document.baseURI).href;
    } catch (error) {
      return address;
    }
  }

  function cssUrl(address) {
    return `url("${address.replace(/"/g, '%22')}")`;
  }

  function endCoverFade() {
    clearTimeout(coverFadeTimer);
    coverFadeTimer = null;
    const cover = byId('cover');
    if (cover) cover.classList.remove('cover--faded');
  }

  function cancelCoverSwap() {
    clearTimeout(coverSwapTimer);
    coverSwapTimer = null;
    pendingCover = null;
  }

  function showCover(address, isFallback) {
    const cover = byId('cover');
    if (!cover) return;
    const wanted = resolveAddress(address);
    if (wanted !== failedCover) failedCover = null;
    const shown = failedCover === null ? address : state.fallbackCover;
    const target = resolveAddress(shown);
    const current = cover.getAttribute('src') === null ? '' : cover.src;
    cover.classList.toggle('cover--fallback', isFallback);

    if (pendingCover !== null) {
      if (target === pendingCover) return;
      if (target === current) {
        // Back to what is already on screen before the swap happened: keep it.
        cancelCoverSwap();
        endCoverFade();
        return;
      }
      cancelCoverSwap();
    } else if (target === current) {
      return;
    }

    cover.classList.add('cover--faded');
    pendingCover = target;
    coverSwapTimer = setTimeout(() => {
      coverSwapTimer = null;
      pendingCover = null;
      cover.src = shown;
      clearTimeout(coverFadeTimer);
      coverFadeTimer = setTimeout(endCoverFade, COVER_FADE_MAX_MS);
    }, COVER_SWAP_DELAY_MS);
  }

  function onCoverError() {
    const cover = byId('cover');
    if (!cover) return;
    const fallback = resolveAddress(state.fallbackCover);
    if (cover.src === fallback) return;
    failedCover = cover.src;
    cover.src = state.fallbackCover;
  }

  function renderBackdrop(address, isFallback) {
    const backdrop = byId('backdrop');
    if (!backdrop) return;
    if (isFallback) {
      backdrop.classList.remove('is-visible');
      return;
    }
    backdrop.style.backgroundImage = cssUrl(address);
    backdrop.classList.add('is-visible');
  }

  function renderMetadata(record) {
    const data = record && typeof record === 'object' ? record : {};
    state.metadata = record === undefined ? null : record;

    updateTrackMarquee(formatTrackTitle(record));

    const artist = byId('trackArtist');
    if (artist) setText(artist, formatTrackArtist(record));

    const show = byId('showName');
    if (show) {
      const name = text(data.showName);
      setText(show, name);
      setHidden(show, !name);
    }

    notifyAll(metadataListeners, record);

    const online = data.online === true;
    const dot = byId('statusDot');
    if (dot) dot.classList.toggle('status-dot--online', online);

    const badge = byId('liveBadge');
    if (badge) setHidden(badge, !(online && (text(data.title) || text(data.displayLine))));

    const extra = byId('metaExtra');
    if (extra) {
      const bitrate = typeof data.bitrate === 'number' && Number.isFinite(data.bitrate) ? String(data.bitrate) : text(data.bitrate);
      setText(extra, bitrate ? `${bitrate} kbps` : '');
    }

    const coverUrl = text(data.coverUrl);
    const address = coverUrl || state.fallbackCover;
    const isFallback = !coverUrl || address === state.fallbackCover;
    renderBackdrop(address, isFallback);
    showCover(address, isFallback);
  }

  async function refreshMetadata() {
    const host = bridge();
    if (!host || typeof host.refreshMetadata !== 'function') return;
    let record;
    try {
      record = await host.refreshMetadata();
    } catch (error) {
      console.error(`${LOG_PREFIX} Metadata refresh failed:`, error);
      return;
    }
    renderMetadata(record);
  }

  function applyPlatform(platform) {
    if (platform) document.documentElement.setAttribute('data-platform', platform);
  }

  // ---- Start-up ----

  async function loadConfig(host) {
    if (!host) {
      console.error(`${LOG_PREFIX} Page bridge unavailable`);
      return {};
    }
    try {
      const config = await host.getConfig();
      return config && typeof config === 'object' ? config : {};
    } catch (error) {
      console.error(`${LOG_PREFIX} Configuration unavailable:`, error);
      return {};
    }
  }

  async function init() {
    const host = bridge();
    const config = await loadConfig(host);

    if (text(config.fallbackCover)) state.fallbackCover = config.fallbackCover;
    if (text(config.platform)) applyPlatform(config.platform);
    const stationName = byId('stationName');
    if (stationName) stationName.textContent = text(config.appName) || STATION_NAME;

    const line = byId('trackLine');
    titleSpan = line ? line.querySelector('.track-inner') || line : null;

    streamUrl = text(config.streamUrl);
    if (streamUrl) state.audio = createAudio();
    else console.error(`${LOG_PREFIX} No stream address in the configuration`);

    const cover = byId('cover');
    if (cover) {
      cover.addEventListener('error', onCoverError);
      cover.addEventListener('load', endCoverFade);
    }

    const playButton = byId('playButton');
    if (playButton) playButton.addEventListener('click', () => togglePlayback());

    if (host) {
      host.onMetadataUpdate(renderMetadata);
      host.onPlayerToggle(() => togglePlayback());
      host.onPlatform(applyPlatform);
    }

    await refreshMetadata();
    // Normally the stopped state. A start made before the first record arrived (play button or
    // player:toggle already work) keeps its state; forcing "stopped" would show a connecting
    // stream as stopped and make the next click start it again instead of stopping it.
    setPlaybackState(state.isPlaying, state.isStarting);
    setupVolumeControls();
    applyVolume(state.lastVolume, false);
  }

  window.RVPlayer = {
    start: () => startPlayback(false),
    stop: () => stopPlayback(),
    toggle: () => togglePlayback(),
    isActive: () => state.isPlaying || state.isStarting,
    getMetadata: () => state.metadata,
    onMetadata: (listener) => {
      if (typeof listener === 'function') metadataListeners.push(listener);
    },
    onPlaybackChange: (listener) => {
      if (typeof listener === 'function') playbackListeners.push(listener);
    },
  };

  // Marks the root while the window is hidden, so that the styles can hold every animation still.
  function followPageVisibility() {
    const mark = () => document.documentElement.classList.toggle('page-hidden', document.hidden);
    document.addEventListener('visibilitychange', mark);
    mark();
  }

  // The equaliser moves as the stylesheet says, but its animations are held and stepped here a
  // few times a second rather than on every frame: in a view that paints in software each frame
  // of three tiny bars costs a repaint of the popup. A held animation left on the document's
  // timeline still keeps the engine's display refresh running at the full frame rate once it has
  // been stepped, so the held ones are taken off the timeline: a step still moves them, and
  // nothing runs between two steps. They move only while the popup has the focus, which it has
  // whenever it is on screen (it hides when it loses it); the engine counts a window that was
  // never shown as visible, so visibility alone would let them run unseen.
  //
  // Each step that moves a bar costs a whole frame of the engine, whatever its size (the damaged
  // area is the bars alone): a paint into fresh shared memory, a round trip to the program and a
  // redraw there, about twenty thread wakeups across the two processes. That cost, not the step's
  // own script, is what the shown popup adds while playing: about 0.4 % of a core for each step
  // a second. Four steps a second keep the shown popup within half as much again as the stream
  // alone costs; the bars still rise and fall as their keyframes say, in coarser steps.
  const EQ_FRAME_MS = 250;
  let eqTimer = null;
  let eqStartedAt = 0;
  // Taken again whenever the bars' animations can change (class, badge, reduced motion) or their
  // clock start or stop (visibility, focus): querying the document on every step fed the collector
  // for nothing.
  let eqAnimations = [];

  function equalizerAnimations() {
    const bars = Array.from(document.querySelectorAll('.eq i'));
    return bars.flatMap((bar) => (typeof bar.getAnimations === 'function' ? bar.getAnimations() : []));
  }

  function stepEqualizer() {
    const elapsed = performance.now() - eqStartedAt;
    for (const animation of eqAnimations) animation.currentTime = elapsed;
  }

  function stopEqualizerClock() {
    clearInterval(eqTimer);
    eqTimer = null;
  }

  function updateEqualizerClock() {
    const animations = equalizerAnimations();
    for (const animation of animations) {
      if (animation.playState !== 'paused') animation.pause();
      if (animation.timeline) animation.timeline = null;
    }
    eqAnimations = animations;
    const seen = !document.hidden && document.hasFocus();
    if (animations.length === 0 || !seen) {
      stopEqualizerClock();
      return;
    }
    if (eqTimer !== null) return;
    eqStartedAt = performance.now();
    stepEqualizer();
    eqTimer = setInterval(stepEqualizer, EQ_FRAME_MS);
  }

  // The bars move while the body says playing and the badge shows, on a page that is seen.
  function followEqualizer() {
    const observer = new MutationObserver(updateEqualizerClock);
    observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
    const badge = byId('liveBadge');
    if (badge) observer.observe(badge, { attributes: true, attributeFilter: ['hidden'] });
    document.addEventListener('visibilitychange', updateEqualizerClock);
    window.addEventListener('focus', updateEqualizerClock);
    window.addEventListener('blur', updateEqualizerClock);
    // Reduced motion switched on drops the animations, switched off makes new ones that would run
    // on the timeline, unheld.
    if (typeof window.matchMedia === 'function') {
      const motion = window.matchMedia('(prefers-reduced-motion: reduce)');
      if (motion && typeof motion.addEventListener === 'function') motion.addEventListener('change', updateEqualizerClock);
    }
  }

  followPageVisibility();
  followEqualizer();
  init().catch((error) => console.error(`${LOG_PREFIX} Start-up failed:`, error));
})();
