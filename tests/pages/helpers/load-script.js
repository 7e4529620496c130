'use strict';
// Loads the page scripts of src/ into a jsdom window the way a page would run
// them: as classic scripts sharing one global scope, with a host page API under
// window.__RV_HOST__.
//
//   const host = createFakeHost();
//   const page = loadScript('metadata.js', { host });          // one script
//   const page = loadPage({ htmlFile: 'index.html', host });   // its <script src> in order
//   page.window, page.document, page.console (recorded console calls), page.run(file)
//
// Timers and Date inside the window forward to node's globals at call time, so
// `t.mock.timers.enable(...)` controls them even when enabled after loading.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');
const fakeHost = require('./fake-host');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const SRC_DIR = path.join(REPO_ROOT, 'src');

function readSource(file) {
  return fs.readFileSync(path.join(SRC_DIR, file), 'utf8');
}

function recordingConsole(echo) {
  const entries = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    virtualConsole.on(level, (...args) => {
      entries.push({ level, args });
      if (echo) console[level](...args);
    });
  }
  virtualConsole.on('jsdomError', (err) => {
    entries.push({ level: 'jsdomError', args: [err] });
    if (echo) console.error(err);
  });
  return { entries, virtualConsole };
}

// Answers a function that clears every timer the page still holds, so a closed
// page keeps neither the process nor later tests busy, and one that counts them.
function forwardTimers(window) {
  const live = new Set();
  for (const [arm, disarm] of [['setTimeout', 'clearTimeout'], ['setInterval', 'clearInterval']]) {
    window[arm] = (callback, ...rest) => {
      const entry = { handle: null, disarm };
      const once = arm === 'setTimeout';
      entry.handle = globalThis[arm]((...args) => {
        if (once) live.delete(entry);
        callback(...args);
      }, ...rest);
      live.add(entry);
      return entry.handle;
    };
    window[disarm] = (handle) => {
      for (const entry of live) if (entry.handle === handle) live.delete(entry);
      return globalThis[disarm](handle);
    };
  }
  Object.defineProperty(window, 'Date', {
    configurable: true,
    writable: true,
    value: new Proxy(function Date() {}, {
      construct: (_target, args) => new globalThis.Date(...args),
      apply: (_target, _this, args) => globalThis.Date(...args),
      get: (_target, prop) => globalThis.Date[prop],
    }),
  });
  const clear = () => {
    for (const entry of live) {
      try {
        globalThis[entry.disarm](entry.handle);
      } catch (_) {
        // A handle of mock timers that were already reset.
      }
    }
    live.clear();
  };
  return { clear, count: () => live.size };
}

function scriptSourcesOf(html) {
  const dom = new JSDOM(html);
  return [...dom.window.document.querySelectorAll('script[src]')].map((s) =>
    s.getAttribute('src').replace(/^\.\//, ''),
  );
}

// options:
//   host        a fake host (createFakeHost()) or null for a page without the host API
//   html        document markup (default: an empty document)
//   htmlFile    a file of src/ used as markup; its <script src> run when `scripts` is absent
//   scripts     files of src/ to run, in order
//   url         the page address (default http://localhost/<htmlFile or index.html>)
//   nodeTimers  forward timers and Date to node's globals (default true)
//   echoConsole also print the page's console output (default false)
//   beforeScripts(window) runs after the host API is in place, before the scripts
function loadPage(options = {}) {
  const html = options.html !== undefined ? options.html : options.htmlFile ? readSource(options.htmlFile) : '<!doctype html><html><head></head><body></body></html>';
  const scripts = options.scripts || (options.htmlFile ? scriptSourcesOf(html) : []);
  const { entries, virtualConsole } = recordingConsole(Boolean(options.echoConsole));
  const url = options.url || `http://localhost/${options.htmlFile || 'index.html'}`;
  const dom = new JSDOM(html, { url, runScripts: 'outside-only', pretendToBeVisual: true, virtualConsole });
  const { window } = dom;
  const timers = options.nodeTimers !== false ? forwardTimers(window) : { clear: () => {}, count: () => 0 };
  const host = options.host === undefined ? fakeHost.createFakeHost() : options.host;
  if (host) window.__RV_HOST__ = host.api || host;
  if (options.beforeScripts) options.beforeScripts(window);
  const context = dom.getInternalVMContext();
  const page = {
    dom,
    window,
    document: window.document,
    host,
    console: entries,
    errors: () => entries.filter((e) => e.level === 'error'),
    // Timers armed and not yet fired or cleared: each one wakes the page later.
    pendingTimers: () => timers.count(),
    run(file) {
      new vm.Script(readSource(file), { filename: path.join(SRC_DIR, file) }).runInContext(context);
      return page;
    },
    // Call before the test ends (mock timers are reset after it).
    close() {
      timers.clear();
      window.close();
    },
  };
  for (const file of scripts) page.run(file);
  return page;
}

function loadScript(file, options = {}) {
  return loadPage({ ...options, scripts: [file] });
}

module.exports = {
  loadScript,
  loadPage,
  readSource,
  REPO_ROOT,
  SRC_DIR,
  ...fakeHost,
};
