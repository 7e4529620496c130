'use strict';
// The toast's and the hover card's looks in headless Chromium: one dark look in
// both colour schemes, the small centred logo, two-line clamps, capitals.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchChromium, startStaticServer, ensureArtifactsDir } = require('./helpers/chromium');

const LONG_LINE = 'Behemoth - Ora Pro Nobis Lucifer (Live at the Polish Metal Festival in Warsaw, Remastered Edition 2024)';
const LONG_WORD = 'Supercalifragilisticexpialidociouslyunbreakablewordwithoutanyspacesatall';

const PAGES = {
  toast: {
    file: '/notification.html',
    width: 310,
    height: 86,
    fontSize: '13px',
    card: '.notification-card',
    body: '.notification-body',
    cover: '#notifCover',
    track: '#notifTrack',
    station: '.notification-station',
    dot: '#notifDot',
    logoMax: 36,
    coverSize: 52,
    trackMax: 32,
    shadow: {
      win32: 'rgba(0, 0, 0, 0.48) 0px 14px 32px 0px',
      plain: 'rgba(0, 0, 0, 0.38) 0px 12px 28px 0px',
    },
  },
  hover: {
    file: '/hover.html',
    width: 326,
    height: 112,
    fontSize: '14px',
    card: '.hover-card',
    body: '.hover-card',
    cover: '#hoverCover',
    track: '#hoverTrack',
    station: '.hover-station',
    dot: '#hoverDot',
    logoMax: 52,
    coverSize: 78,
    trackMax: 38,
    shadow: {
      win32: 'rgba(0, 0, 0, 0.46) 0px 18px 40px 0px',
      plain: 'rgba(0, 0, 0, 0.34) 0px 16px 34px 0px',
    },
  },
};

const BACKGROUND = { win32: 'rgb(17, 18, 20)', plain: 'rgb(18, 19, 23)' };
const BORDER = { win32: 'rgba(255, 255, 255, 0.09)', plain: 'rgba(255, 255, 255, 0.1)' };

// Runs in the page before its scripts: a host page API that answers the
// configuration and lets the test send metadata:update.
function fakeHostScript({ platform, record }) {
  const handlers = [];
  window.__RV_TEST_EMIT__ = (payload) => handlers.forEach((h) => h({ event: 'metadata:update', payload }));
  window.__RV_HOST__ = {
    core: {
      invoke(cmd) {
        if (cmd === 'get_config') {
          return Promise.resolve({ appName: 'Radio Velkaroth', fallbackCover: './assets/radio-velkaroth-logo.png', streamUrl: 'https://127.0.0.1:9/stream', platform });
        }
        if (cmd === 'get_metadata') return Promise.resolve(record);
        return Promise.resolve(null);
      },
    },
    event: {
      listen(event, handler) {
        if (event === 'metadata:update') handlers.push(handler);
        return Promise.resolve(() => {});
      },
    },
    http: { fetch: () => Promise.reject(new Error('no network here')) },
  };
}

let browser;
let server;

test.before(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

async function openCard(kind, { colorScheme = 'dark', platform = 'win32', record = null } = {}) {
  const spec = PAGES[kind];
  const page = await browser.newPage({ width: spec.width, height: spec.height, colorScheme });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    // Chromium asks every page for a favicon; the program serves none.
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) problems.push(message.text());
  });
  await page.addInitScript(fakeHostScript, { platform, record });
  await page.goto(server.url(spec.file));
  if (platform) await page.waitForSelector(`html[data-platform="${platform}"]`);
  // Give the stored record its turn, then let every picture finish.
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  return { page, spec, problems };
}

async function emit(page, record) {
  await page.evaluate((payload) => window.__RV_TEST_EMIT__(payload), record);
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  // The hover dot eases its colour; measure where it ends, not on the way.
  await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
}

function screenshot(page, name) {
  return page.screenshot({ path: path.join(ensureArtifactsDir(), `${name}.png`) });
}

function looks(page, spec) {
  return page.evaluate(({ card }) => {
    const style = getComputedStyle(document.querySelector(card));
    const rect = document.querySelector(card).getBoundingClientRect();
    const body = getComputedStyle(document.body);
    return {
      background: style.backgroundColor,
      gradient: style.backgroundImage.startsWith('linear-gradient(145deg'),
      border: `${style.borderTopWidth} ${style.borderTopStyle} ${style.borderTopColor}`,
      radius: style.borderTopLeftRadius,
      shadow: style.boxShadow,
      size: [rect.width, rect.height],
      bodyBackground: body.backgroundColor,
      color: body.color,
      fontSize: body.fontSize,
      overflow: body.overflow,
    };
  }, spec);
}

for (const kind of Object.keys(PAGES)) {
  test(`${kind}: one dark look in both colour schemes`, async () => {
    const seen = {};
    for (const colorScheme of ['light', 'dark']) {
      for (const platform of ['win32', '']) {
        const { page, spec, problems } = await openCard(kind, { colorScheme, platform, record: { displayLine: 'Kat - Bastard', online: true } });
        const key = platform ? 'win32' : 'plain';
        seen[`${colorScheme}/${key}`] = await looks(page, spec);
        assert.deepEqual(seen[`${colorScheme}/${key}`], {
          background: BACKGROUND[key],
          gradient: true,
          border: `1px solid ${BORDER[key]}`,
          radius: '8px',
          shadow: spec.shadow[key],
          size: [spec.width, spec.height],
          bodyBackground: 'rgba(0, 0, 0, 0)',
          color: 'rgb(247, 242, 234)',
          fontSize: spec.fontSize,
          overflow: 'hidden',
        }, `${colorScheme} ${key}`);
        await screenshot(page, `${kind}-${colorScheme}-${key || 'plain'}`);
        assert.deepEqual(problems, []);
        await page.close();
      }
    }
  });

  test(`${kind}: the fallback logo is small, whole, centred and faded; a cover fills its box`, async () => {
    const { page, spec } = await openCard(kind, { record: { displayLine: 'Kat - Bastard' } });
    const measure = () =>
      page.evaluate(({ cover, body }) => {
        const img = document.querySelector(cover);
        const cell = document.querySelector(body);
        const style = getComputedStyle(img);
        const cellStyle = getComputedStyle(cell);
        const r = img.getBoundingClientRect();
        const c = cell.getBoundingClientRect();
        const padLeft = parseFloat(cellStyle.paddingLeft) + parseFloat(cellStyle.borderLeftWidth);
        const padTop = parseFloat(cellStyle.paddingTop) + parseFloat(cellStyle.borderTopWidth);
        const padBottom = parseFloat(cellStyle.paddingBottom) + parseFloat(cellStyle.borderBottomWidth);
        const column = parseFloat(cellStyle.gridTemplateColumns);
        return {
          loaded: img.naturalWidth,
          size: [r.width, r.height],
          // Offset of the image's centre from the centre of its grid cell.
          offset: [
            Math.round(r.left + r.width / 2 - (c.left + padLeft + column / 2)),
            Math.round(r.top + r.height / 2 - (c.top + padTop + (c.height - padTop - padBottom) / 2)),
          ],
          fit: style.objectFit,
          opacity: style.opacity,
        };
      }, spec);
    const logo = await measure();
    assert.ok(logo.loaded > spec.logoMax, 'the logo itself is larger than its box');
    assert.deepEqual(logo, { loaded: logo.loaded, size: [spec.logoMax, spec.logoMax], offset: [0, 0], fit: 'contain', opacity: '0.85' });
    await screenshot(page, `${kind}-fallback-logo`);

    await emit(page, { displayLine: 'Kat - Bastard', coverUrl: server.url('/assets/radio-velkaroth-logo.png?as-cover') });
    const cover = await measure();
    assert.deepEqual(
      { size: cover.size, fit: cover.fit, opacity: cover.opacity },
      { size: [spec.coverSize, spec.coverSize], fit: 'cover', opacity: '1' },
    );
    await page.close();
  });

  test(`${kind}: long lines stop after two lines, long words break, the station row is in capitals`, async () => {
    const { page, spec } = await openCard(kind, { record: { displayLine: LONG_LINE, online: true } });
    const measure = () =>
      page.evaluate(async ({ track, station, dot }) => {
        // The dot's colour fades in: read it once its transition has ended.
        await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
        const line = document.querySelector(track);
        const style = getComputedStyle(line);
        return {
          height: line.getBoundingClientRect().height,
          lineHeight: parseFloat(style.lineHeight),
          clipped: line.scrollHeight > line.clientHeight,
          overflowsSideways: line.scrollWidth > line.clientWidth,
          clamp: style.webkitLineClamp,
          station: document.querySelector(station).innerText.trim(),
          dot: getComputedStyle(document.querySelector(dot)).backgroundColor,
        };
      }, spec);
    const long = await measure();
    assert.ok(long.clipped, 'the long line is cut');
    assert.ok(long.height <= spec.trackMax, `height ${long.height} within ${spec.trackMax}`);
    // Two lines, or the height limit where it cuts the second line's descent.
    const twoLines = Math.min(spec.trackMax, 2 * long.lineHeight);
    assert.ok(Math.abs(long.height - twoLines) < 1, `two lines: ${long.height} vs ${twoLines}`);
    assert.equal(long.clamp, '2');
    assert.equal(long.station, 'RADIO VELKAROTH');
    assert.equal(long.dot, 'rgb(36, 209, 138)');
    await screenshot(page, `${kind}-long-line`);

    await emit(page, { displayLine: LONG_WORD });
    const word = await measure();
    assert.equal(word.overflowsSideways, false, 'a word longer than the column breaks');
    assert.equal(word.dot, 'rgb(138, 144, 156)');

    await emit(page, { displayLine: 'Kat' });
    const short = await measure();
    assert.ok(Math.abs(short.height - short.lineHeight) < 1.5, 'a short line takes one line');
    await page.close();
  });
}

test('toast: the header is a centred strip in capitals', async () => {
  const { page } = await openCard('toast');
  const header = await page.evaluate(() => {
    const el = document.querySelector('.notification-header');
    const style = getComputedStyle(el);
    return [el.innerText, el.textContent, style.backgroundColor, style.color, style.textAlign, style.fontSize, style.fontWeight];
  });
  assert.deepEqual(header, ['TERAZ GRA', 'Teraz gra', 'rgb(196, 30, 58)', 'rgb(255, 255, 255)', 'center', '10px', '800']);
  await page.close();
});

test('hover: the show line is one line with an ellipsis, and gone when empty', async () => {
  const { page } = await openCard('hover', { record: { displayLine: 'Kat - Bastard', showName: 'Nocna zmiana z najdłuższą nazwą audycji w historii stacji' } });
  const measure = () =>
    page.evaluate(() => {
      const el = document.querySelector('#hoverShow');
      const style = getComputedStyle(el);
      return {
        display: style.display,
        oneLine: Math.abs(el.getBoundingClientRect().height - parseFloat(style.lineHeight)) < 1.5,
        cut: el.scrollWidth > el.clientWidth,
        ellipsis: style.textOverflow,
        color: style.color,
      };
    });
  assert.deepEqual(await measure(), { display: 'block', oneLine: true, cut: true, ellipsis: 'ellipsis', color: 'rgb(216, 82, 94)' });
  await screenshot(page, 'hover-show-line');
  await emit(page, { displayLine: 'Kat - Bastard', showName: '' });
  assert.equal((await measure()).display, 'none');
  await page.close();
});
