#include "host/http_plugin.h"

namespace rv::host {

std::string HttpPlugin::page_api_script() const {
  // The response is handed over with its headers, as a browser's fetch does, so the pages'
  // time-outs do not time the body. Its body is asked for at once all the same: the native side
  // never keeps one that a page does not read. A page gives up on a request through the signal
  // of its options, as with a browser's fetch.
  return R"JS((function () {
  'use strict';
  const host = window.__RV_HOST__;
  if (!host || typeof host !== 'object' || host.http) return;
  function invoke(cmd, args) { return window.__RV_HOST__.core.invoke(cmd, args); }

  function requestHeaders(headers) {
    if (!headers) return [];
    if (Array.isArray(headers)) return headers.map(function (p) { return [String(p[0]), String(p[1])]; });
    if (typeof headers.forEach === 'function') {
      const out = [];
      headers.forEach(function (value, name) { out.push([String(name), String(value)]); });
      return out;
    }
    return Object.keys(headers).map(function (name) { return [name, String(headers[name])]; });
  }

  function responseHeaders(pairs) {
    const list = (Array.isArray(pairs) ? pairs : []).map(function (p) {
      return [String(p[0]).toLowerCase(), String(p[1])];
    });
    function get(name) {
      const key = String(name).toLowerCase();
      const values = list.filter(function (p) { return p[0] === key; }).map(function (p) { return p[1]; });
      return values.length ? values.join(', ') : null;
    }
    return Object.freeze({
      get: get,
      has: function (name) { return get(name) !== null; },
      forEach: function (fn) { list.forEach(function (p) { fn(p[1], p[0]); }); },
      entries: function () { return list.slice()[Symbol.iterator](); },
    });
  }

  function makeResponse(head, body) {
    const status = Number(head.status);
    return Object.freeze({
      ok: status >= 200 && status < 300,
      status: status,
      statusText: String(head.statusText || ''),
      url: String(head.url || ''),
      headers: responseHeaders(head.headers),
      text: function () { return body; },
      json: function () { return body.then(function (text) { return JSON.parse(text); }); },
    });
  }

  function abortError(signal) {
    if (signal.reason !== undefined) return signal.reason;
    const error = new Error('The request was aborted');
    error.name = 'AbortError';
    return error;
  }

  // As a browser's fetch: an aborted signal rejects the response, or its body once the response
  // came. The native request is cancelled with it, so that it frees its connection and its slot.
  function abortable(signal, cancel) {
    if (!signal) return { settled: new Promise(function () {}), done: function () {} };
    let onAbort = null;
    const settled = new Promise(function (_, reject) {
      onAbort = function () { cancel(); reject(abortError(signal)); };
    });
    settled.catch(function () {});
    if (signal.aborted) onAbort();
    else signal.addEventListener('abort', onAbort, { once: true });
    return { settled: settled, done: function () { signal.removeEventListener('abort', onAbort); } };
  }

  function fetch(url, options) {
    const opts = options || {};
    const request = { url: String(url), method: opts.method ? String(opts.method) : 'GET',
      headers: requestHeaders(opts.headers) };
    if (opts.body !== undefined && opts.body !== null) request.body = String(opts.body);
    if (opts.maxBodyBytes !== undefined) request.maxBodyBytes = opts.maxBodyBytes;
    let rid = null;
    let aborted = false;
    function cancel() {
      aborted = true;
      if (rid !== null) invoke('plugin:http|fetch_cancel', { rid: rid }).catch(function () {});
    }
    const abort = abortable(opts.signal, cancel);
    if (aborted) return abort.settled;
    const head = invoke('plugin:http|fetch', request).then(function (answer) {
      rid = answer.rid;
      // Aborted before the request had its id: it is cancelled now that it has one.
      if (aborted) return cancel();
      return invoke('plugin:http|fetch_send', { rid: rid });
    });
    head.catch(function () {});
    return Promise.race([head, abort.settled]).then(function (answer) {
      const body = Promise.race([
        invoke('plugin:http|fetch_read_body', { rid: rid }).then(function (text) {
          return text && typeof text.text === 'string' ? text.text : '';
        }),
        abort.settled,
      ]);
      body.then(abort.done, abort.done);
      // A page that never reads the body does not hear of its failure either.
      body.catch(function () {});
      return makeResponse(answer, body);
    }, function (error) {
      abort.done();
      throw error;
    });
  }

  Object.defineProperty(host, 'http', { enumerable: true, value: Object.freeze({ fetch: fetch }) });
})();
)JS";
}

}  // namespace rv::host
