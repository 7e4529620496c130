'use strict';
// The remembered volume level and the mute switch of the popup player.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPopup } = require('./helpers/popup-dom');

async function openPopup(t, options = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  const popup = await loadPopup({ timers: t.mock.timers, ...options });
  t.after(() => popup.close());
  await popup.advance(30);
  return popup;
}

function volumeView(popup) {
  const button = popup.el('muteButton');
  return {
    element: popup.audio.element().volume,
    slider: Number(popup.el('volumeSlider').value),
    stored: popup.window.localStorage.getItem('rv_volume'),
    mutedClass: button.classList.contains('muted'),
    icon: button.querySelector('line') ? 'muted' : button.querySelectorAll('path').length === 2 ? 'sound' : 'other',
    ariaLabel: button.getAttribute('aria-label'),
  };
}

test('a saved level is read by its leading number and kept within 0..1', async (t) => {
  const cases = [
    { saved: '1.7', level: 1 },
    { saved: '-3', level: 0 },
    { saved: 'abc', level: 0.9 },
    { saved: '', level: 0.9 },
    { saved: '0.5x', level: 0.5 },
    { saved: '0.37', level: 0.37 },
    { saved: undefined, level: 0.9 },
  ];
  for (const { saved, level } of cases) {
    await t.test(`${JSON.stringify(saved)} gives ${level}`, async (t) => {
      const popup = await openPopup(t, { storedVolume: saved });
      assert.deepEqual(volumeView(popup), {
        element: level,
        slider: level,
        stored: String(level),
        mutedClass: false,
        icon: 'sound',
        ariaLabel: 'Wycisz',
      });
    });
  }
});

test('muting keeps the slider at the level and unmuting restores it', async (t) => {
  const popup = await openPopup(t, { storedVolume: '0.4' });
  popup.click('muteButton');
  assert.deepEqual(volumeView(popup), { element: 0, slider: 0.4, stored: '0.4', mutedClass: true, icon: 'muted', ariaLabel: 'Wycisz' });

  // Moving the slider while muted stays silent but remembers the new level.
  popup.el('volumeSlider').value = '0.6';
  popup.el('volumeSlider').dispatchEvent(new popup.window.Event('input', { bubbles: true }));
  assert.deepEqual(volumeView(popup), { element: 0, slider: 0.6, stored: '0.6', mutedClass: true, icon: 'muted', ariaLabel: 'Wycisz' });

  popup.click('muteButton');
  assert.deepEqual(volumeView(popup), { element: 0.6, slider: 0.6, stored: '0.6', mutedClass: false, icon: 'sound', ariaLabel: 'Wycisz' });
});

test('the level is applied at once and again 30 ms later, unmuted', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  const popup = await loadPopup({ timers: t.mock.timers, storedVolume: '0.25' });
  t.after(() => popup.close());
  assert.equal(popup.audio.element().volume, 0.25);
  popup.click('muteButton');
  assert.equal(popup.audio.element().volume, 0);
  await popup.advance(30);
  assert.deepEqual(volumeView(popup).element, 0.25);
  assert.equal(volumeView(popup).mutedClass, false);
});

test('until the first record has been rendered the slider is not wired and the element plays at 0.9', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  let asked = 0;
  const popup = await loadPopup({
    timers: t.mock.timers,
    storedVolume: '0.3',
    metadata: () => (++asked === 2 ? new Promise(() => {}) : null),
  });
  t.after(() => popup.close());
  popup.el('volumeSlider').value = '0.1';
  popup.el('volumeSlider').dispatchEvent(new popup.window.Event('input', { bubbles: true }));
  assert.equal(popup.audio.element().volume, 0.9);
  assert.equal(popup.window.localStorage.getItem('rv_volume'), '0.3');
});

test('local storage that refuses to work leaves the default level and no crash', async (t) => {
  const popup = await openPopup(t, {
    beforeScripts(window) {
      window.Storage.prototype.getItem = () => {
        throw new window.DOMException('denied', 'SecurityError');
      };
      window.Storage.prototype.setItem = () => {
        throw new window.DOMException('full', 'QuotaExceededError');
      };
    },
  });
  assert.equal(popup.audio.element().volume, 0.9);
  popup.click('muteButton');
  assert.equal(popup.audio.element().volume, 0);
  assert.equal(popup.errors().length, 0);
});
