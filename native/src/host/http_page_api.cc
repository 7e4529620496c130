#include "host/http_plugin.h"

namespace rv::host {

std::string HttpPlugin::page_api_script() const {
  // The response is handed over with its headers, as a browser's fetch does, so the pages'
  // time-outs do not time the body. Its body is asked for at once all the same: the native side
  // never keeps one that a page does not read.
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

  function fetch(url, options) {
    const opts = options || {};
    const request = { url: String(url), method: opts.method ? String(opts.method) : 'GET',
      headers: requestHeaders(opts.headers) };
    if (opts.body !== undefined && opts.body !== null) request.body = String(opts.body);
    if (opts.maxBodyBytes !== undefined) request.maxBodyBytes = opts.maxBodyBytes;
    let rid = null;
    return invoke('plugin:http|fetch', request).then(function (answer) {
      rid = answer.rid;
      return invoke('plugin:http|fetch_send', { rid: rid });
    }).then(function (head) {
      const body = invoke('plugin:http|fetch_read_body', { rid: rid }).then(function (answer) {
        return answer && typeof answer.text === 'string' ? answer.text : '';
      });
      // A page that never reads the body does not hear of its failure either.
      body.catch(function () {});
      return makeResponse(head, body);
    });
  }

  Object.defineProperty(host, 'http', { enumerable: true, value: Object.freeze({ fetch: fetch }) });
})();
)JS";
}

}  // namespace rv::host
