'use strict';
// The popup's metadata loop under test: metadata.js in a jsdom page with a fake
// host, node's mock clock, and builders for the station's answers.

const fs = require('node:fs');
const path = require('node:path');
const { loadScript, advance, flush, REPO_ROOT } = require('./load-script');

const station = JSON.parse(fs.readFileSync(path.join(REPO_ROOT, 'native', 'manifest', 'station.json'), 'utf8'));

const STATS_URL = `https://${station.stream_host}:${station.stream_port}/stats?sid=1&json=1`;
const WIDGET_URL =
  `https://${station.widget_host}/widgets,customBox/index` +
  `&custom=true&widget=player&radio=705&hash=${station.widget_hash}` +
  '&informationjson=true&coverjson=true&serverinfojson=true&greetingsLivejson=true';
const COVER_PREFIX = `https://${station.station_site}/wp-json/radio-velkaroth/v1/cover?q=`;
const coverUrlFor = (song) => COVER_PREFIX + encodeURIComponent(song);

// A Monday in winter, so local time has no daylight-saving jump nearby.
const START = Date.UTC(2024, 0, 15, 10, 0, 0);

function statsAnswer(fields = {}) {
  return { songtitle: '', bitrate: 128, currentlisteners: 7, streamstatus: 1, ...fields };
}

// fields: nowData fields (songtitle, currentalbumcover, bitrate, currentlisteners,
// streamstatus); extra: { name, djname, history, imgSrc, useXml }
function widgetAnswer(fields = {}, extra = {}) {
  const informationjson = {};
  informationjson[extra.useXml ? 'getXML' : 'getNowData'] = fields;
  if (extra.name !== undefined || extra.djname !== undefined) {
    informationjson.getNowDataReal = { now: { name: extra.name, djname: extra.djname } };
  }
  if (extra.history !== undefined) informationjson.songHistory = extra.history;
  const response = { informationjson };
  if (extra.imgSrc !== undefined) response.coverjson = { img_src: extra.imgSrc };
  return { response };
}

// Records cross the page boundary as JSON; structuredClone brings them into
// this realm while keeping NaN, which JSON would turn into null.
const plain = (value) => structuredClone(value);

function startMetadata(t, options = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: options.now || START });
  const page = loadScript('metadata.js', { host: options.host });
  const { host, window } = page;
  t.after(() => page.close());
  const timers = t.mock.timers;
  return {
    page,
    host,
    window,
    metadata: window.RVMetadata,
    published: () => host.invoked('set_metadata').map((call) => plain(call.args.metadata)),
    last: () => {
      const calls = host.invoked('set_metadata');
      return calls.length ? plain(calls[calls.length - 1].args.metadata) : undefined;
    },
    statsRequests: () => host.requested(STATS_URL),
    coverRequests: () => host.requested((url) => url.startsWith(COVER_PREFIX)),
    errors: () => page.errors().map((e) => e.args),
    serve(stats, widget) {
      host.route(STATS_URL, stats);
      host.route(WIDGET_URL, widget);
    },
    advance: (ms, step) => advance(timers, ms, step),
    flush,
    // Runs one poll to its end (and any cover lookup already answerable).
    async poll() {
      const answer = window.RVMetadata.refresh();
      await flush();
      const record = await answer;
      await flush();
      return plain(record);
    },
  };
}

module.exports = {
  station,
  STATS_URL,
  WIDGET_URL,
  COVER_PREFIX,
  coverUrlFor,
  START,
  statsAnswer,
  widgetAnswer,
  startMetadata,
  plain,
};
