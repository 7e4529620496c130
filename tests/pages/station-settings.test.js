'use strict';
// The pages carry their own copies of the station settings; these must stay
// equal to native/manifest/station.json, the values the native side is built with.

const test = require('node:test');
const assert = require('node:assert/strict');
const { station, startMetadata, statsAnswer } = require('./helpers/metadata-fixture');

test('metadata.js asks the hosts, port and widget access value of station.json', async (t) => {
  const loop = startMetadata(t);
  // Any address is answered: the test looks only at where the page goes.
  loop.host.route(() => true, (url) =>
    url.includes('/stats') ? { body: statsAnswer({ songtitle: 'Kapela - Noc' }) } : { status: 404 },
  );
  await loop.poll();

  const addresses = loop.host.requests.map((r) => new URL(r.url));
  const stats = addresses.find((u) => u.pathname === '/stats');
  const widget = addresses.find((u) => u.pathname.startsWith('/widgets,customBox/index'));
  const cover = addresses.find((u) => u.pathname === '/wp-json/radio-velkaroth/v1/cover');
  assert.ok(stats && widget && cover, `unexpected requests: ${addresses.join(' ')}`);

  assert.equal(stats.hostname, station.stream_host);
  assert.equal(Number(stats.port), station.stream_port);
  assert.equal(widget.hostname, station.widget_host);
  const hash = widget.pathname.split('&').find((pair) => pair.startsWith('hash='));
  assert.equal(hash, `hash=${station.widget_hash}`);
  assert.equal(cover.hostname, station.station_site);
  for (const u of addresses) assert.equal(u.protocol, 'https:');
});
