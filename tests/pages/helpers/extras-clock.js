'use strict';
// A fake clock for one page window: timers and Date.now() move only when a test
// advances them. Node's own mock timers keep an interval running when it is
// cleared from inside its own callback, which is exactly what a self-ending
// ticker does, so the extras' tests use this instead.
//
//   const clock = createFakeClock(1_700_000_000_000);
//   loadPage({ nodeTimers: false, beforeScripts: (w) => clock.install(w) });
//   await clock.advance(5000);

const { flush } = require('./fake-host');

function createFakeClock(start = 1_700_000_000_000) {
  let now = start;
  let nextId = 1;
  const timers = new Map();

  function add(callback, ms, args, repeat) {
    const id = nextId;
    nextId += 1;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { id, callback, args, at: now + delay, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  }

  function nextDue(end) {
    let due = null;
    for (const timer of timers.values()) {
      if (timer.at > end) continue;
      if (!due || timer.at < due.at || (timer.at === due.at && timer.id < due.id)) due = timer;
    }
    return due;
  }

  const clock = {
    now: () => now,
    pending: () => timers.size,
    setTimeout: (callback, ms, ...args) => add(callback, ms, args, false),
    setInterval: (callback, ms, ...args) => add(callback, ms, args, true),
    clearTimeout: (id) => {
      timers.delete(id);
    },
    clearInterval: (id) => {
      timers.delete(id);
    },
    // Runs every timer due within ms, in time order, letting promise chains
    // settle after each one, so that timers armed by async code are not skipped.
    async advance(ms) {
      const end = now + ms;
      await flush();
      for (let due = nextDue(end); due; due = nextDue(end)) {
        now = due.at;
        if (due.every) due.at += due.every;
        else timers.delete(due.id);
        due.callback(...due.args);
        await flush();
      }
      now = end;
      await flush();
    },
    install(window) {
      for (const name of ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval']) window[name] = clock[name];
      const RealDate = Date;
      Object.defineProperty(window, 'Date', {
        configurable: true,
        writable: true,
        value: new Proxy(function Date() {}, {
          construct: (_target, args) => (args.length ? new RealDate(...args) : new RealDate(now)),
          apply: () => new RealDate(now).toString(),
          get: (_target, prop) => (prop === 'now' ? () => now : RealDate[prop]),
        }),
      });
    },
  };
  return clock;
}

module.exports = { createFakeClock };
