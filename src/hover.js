// The hover card: like the toast, larger, with the show name.
(function () {
  'use strict';

  const STATION_NAME = 'Radio Velkaroth';
  const LOG_PREFIX = '[Radio Velkaroth]';

  const hoverElements = {
    cover: document.getElementById('hoverCover'),
    dot: document.getElementById('hoverDot'),
    show: document.getElementById('hoverShow'),
    track: document.getElementById('hoverTrack'),
  };
  let fallbackCover = './assets/radio-velkaroth-logo.png';
  let failedCover = null;

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function absolute(address) {
    try {
      return new URL(address, document.baseURI).href;
    } catch (error) {
      return address;
    }
  }

  function setText(element, value) {
    if (element.textContent !== value) element.textContent = value;
  }

  function getTrackLine(record) {
    if (!record || typeof record !== 'object') return STATION_NAME;
    return text(record.displayLine) || text(record.title) || text(record.raw) || STATION_NAME;
  }

  // Setting the same address again would reload the picture on every update. A picture that failed
  // to load stays replaced by the logo until a record names another address, or each update would
  // fetch the broken answer again.
  function showCover(image, address) {
    const wanted = absolute(address);
    if (wanted !== failedCover) failedCover = null;
    const shown = failedCover === null ? address : fallbackCover;
    if (absolute(shown) !== image.src) image.src = shown;
  }

  function renderHover(record) {
    const fields = record && typeof record === 'object' ? record : {};
    const coverUrl = text(fields.coverUrl);
    const showName = text(fields.showName);
    // Most records repeat the song on screen; an equal text is not written again.
    setText(hoverElements.track, getTrackLine(record));
    hoverElements.dot.classList.toggle('hover-dot--online', Boolean(fields.online));
    showCover(hoverElements.cover, coverUrl || fallbackCover);
    hoverElements.cover.classList.toggle('hover-cover--fallback', !coverUrl);
    setText(hoverElements.show, showName);
    if (hoverElements.show.hidden !== !showName) hoverElements.show.hidden = !showName;
  }

  async function initHover() {
    let config;
    try {
      config = await window.radioVelkaroth.getConfig();
    } catch (error) {
      console.error(`${LOG_PREFIX} Hover card start-up failed:`, error);
      return;
    }
    const settings = config && typeof config === 'object' ? config : {};
    if (text(settings.fallbackCover)) fallbackCover = settings.fallbackCover;
    if (text(settings.platform)) document.documentElement.setAttribute('data-platform', settings.platform);

    const cover = hoverElements.cover;
    cover.addEventListener('error', () => {
      if (absolute(fallbackCover) === cover.src) return;
      failedCover = cover.src;
      cover.src = fallbackCover;
    });
    window.radioVelkaroth.onMetadataUpdate(renderHover);
  }

  initHover();
})();
