'use strict';
// The played-history address of the popup must point at the station's stream host.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createFakeHost, flush, REPO_ROOT } = require('./helpers/load-script');
const { loadFeatures } = require('./helpers/extras-popup');

const station = JSON.parse(fs.readFileSync(path.join(REPO_ROOT, 'native', 'manifest', 'station.json'), 'utf8'));

test('the history is asked of the stream host named in station.json', async () => {
  const host = createFakeHost().route(() => true, { body: [] });
  const popup = loadFeatures({ host });
  popup.player.render({ raw: 'A - B' });
  await flush();
  const [request] = host.requests;
  assert.ok(request, 'a history request was made');
  const url = new URL(request.url);
  assert.equal(url.protocol, 'https:');
  assert.equal(url.hostname, station.stream_host);
  assert.equal(Number(url.port), station.stream_port);
  assert.equal(url.pathname, '/played');
  assert.deepEqual([...url.searchParams], [
    ['sid', '1'],
    ['type', 'json'],
  ]);
});
