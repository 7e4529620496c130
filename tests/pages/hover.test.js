'use strict';
// What only the hover card does: the show line. Its rendering shared with the toast is in toast.test.js.

const test = require('node:test');
const assert = require('node:assert/strict');
const { flush } = require('./helpers/load-script');
const { loadCard } = require('./helpers/extras-cards');

test('hover: the show line carries the show name and is hidden without one', async () => {
  const card = await loadCard('hover');
  const cases = [
    [{ title: 'A', showName: 'Nocna zmiana' }, 'Nocna zmiana', false],
    [{ title: 'A', showName: '' }, '', true],
    [{ title: 'A', showName: 'Poranek z metalem' }, 'Poranek z metalem', false],
    [{ title: 'A' }, '', true],
    [{ title: 'A', showName: 7 }, '', true],
    [null, '', true],
  ];
  for (const [record, text, hidden] of cases) {
    await card.update(record);
    assert.deepEqual([card.show.textContent, card.show.hidden], [text, hidden], JSON.stringify(record));
  }
});

test('hover: a click on the card asks nothing of the native side', async () => {
  const card = await loadCard('hover');
  card.card.click();
  await flush();
  assert.deepEqual(card.host.invokes.map((i) => i.cmd), ['get_config', 'get_metadata']);
});
