// The test library's judge of a page's saves against the keys that reached it (lib/typing.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAUSE, judgeSaves } from '../lib/typing.js';

const { SHORT, EDGE, LONG } = PAUSE;

// 'abc' typed: each key with the pause that followed it.
const typed = (...pauses) => ['a', 'ab', 'abc'].map((text, i) => ({ text, pause: pauses[i] ?? SHORT }));

test('judgeSaves: a save after each pause of at least the delay and after the last key, none after a shorter one', () => {
  const cases = [
    ['quick keys, one save at the end', typed(SHORT, SHORT), ['abc'], []],
    ['every key held back, a save after each', typed(LONG, LONG), ['a', 'ab', 'abc'], []],
    ['one long pause in between', typed(SHORT, LONG), ['ab', 'abc'], []],
    ['a pause at the edge, saved', typed(EDGE, SHORT), ['a', 'abc'], []],
    ['a pause at the edge, not saved', typed(EDGE, SHORT), ['abc'], []],
    [
      'a save while the keys came faster than the pause',
      typed(SHORT, SHORT),
      ['ab', 'abc'],
      ['a save of "ab" after a pause shorter than the save delay'],
    ],
    ['no save after a long pause', typed(LONG, SHORT), ['abc'], ['no save of "a" after a pause of at least the save delay']],
    ['no save at all', typed(SHORT, SHORT), [], ['no save of "abc" after the last key']],
    [
      'the last save not the whole text',
      typed(SHORT, SHORT),
      ['ab'],
      ['a save of "ab" after a pause shorter than the save delay', 'no save of "abc" after the last key'],
    ],
    ['the whole text saved twice', typed(SHORT, SHORT), ['abc', 'abc'], ['saves no pause calls for: ["abc"]']],
    ['a save of a text no key left', typed(SHORT, SHORT), ['abc', 'abd'], ['saves no pause calls for: ["abd"]']],
    [
      'saves out of order',
      typed(LONG, LONG),
      ['ab', 'a', 'abc'],
      ['no save of "a" after a pause of at least the save delay', 'no save of "abc" after the last key', 'saves no pause calls for: ["a","abc"]'],
    ],
  ];
  for (const [name, keys, saves, faults] of cases) assert.deepEqual(judgeSaves(keys, saves), faults, name);
});
