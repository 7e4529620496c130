'use strict';
// Repair of song lines whose Polish letters were cut to their low byte.

const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { loadScript } = require('./helpers/load-script');

function withRepair(t) {
  const page = loadScript('metadata.js');
  t.after(() => page.close());
  return page.window.RVMetadata.repairTitle;
}

const REPAIRS = [
  // [input, expected, what it shows]
  ['Pi\u0019kna noc', 'Piękna noc', 'control character'],
  ['Mo|e by\u0007', 'Może być', 'bar after a letter, control character'],
  ['|ycie', 'życie', 'bar before a lower letter'],
  ['{ycie i [mier\u0007', 'Życie i śmierć', 'brace before lower; bracket after whitespace'],
  ['Piosenka o miBo[ci', 'Piosenka o miłości', 'restored ś makes it Polish, B after lower'],
  ['Stary koD', 'Stary koD', 'no Polish sign: look-alike stays'],
  ['Mój stary koD', 'Mój stary koń', 'ó makes it Polish'],
  ['WielkiDom - stary koD na wzgórzu', 'WielkiDom - stary koń na wzgórzu', 'capitalised artist word stays'],
  ['WielkiDom na wzgórzu', 'Wielkińom na wzgórzu', 'single segment has no artist part'],
  ['Walc dla DuBlanca', 'Walc dla DuBlanca', 'name prefix Du'],
  ['koDA na', 'koDA na', 'D before an upper-case letter'],
  ['koDoB na', 'końoł na', 'two look-alikes in one word'],
  ['rock | metal', 'rock | metal', 'bar between spaces'],
  ['[live]', '[live]', 'closing bracket follows'],
  ['a||', 'aż|', 'second bar follows a bar and ends the text'],
  ['\u0004\u0005\u0006\u0007\u0018\u0019', 'ĄąĆćĘę', 'all six control characters'],
  ['Rock [live', 'Rock ślive', 'bracket rule also in non-Polish text'],
  ['Rock [Live', 'Rock [Live', 'upper-case after the bracket'],
  ['[mier\u0107', 'śmierć', 'bracket at the start before a lower letter'],
  ['Song\u00a0[ala', 'Song\u00a0śala', 'no-break space counts as whitespace'],
  ['x [ala ] y', 'x [ala ] y', 'a "]" anywhere after the bracket'],
  ['{a} remix', '{a} remix', 'a "}" after the brace'],
  ['{A', '{A', 'brace before an upper-case letter'],
  ['é|', 'é|', 'é is not a letter of the rules'],
  ['Ż|', 'Żż', 'Polish capital counts as a letter'],
  ['|é', '|é', 'é is not a lower letter'],
  ['idzie koD', 'idzie koń', '"dz" makes it Polish'],
  ['Ride on koD', 'Ride on koD', '"on" is not one of the words'],
  ['do koD', 'do koń', 'the short word "do" alone makes it Polish'],
  ['NA koD', 'NA koń', 'the word test ignores letter case'],
  ['undo koD', 'undo koD', '"do" inside a word does not count'],
  ['do_ koD', 'do_ koD', '"_" is a word character'],
  ['do1 koD', 'do1 koD', 'digits are word characters'],
  ['na MacDonald', 'na MacDonald', 'name prefix Mac'],
  ['na McDonald', 'na McDonald', 'name prefix Mc'],
  ['na xMcDonald', 'na xMcńonald', 'prefix must be the whole word part'],
  ['na LeBlanc LaDonna DeBeers DiDio DaBomb', 'na LeBlanc LaDonna DeBeers DiDio DaBomb', 'the other prefixes'],
  ['na Dom BAND', 'na Dom BAND', 'B/D at a word start or after upper-case'],
  ['na kaB', 'na kał', 'B at the end of the text'],
  ['na kaB!', 'na kał!', 'B before a non-letter'],
  ['na kaBé', 'na kałé', 'é after B counts as a non-letter'],
  ['WielkiDom - KoDak - koD na', 'WielkiDom - Końak - koń na', 'only the first of several segments is the artist'],
  ['wielkiDom - na', 'wielkińom - na', 'lower-case artist word is changed'],
  ['WielkiDomoB - na', 'WielkiDomoł - na', 'a second look-alike has its own word part, behind the first'],
  ['WielkiDom -na koD', 'Wielkińom -na koń', 'a hyphen without spaces does not split'],
  ['na koD\u0000\u0001', 'na koń\u0000\u0001', 'other control characters stay'],
];

test('repairPolishTitle: worked examples and edge cases', async (t) => {
  const repair = withRepair(t);
  for (const [input, expected, why] of REPAIRS) {
    assert.equal(repair(input), expected, `${JSON.stringify(input)}: ${why}`);
  }
});

test('repairPolishTitle: values that are not text', async (t) => {
  const repair = withRepair(t);
  for (const [input, expected] of [
    [undefined, ''],
    [null, ''],
    [false, ''],
    [0, ''],
    ['', ''],
    [705, '705'],
    [true, 'true'],
  ]) {
    assert.equal(repair(input), expected, String(input));
  }
});

test('repairPolishTitle: text without trigger characters comes back identical', async (t) => {
  const repair = withRepair(t);
  for (const input of ['  Kapela  -  Noc  ', 'a\u0001b\u001fc\u0000', 'Zażółć gęślą jaźń', ' ']) {
    assert.equal(repair(input), input);
  }
});

test('repairPolishTitle is not idempotent and is meant to run once', async (t) => {
  const repair = withRepair(t);
  assert.equal(repair(repair('a||')), 'ażż');
});

// Strings biased towards the characters and contexts the rules look at.
const ruleChars = fc.constantFrom(
  '\u0004', '\u0005', '\u0006', '\u0007', '\u0018', '\u0019', '|', '{', '}', '[', ']', 'B', 'D',
  'a', 'o', 'z', 'c', 'A', 'M', 'ł', 'ó', 'Ż', 'é', ' ', '\u00a0', '-', ' - ', 'na', 'Mc', 'Du', '_', '1',
  '\ud83c', '\udfb5', '\u0000',
);
const songLike = fc.oneof(
  fc.array(ruleChars, { maxLength: 30 }).map((parts) => parts.join('')),
  fc.string({ unit: 'binary', maxLength: 40 }),
);

const ALLOWED = new Map([
  ['\u0004', 'Ą'],
  ['\u0005', 'ą'],
  ['\u0006', 'Ć'],
  ['\u0007', 'ć'],
  ['\u0018', 'Ę'],
  ['\u0019', 'ę'],
  ['|', 'ż'],
  ['{', 'Ż'],
  ['[', 'ś'],
  ['B', 'ł'],
  ['D', 'ń'],
]);

test('property: the repair never throws and changes only the characters its rules name', async (t) => {
  const repair = withRepair(t);
  fc.assert(
    fc.property(songLike, (input) => {
      const output = repair(input);
      assert.equal(typeof output, 'string');
      assert.equal(output.length, input.length);
      for (let i = 0; i < input.length; i += 1) {
        if (output[i] !== input[i]) {
          assert.equal(output[i], ALLOWED.get(input[i]), `position ${i} of ${JSON.stringify(input)}`);
        }
      }
      // Control characters are restored whatever the context.
      assert.ok(!/[\u0004-\u0007\u0018\u0019]/.test(output));
    }),
    { numRuns: 2000 },
  );
});
