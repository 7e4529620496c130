'use strict';
// The now-playing header of the popup: title line with its scrolling copy, artist, show name,
// bitrate, online dot, live badge, cover with its fade and fallback, and the start-up sequence.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPopup } = require('./helpers/popup-dom');
const { readSource } = require('./helpers/load-script');

const LOGO_URL = 'http://localhost/assets/radio-velkaroth-logo.png';
const COVER = 'https://cdn.example.test/covers/600x600bb.jpg';

async function openPopup(t, options = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  const popup = await loadPopup({ timers: t.mock.timers, ...options });
  t.after(() => popup.close());
  return popup;
}

const song = (extra = {}) => ({
  artist: 'Iron Maiden',
  title: 'Aces High',
  raw: 'Iron Maiden - Aces High',
  displayLine: 'Aces High - Iron Maiden',
  showName: '',
  coverUrl: '',
  bitrate: '128',
  listeners: 12,
  online: true,
  updatedAt: '2024-01-01T00:00:00.000Z',
  ...extra,
});

function titleView(popup) {
  const line = popup.el('trackLine');
  const spans = popup.titleSpans();
  return {
    isLong: line.classList.contains('is-long'),
    texts: spans.map((s) => s.textContent),
    hiddenCopies: spans.map((s) => s.getAttribute('aria-hidden')),
    duplicated: spans[0].dataset.duplicated ?? null,
  };
}

test('the title line scrolls above 44 UTF-16 units, with a hidden copy right behind it', async (t) => {
  const popup = await openPopup(t);
  const at44 = 'A'.repeat(44);
  const at45 = 'B'.repeat(45);
  const guitars = '🎸'.repeat(22) + 'x'; // 23 characters, 45 code units
  const steps = [
    { title: at44, view: { isLong: false, texts: [at44], hiddenCopies: [null], duplicated: null } },
    { title: at45, view: { isLong: true, texts: [at45, at45], hiddenCopies: [null, 'true'], duplicated: 'true' } },
    { title: guitars, view: { isLong: true, texts: [guitars, guitars], hiddenCopies: [null, 'true'], duplicated: 'true' } },
    { title: 'Short', view: { isLong: false, texts: ['Short'], hiddenCopies: [null], duplicated: null } },
    { title: at45, view: { isLong: true, texts: [at45, at45], hiddenCopies: [null, 'true'], duplicated: 'true' } },
  ];
  const firstSpan = popup.titleSpans()[0];
  for (const { title, view } of steps) {
    await popup.render(song({ title }));
    assert.deepEqual(titleView(popup), view, `after ${title.slice(0, 8)}…`);
    assert.equal(popup.titleSpans()[0], firstSpan, 'the title span itself is kept');
  }
});

test('title and artist lines', async (t) => {
  const popup = await openPopup(t);
  const cases = [
    { record: null, title: 'Radio Velkaroth', artist: 'Metal i rock 24/7' },
    { record: song(), title: 'Aces High', artist: 'Iron Maiden' },
    { record: song({ title: '', artist: 'Iron Maiden' }), title: 'Aces High - Iron Maiden', artist: 'Metal i rock 24/7' },
    { record: song({ title: '', displayLine: '' }), title: 'Iron Maiden - Aces High', artist: 'Metal i rock 24/7' },
    { record: song({ title: '', displayLine: '', raw: '' }), title: 'Radio Velkaroth', artist: 'Metal i rock 24/7' },
    { record: song({ artist: '' }), title: 'Aces High', artist: 'Metal i rock 24/7' },
    { record: { title: 42, artist: ['x'] }, title: 'Radio Velkaroth', artist: 'Metal i rock 24/7' },
  ];
  for (const { record, title, artist } of cases) {
    await popup.render(record);
    assert.equal(popup.titleSpans()[0].textContent, title, JSON.stringify(record));
    assert.equal(popup.el('trackArtist').textContent, artist, JSON.stringify(record));
  }
});

test('show name, bitrate, online dot and live badge', async (t) => {
  const popup = await openPopup(t);
  const cases = [
    { record: song(), show: [true, ''], extra: '128 kbps', online: true, badge: true },
    { record: song({ showName: 'Powerplay', bitrate: '' }), show: [false, 'Powerplay'], extra: '', online: true, badge: true },
    { record: song({ bitrate: 128 }), show: [true, ''], extra: '128 kbps', online: true, badge: true },
    { record: song({ bitrate: undefined }), show: [true, ''], extra: '', online: true, badge: true },
    { record: song({ online: false }), show: [true, ''], extra: '128 kbps', online: false, badge: false },
    { record: song({ online: 1 }), show: [true, ''], extra: '128 kbps', online: false, badge: false },
    { record: song({ title: '', displayLine: '' }), show: [true, ''], extra: '128 kbps', online: true, badge: false },
    { record: song({ title: '' }), show: [true, ''], extra: '128 kbps', online: true, badge: true },
    { record: null, show: [true, ''], extra: '', online: false, badge: false },
  ];
  for (const { record, show, extra, online, badge } of cases) {
    await popup.render(record);
    const label = JSON.stringify(record);
    assert.deepEqual([popup.el('showName').hidden, popup.el('showName').textContent], show, label);
    assert.equal(popup.el('metaExtra').textContent, extra, label);
    assert.equal(popup.el('statusDot').classList.contains('status-dot--online'), online, label);
    assert.equal(popup.el('liveBadge').hidden, !badge, label);
  }
  assert.equal(popup.el('metaExtra').textContent.includes('12'), false, 'the listener count is never shown');
});

// Each poll renders its record again, mostly unchanged but for the time it was made.
test('a record that repeats what is on screen writes nothing to the page', async (t) => {
  const records = [
    ['short title with show and cover', song({ showName: 'Nocna zmiana', coverUrl: COVER })],
    ['long scrolling title', song({ title: 'C'.repeat(60) })],
    ['offline, no bitrate', song({ online: false, bitrate: '' })],
  ];
  for (const [name, record] of records) {
    await t.test(name, async (t) => {
      const popup = await openPopup(t);
      await popup.render(record);
      await popup.advance(1000);
      const seen = [];
      const observer = new popup.window.MutationObserver((found) => seen.push(...found));
      observer.observe(popup.document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      await popup.render({ ...record, updatedAt: '2024-01-01T00:00:15.000Z' });
      await popup.advance(1000);
      const changes = [...seen, ...observer.takeRecords()].map((m) => `${m.type} ${m.target.id || m.target.nodeName} ${m.attributeName || ''}`);
      observer.disconnect();
      assert.deepEqual(changes, []);
    });
  }
});

test('a record without a cover shows the logo as fallback, and rendering it again does not fade', async (t) => {
  const popup = await openPopup(t);
  const cover = popup.el('cover');
  for (let round = 0; round < 2; round += 1) {
    await popup.render(song());
    assert.equal(cover.src, LOGO_URL);
    assert.ok(cover.classList.contains('cover--fallback'));
    assert.equal(cover.classList.contains('cover--faded'), false, `render ${round + 1}`);
    await popup.advance(100);
    assert.equal(cover.src, LOGO_URL);
  }
});

test('a new cover fades, swaps after 40 ms and ends the fade on load or after 600 ms', async (t) => {
  for (const ending of ['load', 'timeout']) {
    await t.test(ending, async (t) => {
      const popup = await openPopup(t);
      const cover = popup.el('cover');
      await popup.render(song({ coverUrl: COVER }));
      assert.ok(cover.classList.contains('cover--faded'));
      assert.equal(cover.classList.contains('cover--fallback'), false);
      await popup.advance(39, 13);
      assert.equal(cover.src, LOGO_URL, 'not swapped before 40 ms');
      await popup.advance(1, 1);
      assert.equal(cover.src, COVER);
      if (ending === 'load') {
        cover.dispatchEvent(new popup.window.Event('load'));
        assert.equal(cover.classList.contains('cover--faded'), false);
      } else {
        await popup.advance(599, 1);
        assert.ok(cover.classList.contains('cover--faded'));
        await popup.advance(1, 1);
        assert.equal(cover.classList.contains('cover--faded'), false);
      }
      // The same cover again neither fades nor reloads.
      await popup.render(song({ coverUrl: COVER, bitrate: '192' }));
      assert.equal(cover.classList.contains('cover--faded'), false);
    });
  }
});

// A broken cover is asked for again only when the address changes: every poll renders the
// record again, and each retry would fetch the same broken answer.
test('a broken cover gives way to the logo and is fetched again only for a new address', async (t) => {
  const OTHER = 'https://cdn.example.test/covers/other.jpg';
  const cases = [
    { name: 'the same record, poll after poll', then: [COVER, COVER, COVER], src: LOGO_URL, fetched: [] },
    { name: 'another cover', then: [OTHER], src: OTHER, fetched: [OTHER] },
    { name: 'another cover, then the broken one again', then: [OTHER, COVER], src: COVER, fetched: [OTHER, COVER] },
    { name: 'no cover, then the broken one again', then: ['', COVER], src: COVER, fetched: [COVER] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const popup = await openPopup(t);
      const cover = popup.el('cover');
      await popup.render(song({ coverUrl: COVER }));
      await popup.advance(40, 10);
      assert.equal(cover.src, COVER);
      cover.dispatchEvent(new popup.window.Event('error'));
      assert.equal(cover.src, LOGO_URL);
      assert.equal(cover.classList.contains('cover--fallback'), false, 'the class stays as the render set it');
      cover.dispatchEvent(new popup.window.Event('load'));

      const writes = [];
      const observer = new popup.window.MutationObserver((found) => writes.push(...found.map((m) => m.target.src)));
      observer.observe(cover, { attributes: true, attributeFilter: ['src'] });
      // A failing logo is not asked again and again.
      cover.dispatchEvent(new popup.window.Event('error'));
      for (const coverUrl of c.then) {
        await popup.render(song({ coverUrl }));
        await popup.advance(700, 10);
        assert.equal(cover.classList.contains('cover--faded'), false, `${coverUrl || 'logo'}: no fade left`);
      }
      await popup.settle();
      writes.push(...observer.takeRecords().map((m) => m.target.src));
      observer.disconnect();
      assert.equal(cover.src, c.src);
      assert.deepEqual(writes, c.fetched);
      assert.equal(popup.errors().length, 0, 'nothing is logged for a broken cover');
    });
  }
});

test('covers that change faster than the swap end on the last record', async (t) => {
  const other = 'https://cdn.example.test/covers/other.jpg';
  const popup = await openPopup(t);
  const cover = popup.el('cover');

  await popup.render(song({ coverUrl: COVER }));
  await popup.render(song({ coverUrl: other }));
  await popup.advance(100, 10);
  assert.equal(cover.src, other);

  cover.dispatchEvent(new popup.window.Event('load'));
  await popup.render(song({ coverUrl: COVER }));
  await popup.render(song({ coverUrl: other }));
  await popup.advance(700, 10);
  assert.equal(cover.src, other);
  assert.equal(cover.classList.contains('cover--faded'), false);
});

test('the optional backdrop follows real covers and keeps its last picture for the logo', async (t) => {
  const html = readSource('index.html').replace('<main class="popup">', '<div id="backdrop"></div><main class="popup">');
  const popup = await openPopup(t, { html });
  const backdrop = popup.el('backdrop');
  const quoted = 'https://cdn.example.test/a"b.jpg';
  await popup.render(song({ coverUrl: quoted }));
  assert.equal(backdrop.style.backgroundImage, 'url("https://cdn.example.test/a%22b.jpg")');
  assert.ok(backdrop.classList.contains('is-visible'));
  await popup.render(song({ coverUrl: '' }));
  assert.equal(backdrop.classList.contains('is-visible'), false);
  assert.equal(backdrop.style.backgroundImage, 'url("https://cdn.example.test/a%22b.jpg")');
});

test('start-up applies the configuration and renders the stored record before the player state', async (t) => {
  const cases = [
    {
      name: 'full configuration',
      config: { appName: 'Radio Test', fallbackCover: './assets/other.png', streamUrl: 'https://s.test:11608/stream', platform: 'win32' },
      platform: 'win32',
      station: 'Radio Test',
      logo: 'http://localhost/assets/other.png',
    },
    {
      name: 'empty values fall back',
      config: { appName: '', fallbackCover: '', streamUrl: 'https://s.test:11608/stream', platform: '' },
      platform: null,
      station: 'Radio Velkaroth',
      logo: LOGO_URL,
    },
    {
      name: 'failed get_config',
      config: () => {
        throw 'no config';
      },
      platform: null,
      station: 'Radio Velkaroth',
      logo: LOGO_URL,
    },
  ];
  for (const { name, config, platform, station, logo } of cases) {
    await t.test(name, async (t) => {
      const popup = await openPopup(t, { config, metadata: song({ coverUrl: '' }) });
      assert.equal(popup.document.documentElement.getAttribute('data-platform'), platform);
      assert.equal(popup.el('stationName').textContent, station);
      assert.equal(popup.titleSpans()[0].textContent, 'Aces High');
      await popup.advance(100, 10);
      assert.equal(popup.el('cover').src, logo);
      assert.ok(popup.el('playIcon').querySelector('svg'), 'the stopped state came after the render');
    });
  }
});

test('every record reaches the metadata listeners after the lines are filled', async (t) => {
  const popup = await openPopup(t);
  const seen = [];
  popup.player.onMetadata((record) => {
    seen.push({ record, title: popup.titleSpans()[0].textContent, player: popup.player.getMetadata() });
  });
  const record = song({ title: 'Fear of the Dark' });
  await popup.render(record);
  assert.deepEqual(seen, [{ record, title: 'Fear of the Dark', player: record }]);
});

test('the page markup holds no inline script, style element or style attribute', () => {
  const html = readSource('index.html');
  assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/i);
  assert.doesNotMatch(html, /<style[\s>]/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handlers');
  assert.doesNotMatch(html, /<a[\s>]/i, 'no links');
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(scripts, ['./bridge.js', './metadata.js', './renderer.js', './features.js']);
});
