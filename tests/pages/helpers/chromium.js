'use strict';
// Headless Chromium for the style tests, plus a loopback server for the page files.
//
// The server answers HTML with the same content security policy the program sends, so a
// page that leans on an inline script or a style attribute looks broken here as well.

const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const SRC_DIR = path.join(REPO_ROOT, 'src');
const ARTIFACTS_DIR = path.join(REPO_ROOT, 'build', 'test-artifacts');
const CHROMIUM_PATH = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];
const PAGE_POLICY =
  "default-src 'self'; img-src 'self' https: data:; media-src https:; script-src 'self'; " +
  "style-src 'self'; connect-src ipc:";

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

function contentTypeOf(filePath) {
  return CONTENT_TYPES[path.extname(filePath).toLowerCase()] || 'application/octet-stream';
}

// Resolves a request path inside root; null for anything that climbs out of it.
function resolveInside(root, requestPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const relative = decoded.replace(/^\/+/, '') || 'index.html';
  const full = path.resolve(root, relative);
  if (full !== root && !full.startsWith(root + path.sep)) return null;
  return full;
}

/**
 * Serves the files of `root` on 127.0.0.1 (a port the system picks).
 * overrides: { '/bridge.js': 'text or Buffer' } answered instead of (or in absence of) a file.
 * Resolves to { origin, url(pathname), requests, close() }; `requests` lists every path asked.
 */
async function startStaticServer({ root = SRC_DIR, overrides = {}, policy = PAGE_POLICY } = {}) {
  const rootDir = path.resolve(root);
  const requests = [];
  const server = http.createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    requests.push(pathname);
    const headers = {};
    const send = (status, body, type) => {
      headers['Content-Type'] = type;
      headers['Cache-Control'] = 'no-store';
      if (type.startsWith('text/html') && policy) headers['Content-Security-Policy'] = policy;
      response.writeHead(status, headers);
      response.end(body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      send(405, 'method not allowed', 'text/plain');
      return;
    }
    const key = pathname === '/' ? '/index.html' : pathname;
    if (Object.prototype.hasOwnProperty.call(overrides, key)) {
      send(200, overrides[key], contentTypeOf(key));
      return;
    }
    const file = resolveInside(rootDir, pathname);
    if (!file) {
      send(403, 'forbidden', 'text/plain');
      return;
    }
    try {
      const body = await fsp.readFile(file);
      send(200, body, contentTypeOf(file));
    } catch {
      send(404, 'not found', 'text/plain');
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    requests,
    url: (pathname = '/index.html') => origin + pathname,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

/**
 * Starts Debian's Chromium with a fresh profile folder.
 * Resolves to { context, newPage(options), close() }; close() also removes the profile.
 * newPage options: { width, height, colorScheme, reducedMotion, initScript, initArg }; the init
 * script (a function, or { content }) runs before the page's own scripts, as the host's page
 * API does in the program.
 */
const PAGE_WAIT_MS = 60000;

async function launchChromium() {
  const { chromium } = require('playwright-core');
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'rv-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 340, height: 410 },
    });
  } catch (error) {
    fs.rmSync(userDataDir, { recursive: true, force: true });
    throw error;
  }
  // A page test waits on what the page does; on a machine busy with parallel builds a page can
  // take tens of seconds to load and run its first poll, which is slow but not a fault.
  context.setDefaultTimeout(PAGE_WAIT_MS);
  return {
    context,
    async newPage({ width = 340, height = 410, colorScheme = 'light', reducedMotion = 'no-preference', initScript, initArg } = {}) {
      const page = await context.newPage();
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme, reducedMotion });
      if (initScript) await page.addInitScript(initScript, initArg);
      return page;
    },
    async close() {
      try {
        await context.close();
      } finally {
        fs.rmSync(userDataDir, { recursive: true, force: true });
      }
    },
  };
}

function ensureArtifactsDir() {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return ARTIFACTS_DIR;
}

module.exports = {
  ARTIFACTS_DIR,
  CHROMIUM_ARGS,
  CHROMIUM_PATH,
  PAGE_POLICY,
  REPO_ROOT,
  SRC_DIR,
  ensureArtifactsDir,
  launchChromium,
  startStaticServer,
};
