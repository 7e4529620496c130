'use strict';
// The popup's look in headless Chromium: the Windows surface in both schemes, reduced motion,
// state looks, and the 340 × 410 window holding every section without scroll bars.
// Screenshots of both schemes go to build/test-artifacts/.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchChromium, startStaticServer, ensureArtifactsDir } = require('./helpers/chromium');

const ACCENT = 'rgb(196, 30, 58)';
const TRANSPARENT = 'rgba(0, 0, 0, 0)';
const SECTIONS = ['.now', '.controls', '.recent', '.actions', '.footer-link'];

const CONFIG = {
  appName: 'Radio Velkaroth',
  fallbackCover: './assets/radio-velkaroth-logo.png',
  streamUrl: 'https://stream.radiovelkaroth.pl:11608/stream',
  platform: 'win32',
};

const NOW = Math.floor(Date.UTC(2024, 4, 17, 12, 30) / 1000);
const ROUTES = [
  [
    '/stats',
    JSON.stringify({ songtitle: 'Iron Maiden - The Trooper', bitrate: '128', currentlisteners: 42, streamstatus: 1 }),
  ],
  [
    '/played',
    JSON.stringify([
      { title: 'Iron Maiden - The Trooper', playedat: NOW },
      { title: 'Metallica - Fade to Black', playedat: NOW - 300 },
      { title: 'Judas Priest - Painkiller', playedat: NOW - 700 },
      { title: 'Dio - Holy Diver', playedat: NOW - 1000 },
      { title: 'Black Sabbath - Paranoid', playedat: NOW - 1300 },
    ]),
  ],
];

// Stands in for the host's page API, injected before the page's scripts like the real one.
function fakeHost({ config, holdConfig, routes }) {
  const listeners = {};
  window.__rvViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__rvViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  // Answers come in a later task, as they do over the real command channel.
  const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 0));
  const respond = (body) => ({ ok: true, status: 200, text: async () => body, json: async () => JSON.parse(body) });
  window.__RV_HOST__ = {
    core: {
      invoke(cmd) {
        if (cmd === 'get_config') return holdConfig ? new Promise(() => {}) : later(config);
        return later(null);
      },
    },
    event: {
      listen(event, handler) {
        (listeners[event] = listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    http: {
      fetch(url) {
        const hit = routes.find(([part]) => String(url).includes(part));
        return hit ? later(respond(hit[1])) : later(null).then(() => Promise.reject(new Error('offline')));
      },
    },
  };
  window.__rvEmit = (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload }));
}

let browser;
let server;

before(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPopup({ colorScheme = 'light', reducedMotion = 'no-preference', holdConfig = false, config = CONFIG } = {}) {
  const page = await browser.newPage({
    colorScheme,
    reducedMotion,
    initScript: fakeHost,
    initArg: { config, holdConfig, routes: ROUTES },
  });
  await page.goto(server.url('/index.html'));
  if (!holdConfig && config.platform) {
    await page.waitForFunction((p) => document.documentElement.dataset.platform === p, config.platform);
  }
  return page;
}

const computed = (page, selector, properties) =>
  page.$eval(
    selector,
    (el, props) => {
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    },
    properties,
  );

async function waitForContent(page) {
  await page.waitForFunction(() => document.querySelectorAll('#historyList time').length >= 4);
  await page.waitForFunction(() => document.querySelector('#trackLine').textContent.includes('Trooper'));
  // Let the cover fade and the font settle before pictures are taken.
  await page.waitForFunction(() => !document.getElementById('cover').classList.contains('cover--faded'));
  await page.evaluate(() => document.fonts.ready);
}

test('the Windows surface in both schemes; the accent stays the same', async (t) => {
  const cases = [
    { colorScheme: 'dark', background: 'rgb(32, 32, 32)', border: 'rgba(255, 255, 255, 0.1)', text: 'rgba(255, 255, 255, 0.92)' },
    { colorScheme: 'light', background: 'rgb(243, 243, 243)', border: 'rgba(0, 0, 0, 0.12)', text: 'rgba(0, 0, 0, 0.88)' },
  ];
  const artifacts = ensureArtifactsDir();
  for (const { colorScheme, background, border, text } of cases) {
    await t.test(colorScheme, async () => {
      const page = await openPopup({ colorScheme });
      try {
        assert.deepEqual(await computed(page, 'body', ['background-color', 'border-top-width', 'border-left-style', 'border-bottom-color', 'color']), {
          'background-color': background,
          'border-top-width': '1px',
          'border-left-style': 'solid',
          'border-bottom-color': border,
          color: text,
        });
        assert.equal((await computed(page, '#playButton', ['background-color']))['background-color'], ACCENT);
        await waitForContent(page);
        await page.screenshot({ path: path.join(artifacts, `popup-${colorScheme}.png`) });
        assert.deepEqual(await page.evaluate(() => window.__rvViolations), [], 'the page keeps to its content security policy');
      } finally {
        await page.close();
      }
    });
  }
});

test('without the Windows platform value the body has no surface of its own', async (t) => {
  const cases = [
    { name: 'before start-up set the attribute', holdConfig: true, config: CONFIG, colorScheme: 'light' },
    { name: 'before start-up set the attribute, dark', holdConfig: true, config: CONFIG, colorScheme: 'dark' },
    { name: 'another platform value', holdConfig: false, config: { ...CONFIG, platform: 'linux' }, colorScheme: 'dark' },
  ];
  for (const { name, holdConfig, config, colorScheme } of cases) {
    await t.test(name, async () => {
      const page = await openPopup({ holdConfig, config, colorScheme });
      try {
        assert.deepEqual(await computed(page, 'body', ['background-color', 'background-image', 'border-top-width']), {
          'background-color': TRANSPARENT,
          'background-image': 'none',
          'border-top-width': '0px',
        });
      } finally {
        await page.close();
      }
    });
  }
});

test('reduced motion switches every animation and transition off', async (t) => {
  const probe = async (page) => {
    await page.evaluate(() => {
      document.body.classList.add('is-playing');
      document.getElementById('liveBadge').hidden = false;
      document.getElementById('trackLine').classList.add('is-long');
    });
    return {
      eq: (await computed(page, '.eq i:nth-child(2)', ['animation-name']))['animation-name'],
      title: (await computed(page, '.track-inner', ['animation-name']))['animation-name'],
      cover: (await computed(page, '#cover', ['transition-duration']))['transition-duration'],
      play: (await computed(page, '#playButton', ['transition-duration']))['transition-duration'],
      action: (await computed(page, '#sleepButton', ['transition-duration']))['transition-duration'],
    };
  };
  const cases = [
    { reducedMotion: 'no-preference', expected: { eq: 'eq-bar', title: 'track-marquee', cover: '0.2s', play: '0.14s, 0.14s', action: '0.14s' } },
    { reducedMotion: 'reduce', expected: { eq: 'none', title: 'none', cover: '0s', play: '0s', action: '0s' } },
  ];
  for (const { reducedMotion, expected } of cases) {
    await t.test(reducedMotion, async () => {
      const page = await openPopup({ reducedMotion });
      try {
        assert.deepEqual(await probe(page), expected);
      } finally {
        await page.close();
      }
    });
  }
});

test('the equaliser bars move while playing, stepped by the page, and stand at rest when stopped or under reduced motion', async () => {
  const page = await openPopup();
  try {
    await waitForContent(page);
    const bars = () => page.$$eval('.eq i', (els) => els.map((el) => getComputedStyle(el).transform));
    const RESTING = ['matrix(1, 0, 0, 0.45, 0, 0)', 'matrix(1, 0, 0, 0.75, 0, 0)', 'matrix(1, 0, 0, 0.55, 0, 0)'];
    assert.deepEqual(await bars(), RESTING, 'standing at 45 %, 75 % and 55 % of the height');

    const standStill = async (why) => {
      assert.deepEqual(await bars(), RESTING, why);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.deepEqual(await bars(), RESTING, `${why}, and they stay there`);
    };
    const move = async (why) => {
      const first = await bars();
      await page.waitForFunction(
        (before) => [...document.querySelectorAll('.eq i')].some((el, i) => getComputedStyle(el).transform !== before[i]),
        first,
      );
      const scales = (await bars()).map((m) => Number(m.split(',')[3]));
      for (const scale of scales) assert.ok(scale >= 0.25 && scale <= 1, `${why}: between 25 % and 100 % (${scale})`);
      assert.deepEqual(
        await page.$$eval('.eq i', (els) =>
          els.map((el) => el.getAnimations().map((a) => `${a.animationName} ${a.playState} ${a.timeline ? 'on' : 'off'} the timeline`)),
        ),
        [['eq-bar paused off the timeline'], ['eq-bar paused off the timeline'], ['eq-bar paused off the timeline']],
        `${why}: the engine neither runs them nor refreshes the display for them on every frame`,
      );
    };

    await page.evaluate(() => document.body.classList.add('is-playing'));
    await move('playing');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await standStill('reduced motion while playing');
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await move('full motion again');

    await page.evaluate(() => document.body.classList.remove('is-playing'));
    await standStill('stopped');
  } finally {
    await page.close();
  }
});

const LONG_RECORD = {
  artist: 'Blind Guardian',
  title: 'And Then There Was Silence (Live in the Twilight Hall, Remastered Edition)',
  raw: 'Blind Guardian - And Then There Was Silence (Live in the Twilight Hall, Remastered Edition)',
  displayLine: 'And Then There Was Silence (Live in the Twilight Hall, Remastered Edition) - Blind Guardian',
  showName: 'Powerplay z bardzo długą nazwą audycji wieczornej',
  coverUrl: '',
  bitrate: '320',
  listeners: 7,
  online: true,
  updatedAt: '2024-05-17T12:30:00.000Z',
};

test('at 340 × 410 every section shows, with no scroll bars', async (t) => {
  for (const name of ['first record', 'long title and show name while playing']) {
    await t.test(name, async () => {
      const page = await openPopup({ colorScheme: 'dark' });
      try {
        await waitForContent(page);
        if (name !== 'first record') {
          await page.evaluate((record) => {
            document.body.classList.add('is-playing');
            window.__rvEmit('metadata:update', record);
          }, LONG_RECORD);
          await page.waitForFunction(() => document.getElementById('trackLine').classList.contains('is-long'));
          await page.screenshot({ path: path.join(ensureArtifactsDir(), 'popup-long-title-dark.png') });
        }
        await checkLayout(page);
      } finally {
        await page.close();
      }
    });
  }
});

async function checkLayout(page) {
  const layout = await page.evaluate((selectors) => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };
    };
    const root = document.documentElement;
    const recent = document.querySelector('.recent');
    const rows = [...document.querySelectorAll('#historyList li')];
    return {
      viewport: { width: innerWidth, height: innerHeight },
      overflow: {
        rootX: root.scrollWidth > root.clientWidth,
        rootY: root.scrollHeight > root.clientHeight,
        bodyX: document.body.scrollWidth > document.body.clientWidth,
        bodyY: document.body.scrollHeight > document.body.clientHeight,
      },
      sections: Object.fromEntries(selectors.map((s) => [s, box(document.querySelector(s))])),
      recentBottom: box(recent).bottom,
      rowBottoms: rows.map((r) => box(r).bottom),
    };
  }, SECTIONS);

  assert.deepEqual(layout.viewport, { width: 340, height: 410 });
  assert.deepEqual(layout.overflow, { rootX: false, rootY: false, bodyX: false, bodyY: false });
  let previousBottom = 0;
  for (const selector of SECTIONS) {
    const section = layout.sections[selector];
    assert.ok(section.height > 0, `${selector} has a height`);
    assert.ok(section.top >= previousBottom - 0.5, `${selector} follows the section before it`);
    assert.ok(section.left >= 0 && section.right <= 340, `${selector} fits the width`);
    assert.ok(section.bottom <= 410, `${selector} ends inside the window (${section.bottom})`);
    previousBottom = section.bottom;
  }
  assert.equal(layout.rowBottoms.length, 4);
  for (const bottom of layout.rowBottoms) assert.ok(bottom <= layout.recentBottom, 'the four recent songs fit');
  assert.ok(layout.sections['.now'].right <= 324, 'a long title does not widen the header');
}

test('a title up to 44 characters wraps onto at most two lines; a long one is a single scrolling line', async () => {
  const page = await openPopup({ reducedMotion: 'reduce' });
  try {
    await waitForContent(page);
    const measure = (title) =>
      page.evaluate(async (text) => {
        window.__rvEmit('metadata:update', { title: text, artist: 'A', raw: `A - ${text}`, displayLine: `${text} - A`, online: true });
        await new Promise((resolve) => setTimeout(resolve, 50));
        const line = document.getElementById('trackLine');
        const spans = [...line.querySelectorAll('.track-inner')];
        const style = getComputedStyle(spans[0]);
        return {
          height: line.getBoundingClientRect().height,
          lineHeight: parseFloat(getComputedStyle(line).lineHeight),
          spans: spans.length,
          display: style.display,
          paddingRight: style.paddingRight,
        };
      }, title);

    const wrapping = await measure('Wszystkie Drogi Prowadzą Do Miasta Velkaroth');
    assert.equal(wrapping.spans, 1);
    assert.ok(wrapping.height > wrapping.lineHeight * 1.5, 'a 44-character title takes two lines here');
    assert.ok(wrapping.height <= wrapping.lineHeight * 2 + 0.5, 'and never more than two');

    // Wide letters without a space would need four lines: broken inside the word, cut after two.
    const clamped = await measure('W'.repeat(44));
    assert.equal(clamped.spans, 1);
    assert.ok(clamped.height > clamped.lineHeight * 1.5 && clamped.height <= clamped.lineHeight * 2 + 0.5);

    const scrolling = await measure('Wszystkie Drogi Prowadzą Do Miasta Velkaroth!!');
    assert.deepEqual(
      { spans: scrolling.spans, display: scrolling.display, paddingRight: scrolling.paddingRight },
      { spans: 2, display: 'inline-block', paddingRight: '40px' },
    );
    assert.ok(Math.abs(scrolling.height - scrolling.lineHeight) < 1, 'one line');
  } finally {
    await page.close();
  }
});

test('state looks: live badge, online dot, disabled and active actions, muted button', async () => {
  // Without transitions every look is read at its end value.
  const page = await openPopup({ reducedMotion: 'reduce' });
  try {
    await waitForContent(page);
    assert.equal((await computed(page, '#liveBadge', ['display'])).display, 'flex', 'the stream is online with a title');
    await page.evaluate(() => {
      document.getElementById('liveBadge').hidden = true;
      document.getElementById('statusDot').classList.remove('status-dot--online');
    });
    assert.equal((await computed(page, '#liveBadge', ['display'])).display, 'none', 'a hidden badge is not displayed');
    assert.equal((await computed(page, '#statusDot', ['background-color']))['background-color'], 'rgba(0, 0, 0, 0.38)');
    await page.evaluate(() => {
      document.getElementById('statusDot').classList.add('status-dot--online');
      document.getElementById('muteButton').classList.add('muted');
      document.getElementById('sleepButton').classList.add('is-active');
      document.getElementById('youtubeButton').disabled = true;
    });
    assert.equal((await computed(page, '#statusDot', ['background-color']))['background-color'], 'rgb(31, 174, 108)');
    assert.equal((await computed(page, '#muteButton', ['color'])).color, 'rgb(179, 18, 45)');
    assert.deepEqual(await computed(page, '#sleepButton', ['color', 'font-weight']), { color: 'rgb(179, 18, 45)', 'font-weight': '600' });

    await page.hover('#spotifyButton');
    assert.equal((await computed(page, '#spotifyButton', ['background-color']))['background-color'], 'rgba(0, 0, 0, 0.06)');
    await page.hover('#youtubeButton', { force: true });
    assert.deepEqual(await computed(page, '#youtubeButton', ['background-color', 'opacity']), {
      'background-color': TRANSPARENT,
      opacity: '0.35',
    });
  } finally {
    await page.close();
  }
});
