'use strict';
// A stand-in for the host's page API (window.__RV_HOST__) that records what a
// page asks of the native side and lets a test script the answers.
//
//   const host = createFakeHost();
//   host.handle('get_config', () => ({ appName: 'Radio Velkaroth', ... }));
//   host.route('https://example.test/a', { status: 200, body: '{"x":1}' });
//   loadScript('metadata.js', { host });
//   host.invokes   -> [{ cmd, args }]
//   host.requests  -> [{ url, options }]
//   host.listens   -> [{ event, handler, active }]
//   host.emit('metadata:refresh', null)

// Captured before any test swaps the globals for mock timers, so flushing
// always runs on the real event loop.
const realSetImmediate = globalThis.setImmediate;

function defer() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every promise chain that is already runnable settle.
async function flush(rounds = 3) {
  for (let i = 0; i < rounds; i += 1) {
    await new Promise((resolve) => realSetImmediate(resolve));
  }
}

// Moves node's mock clock forward in small steps, letting promise chains run
// between the steps so that timers armed by async code are not skipped.
// `timers` is `t.mock.timers` (or `mock.timers`) after enable().
async function advance(timers, ms, step = 100) {
  await flush();
  let left = ms;
  while (left > 0) {
    const now = Math.min(step, left);
    timers.tick(now);
    left -= now;
    await flush();
  }
}

// As the host's fetch does, the response comes with its headers and its body may
// follow later: bodyDelayMs after the headers, or once spec.bodyWhen settles.
function makeResponse(spec) {
  const status = spec.status === undefined ? 200 : spec.status;
  const body = spec.body === undefined ? '' : spec.body;
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  let arrived = Promise.resolve();
  if (spec.bodyWhen) arrived = Promise.resolve(spec.bodyWhen);
  else if (spec.bodyDelayMs) arrived = new Promise((resolve) => setTimeout(resolve, spec.bodyDelayMs));
  const whole = arrived.then(() => text);
  whole.catch(() => {});
  const headers = new Map(Object.entries(spec.headers || {}).map(([k, v]) => [k.toLowerCase(), v]));
  return {
    ok: status >= 200 && status <= 299,
    status,
    statusText: spec.statusText || '',
    url: spec.url || '',
    headers: { get: (name) => (headers.has(name.toLowerCase()) ? headers.get(name.toLowerCase()) : null) },
    text: () => whole,
    json: () => whole.then((t) => JSON.parse(t)),
  };
}

function matches(matcher, url) {
  if (typeof matcher === 'string') return matcher === url;
  if (matcher instanceof RegExp) return matcher.test(url);
  return Boolean(matcher(url));
}

// A route answer is one of:
//   { status, body, headers, delayMs, bodyDelayMs, bodyWhen }
//                                       body: text, or any value sent as JSON;
//                                       delayMs until the headers (the fetch
//                                       resolves), then bodyDelayMs or bodyWhen
//                                       (a promise) until the body
//   an Error                            the fetch rejects with it
//   'hang'                              the fetch never settles
//   a function (url, options) -> any of the above, or a promise of a Response-like
//   a promise                           settles the fetch as it settles
function settle(answer, url, options, request) {
  if (typeof answer === 'function') return settle(answer(url, options), url, options, request);
  if (answer === 'hang') return new Promise(() => {});
  if (answer instanceof Error) return Promise.reject(answer);
  if (answer && typeof answer.then === 'function') return answer;
  const spec = answer || {};
  const respond = () => {
    request.answeredAt = Date.now();
    return makeResponse({ url, ...spec });
  };
  if (!spec.delayMs) return Promise.resolve().then(respond);
  return new Promise((resolve) => setTimeout(() => resolve(respond()), spec.delayMs));
}

function abortable(answered, signal) {
  if (!signal) return answered;
  const aborted = new Promise((_, reject) => {
    const fire = () => reject(Object.assign(new Error('The request was aborted'), { name: 'AbortError' }));
    if (signal.aborted) fire();
    else signal.addEventListener('abort', fire, { once: true });
  });
  aborted.catch(() => {});
  return Promise.race([answered, aborted]).then((response) => {
    if (!response || typeof response.text !== 'function') return response;
    const text = () => Promise.race([response.text(), aborted]);
    return { ...response, text, json: () => text().then((t) => JSON.parse(t)) };
  });
}

function createFakeHost(options = {}) {
  const invokes = [];
  const listens = [];
  const requests = [];
  const handlers = new Map();
  const routes = [];

  const host = {
    invokes,
    listens,
    requests,
    // Answers `cmd` with fn(args); a throw or a rejected promise rejects the invoke.
    handle(cmd, fn) {
      handlers.set(cmd, fn);
      return host;
    },
    // Later routes take precedence over earlier ones for the same address.
    route(matcher, answer) {
      routes.unshift({ matcher, answer });
      return host;
    },
    clearRoutes() {
      routes.length = 0;
      return host;
    },
    // Delivers an event to every active subscription; answers how many got it.
    emit(event, payload = null) {
      const targets = listens.filter((l) => l.active && l.event === event);
      for (const l of targets) l.handler({ event, payload });
      return targets.length;
    },
    invoked(cmd) {
      return invokes.filter((i) => i.cmd === cmd);
    },
    requested(matcher) {
      return requests.filter((r) => matches(matcher, r.url));
    },
    api: null,
  };

  host.api = {
    core: {
      invoke(cmd, args) {
        invokes.push({ cmd, args });
        const fn = handlers.get(cmd);
        if (!fn) return Promise.resolve(options.defaultAnswer === undefined ? null : options.defaultAnswer);
        try {
          return Promise.resolve(fn(args));
        } catch (err) {
          return Promise.reject(err);
        }
      },
    },
    event: {
      listen(event, handler) {
        const entry = { event, handler, active: true };
        listens.push(entry);
        return Promise.resolve(() => {
          entry.active = false;
        });
      },
    },
    http: {
      // The options' signal is kept apart from them; when it aborts, the response
      // (or, once it came, its body) rejects, as the host's fetch does.
      fetch(url, fetchOptions) {
        const { signal, ...options } = fetchOptions || {};
        const request = {
          url: String(url),
          options: fetchOptions === undefined ? undefined : options,
          signal: signal || null,
          at: Date.now(),
          answeredAt: null,
        };
        requests.push(request);
        const route = routes.find((r) => matches(r.matcher, request.url));
        if (!route) return Promise.reject(new Error(`url not allowed on the configured scope: ${request.url}`));
        return abortable(settle(route.answer, request.url, fetchOptions, request), signal);
      },
    },
    autostart: {
      isEnabled: () => Promise.resolve(false),
      enable: () => Promise.resolve(null),
      disable: () => Promise.resolve(null),
    },
    opener: {
      openUrl: () => Promise.resolve(null),
    },
  };
  return host;
}

module.exports = { createFakeHost, makeResponse, defer, flush, advance };
