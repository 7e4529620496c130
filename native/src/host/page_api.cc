#include "host/page_api.h"

namespace rv::host {

const std::string& core_page_api_script() {
  // Commands travel as JSON text and come back as {ok, value} or {ok: false, error}, so a
  // rejection carries the command's own error value unchanged. An answer given at once is the
  // reply's value, a later one the reply's error message (see the command channel's host side).
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__RV_HOST__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.rvhost;
  if (!channel) return;
  const listeners = new Map();
  let nextListenerId = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(function (answer) {
      return settle(JSON.parse(answer));
    }, function (failure) {
      // A command answered later comes back as the error's message; any other failure is the
      // engine's own.
      const reply = replyIn(failure && failure.message);
      if (!reply) throw failure;
      return settle(reply);
    });
  }

  function replyIn(text) {
    if (typeof text !== 'string') return null;
    try {
      const reply = JSON.parse(text);
      return reply !== null && typeof reply === 'object' && typeof reply.ok === 'boolean' ? reply : null;
    } catch (e) {
      return null;
    }
  }

  function settle(reply) {
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      function () { return function () { return unlisten(event, id); }; },
      function (error) { listeners.delete(id); throw error; });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', {
      target: String(target), event: String(event), payload: payload === undefined ? null : payload });
  }

  function deliver(event, payloadText) {
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  const host = {
    core: { invoke: invoke },
    event: { listen: listen, emit: emit, emitTo: emitTo },
  };
  Object.defineProperty(host, '__deliver', { value: deliver });
  Object.defineProperty(window, '__RV_HOST__', { value: host, writable: false, configurable: false });
})();
)JS";
  return script;
}

}  // namespace rv::host
