'use strict';
// The toast page, and what it shares with the hover card: start-up, rendering,
// cover loading and cover errors. Hover-only behaviour is in hover.test.js.

const test = require('node:test');
const assert = require('node:assert/strict');
const { defer, flush, readSource } = require('./helpers/load-script');
const { CARDS, CONFIG, RENDER_CASES, loadCard } = require('./helpers/extras-cards');

for (const kind of Object.keys(CARDS)) {
  test(`${kind}: each record renders its line, dot and cover`, async () => {
    const card = await loadCard(kind);
    for (const [name, record, line, online, cover, fallback] of RENDER_CASES) {
      await card.update(record);
      assert.deepEqual(card.state(), [line, online, card.resolve(cover), fallback], name);
    }
  });

  test(`${kind}: start-up`, async (t) => {
    await t.test('before any record: the initial card', async () => {
      const card = await loadCard(kind);
      assert.deepEqual(card.state(), ['Radio Velkaroth', false, card.resolve('./assets/radio-velkaroth-logo.png'), false]);
      assert.equal(card.page.document.documentElement.getAttribute('data-platform'), 'win32');
    });

    await t.test('the stored record is rendered once, then every update', async () => {
      const card = await loadCard(kind, { stored: { displayLine: 'Kat - Bastard', online: true } });
      assert.deepEqual(card.state().slice(0, 2), ['Kat - Bastard', true]);
      assert.equal(card.host.invoked('get_metadata').length, 1);
      await card.update({ displayLine: 'Vader - Helleluyah' });
      assert.deepEqual(card.state().slice(0, 2), ['Vader - Helleluyah', false]);
    });

    const configs = [
      ['own fallback cover', { ...CONFIG, fallbackCover: './assets/other.png' }, './assets/other.png', 'win32'],
      ['empty values keep the built-in ones', { ...CONFIG, fallbackCover: '', platform: '' }, './assets/radio-velkaroth-logo.png', null],
      ['values that are not text', { ...CONFIG, fallbackCover: 5, platform: ['x'] }, './assets/radio-velkaroth-logo.png', null],
    ];
    for (const [name, config, logo, platform] of configs) {
      await t.test(name, async () => {
        const card = await loadCard(kind, { config });
        await card.update({ title: 'Bastard' });
        assert.equal(card.cover.src, card.resolve(logo));
        assert.equal(card.page.document.documentElement.getAttribute('data-platform'), platform);
      });
    }

    await t.test('without the configuration the card stays as it was and ignores updates', async () => {
      const card = await loadCard(kind, { config: new Error('no config') });
      assert.deepEqual(card.host.listens, []);
      assert.equal(card.host.emit('metadata:update', { displayLine: 'X' }), 0);
      card.card.click();
      await flush();
      assert.deepEqual(card.host.invokes.map((i) => i.cmd), ['get_config']);
      assert.deepEqual(card.state(), ['Radio Velkaroth', false, card.resolve('./assets/radio-velkaroth-logo.png'), false]);
      assert.equal(card.page.document.documentElement.hasAttribute('data-platform'), false);
    });
  });

  test(`${kind}: the cover address is set only when it changes`, async () => {
    const card = await loadCard(kind);
    const loads = card.watchCoverLoads();
    const records = [
      { title: 'A' },
      { title: 'A', online: true },
      { title: 'B', coverUrl: 'https://covers.example/b.jpg' },
      { title: 'B', coverUrl: 'https://covers.example/b.jpg', online: true },
      { title: 'C', coverUrl: '' },
      { title: 'C' },
    ];
    for (const record of records) await card.update(record);
    // The logo was already shown at the start, so only the change to the cover and back loads.
    assert.deepEqual(await loads(), ['https://covers.example/b.jpg', './assets/radio-velkaroth-logo.png']);
  });

  test(`${kind}: a record that repeats the song writes nothing to the page`, async () => {
    const card = await loadCard(kind);
    const record = { displayLine: 'Kat - Bastard', showName: 'Nocna zmiana', online: true, coverUrl: 'https://covers.example/k.jpg' };
    await card.update(record);
    const seen = [];
    const observer = new card.page.window.MutationObserver((found) => seen.push(...found));
    observer.observe(card.page.document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    await card.update({ ...record, updatedAt: 'later' });
    const changes = [...seen, ...observer.takeRecords()].map((m) => `${m.type} ${m.target.id || m.target.nodeName} ${m.attributeName || ''}`);
    observer.disconnect();
    assert.deepEqual(changes, []);
  });

  test(`${kind}: a cover that fails gives way to the logo and is fetched again only for a new address`, async (t) => {
    const broken = 'https://covers.example/broken.jpg';
    const other = 'https://covers.example/other.jpg';
    const cases = [
      { name: 'the same cover, update after update', then: [broken, broken, broken], loads: [] },
      { name: 'another cover', then: [other], loads: [other] },
      { name: 'another cover, then the broken one again', then: [other, broken], loads: [other, broken] },
      { name: 'no cover, then the broken one again', then: ['', broken], loads: [broken] },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const card = await loadCard(kind);
        await card.update({ title: 'A', coverUrl: broken });
        card.cover.dispatchEvent(new card.page.window.Event('error'));
        assert.equal(card.cover.src, card.resolve('./assets/radio-velkaroth-logo.png'));
        assert.equal(card.cover.classList.contains(card.ids.fallback), false, 'the record does name a cover');

        const loads = card.watchCoverLoads();
        // An error of the logo itself does not loop.
        card.cover.dispatchEvent(new card.page.window.Event('error'));
        for (const coverUrl of c.then) await card.update({ title: 'A', coverUrl });
        assert.deepEqual(await loads(), c.loads);
      });
    }
  });
}

test('toast: a click anywhere on the card opens the popup', async (t) => {
  await t.test('click on the track line', async () => {
    const card = await loadCard('toast');
    card.host.handle('show_popup', () => Promise.reject('no window'));
    card.page.document.getElementById('notifTrack').click();
    await flush();
    assert.equal(card.host.invoked('show_popup').length, 1);
    assert.deepEqual(card.page.errors(), [], 'a failed show_popup is not reported');
  });

  await t.test('a click before the configuration has arrived does nothing', async () => {
    const config = defer();
    const card = await loadCard('toast', { config: config.promise });
    card.card.click();
    await flush();
    assert.equal(card.host.invoked('show_popup').length, 0);
    config.resolve(CONFIG);
    await flush();
    card.card.click();
    await flush();
    assert.equal(card.host.invoked('show_popup').length, 1);
  });
});

test('the card pages hold their structure and nothing the page policy forbids', async (t) => {
  const pages = [
    ['notification.html', 'Radio Velkaroth - teraz gra', ['./bridge.js', './notification.js'], './notification.css'],
    ['hover.html', 'Radio Velkaroth', ['./bridge.js', './hover.js'], './hover.css'],
  ];
  const { JSDOM } = require('jsdom');
  for (const [file, title, scripts, sheet] of pages) {
    await t.test(file, () => {
      const { document } = new JSDOM(readSource(file)).window;
      assert.equal(document.documentElement.lang, 'pl');
      assert.equal(document.characterSet, 'UTF-8');
      assert.equal(document.querySelector('meta[name="viewport"]').content, 'width=device-width, initial-scale=1.0');
      assert.equal(document.title, title);
      assert.deepEqual([...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')), [sheet]);
      assert.deepEqual([...document.scripts].map((s) => s.getAttribute('src')), scripts);
      assert.equal(document.body.lastElementChild.getAttribute('src'), scripts[scripts.length - 1], 'scripts end the body');
      assert.equal(document.querySelectorAll('style, [style]').length, 0);
      const handlers = [...document.querySelectorAll('*')].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith('on')));
      assert.deepEqual(handlers, []);
      const img = document.querySelector('img');
      assert.equal(img.getAttribute('src'), './assets/radio-velkaroth-logo.png');
      assert.equal(img.getAttribute('alt'), '');
      assert.equal(document.querySelector('section').getAttribute('aria-live'), 'polite');
      assert.equal(document.querySelector('[aria-hidden="true"]').nextElementSibling.textContent, 'Radio Velkaroth');
      assert.equal(document.querySelector('h1').textContent, 'Radio Velkaroth');
    });
  }
  await t.test('the toast header', () => {
    const { document } = new JSDOM(readSource('notification.html')).window;
    assert.equal(document.querySelector('main.notification-card > .notification-header').textContent, 'Teraz gra');
  });
});
