import { test } from 'node:test';
import assert from 'node:assert/strict';
import { attempt, copyText } from '../src/lib/feedback.js';
import { toastsSince } from './support/toasts.js';

test('attempt answers the value of a step that worked, else null after an error notice with its prefix', async () => {
  const cases = [
    [async () => 7, { value: 7 }, []],
    [async () => undefined, { value: undefined }, []],
    [async () => { throw 'boom'; }, null, ['error: Failed: boom']],
    [() => { throw new Error('gone'); }, null, ['error: Failed: Error: gone']],
  ];
  for (const [call, answer, said] of cases) {
    const shown = toastsSince();
    assert.deepEqual(await attempt('Failed: ', call), answer);
    assert.deepEqual(shown(), said);
  }
});

test('copyText says so once the clipboard took the text; a refused write or no clipboard shows nothing', async () => {
  const taken = [];
  const cases = [
    [() => ({ writeText: async (text) => taken.push(text) }), ['info: Copied']],
    [() => ({ writeText: async () => { throw new Error('NotAllowedError'); } }), []],
    [() => undefined, []],
  ];
  for (const [clipboard, said] of cases) {
    const shown = toastsSince();
    await copyText(clipboard, 'secret', 'Copied');
    assert.deepEqual(shown(), said);
  }
  assert.deepEqual(taken, ['secret']);
});
