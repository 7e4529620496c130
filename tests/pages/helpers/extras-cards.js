'use strict';
// The toast and the hover card render the same record the same way; this holds
// what the two pages share so that each test file runs the same cases.

const { loadPage, createFakeHost, flush } = require('./load-script');

const LOGO = './assets/radio-velkaroth-logo.png';
const CONFIG = {
  appName: 'Radio Velkaroth',
  fallbackCover: LOGO,
  streamUrl: 'https://stream.radiovelkaroth.pl:11608/stream',
  platform: 'win32',
};

const CARDS = {
  toast: {
    htmlFile: 'notification.html',
    card: '.notification-card',
    cover: 'notifCover',
    dot: 'notifDot',
    track: 'notifTrack',
    online: 'notification-dot--online',
    fallback: 'notification-cover--fallback',
  },
  hover: {
    htmlFile: 'hover.html',
    card: '.hover-card',
    cover: 'hoverCover',
    dot: 'hoverDot',
    track: 'hoverTrack',
    show: 'hoverShow',
    online: 'hover-dot--online',
    fallback: 'hover-cover--fallback',
  },
};

// [name, record, track line, online dot, cover address (relative to the page), fallback class]
const RENDER_CASES = [
  ['display line first', { displayLine: 'Kat - Bastard', title: 'Bastard', raw: 'KAT - Bastard', online: true }, 'Kat - Bastard', true, LOGO, true],
  ['empty display line: the title', { displayLine: '', title: 'Bastard', raw: 'Kat - Bastard' }, 'Bastard', false, LOGO, true],
  ['only raw', { raw: 'Kat - Bastard', online: false }, 'Kat - Bastard', false, LOGO, true],
  ['display line not text', { displayLine: 12, title: '', raw: 'Kat - Bastard' }, 'Kat - Bastard', false, LOGO, true],
  ['nothing: the station', { displayLine: '', title: '', raw: '', online: true }, 'Radio Velkaroth', true, LOGO, true],
  ['no record at all', null, 'Radio Velkaroth', false, LOGO, true],
  ['a cover', { title: 'Bastard', coverUrl: 'https://covers.example/kat.jpg', online: 1 }, 'Bastard', true, 'https://covers.example/kat.jpg', false],
  ['markup stays text', { displayLine: '<b>x</b>' }, '<b>x</b>', false, LOGO, true],
];

// Loads a card page with its own scripts, bridge.js first.
// config: the get_config answer, or an Error to make it fail, or a promise.
async function loadCard(kind, { config = CONFIG, stored = null } = {}) {
  const host = createFakeHost()
    .handle('get_config', () => (config instanceof Error ? Promise.reject(config) : config))
    .handle('get_metadata', () => stored);
  const page = loadPage({ htmlFile: CARDS[kind].htmlFile, host });
  await flush();
  const ids = CARDS[kind];
  const el = (id) => page.document.getElementById(id);
  const cover = el(ids.cover);
  return {
    page,
    host,
    ids,
    cover,
    card: page.document.querySelector(ids.card),
    show: ids.show ? el(ids.show) : null,
    resolve: (address) => new URL(address, page.window.location.href).href,
    async update(record) {
      host.emit('metadata:update', record);
      await flush();
    },
    // [track line, online, cover address, fallback class]
    state() {
      return [el(ids.track).textContent, el(ids.dot).classList.contains(ids.online), cover.src, cover.classList.contains(ids.fallback)];
    },
    // Counts every assignment of the cover's address from now on.
    watchCoverLoads() {
      const loads = [];
      new page.window.MutationObserver((records) => loads.push(...records.map(() => cover.getAttribute('src')))).observe(cover, {
        attributes: true,
        attributeFilter: ['src'],
      });
      return async () => {
        await flush();
        return loads;
      };
    },
  };
}

module.exports = { CARDS, CONFIG, LOGO, RENDER_CASES, loadCard };
