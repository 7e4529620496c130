// The now-playing toast. It renders every record while its window is hidden,
// so the new song is already there when the native side shows the window.
(function () {
  'use strict';

  const STATION_NAME = 'Radio Velkaroth';
  const LOG_PREFIX = '[Radio Velkaroth]';

  const notifElements = {
    cover: document.getElementById('notifCover'),
    dot: document.getElementById('notifDot'),
    track: document.getElementById('notifTrack'),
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

  function getTrackLine(record) {
    if (!record || typeof record !== 'object') return STATION_NAME;
    return text(record.displayLine) || text(record.title) || text(record.raw) || STATION_NAME;
  }

  // Setting the same address again would reload the picture on every poll. A picture that failed
  // to load stays replaced by the logo until a record names another address, or each poll would
  // fetch the broken answer again.
  function showCover(image, address) {
    const wanted = absolute(address);
    if (wanted !== failedCover) failedCover = null;
    const shown = failedCover === null ? address : fallbackCover;
    if (absolute(shown) !== image.src) image.src = shown;
  }

  function renderNotification(record) {
    const fields = record && typeof record === 'object' ? record : {};
    const coverUrl = text(fields.coverUrl);
    // Most records repeat the song on screen; an equal text is not written again.
    const line = getTrackLine(record);
    if (notifElements.track.textContent !== line) notifElements.track.textContent = line;
    notifElements.dot.classList.toggle('notification-dot--online', Boolean(fields.online));
    showCover(notifElements.cover, coverUrl || fallbackCover);
    notifElements.cover.classList.toggle('notification-cover--fallback', !coverUrl);
  }

  function openPopup() {
    const bridge = window.radioVelkaroth;
    if (!bridge || typeof bridge.showPopup !== 'function') return;
    try {
      Promise.resolve(bridge.showPopup()).catch(() => {});
    } catch (error) {
      // Nothing to tell the user from a toast.
    }
  }

  async function initNotification() {
    let config;
    try {
      config = await window.radioVelkaroth.getConfig();
    } catch (error) {
      // Without the configuration the card keeps its initial content.
      console.error(`${LOG_PREFIX} Notification start-up failed:`, error);
      return;
    }
    const settings = config && typeof config === 'object' ? config : {};
    if (text(settings.fallbackCover)) fallbackCover = settings.fallbackCover;
    if (text(settings.platform)) document.documentElement.setAttribute('data-platform', settings.platform);

    const cover = notifElements.cover;
    cover.addEventListener('error', () => {
      if (absolute(fallbackCover) === cover.src) return;
      failedCover = cover.src;
      cover.src = fallbackCover;
    });
    document.querySelector('.notification-card').addEventListener('click', openPopup);
    window.radioVelkaroth.onMetadataUpdate(renderNotification);
  }

  initNotification();
})();
