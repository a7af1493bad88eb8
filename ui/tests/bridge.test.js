// The page's command bridge, against a stand-in for the shell's message handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHandler } from './support/bridge.js';
import { invoke } from '../src/lib/bridge.js';

test('invoke sends the name and one argument object and resolves with the value', async () => {
  const calls = fakeHandler(async () => '{"ok":true,"value":{"id":"a","n":[1,null]}}');
  assert.deepEqual(await invoke('list_projects', { x: null }), { id: 'a', n: [1, null] });
  assert.deepEqual(await invoke('lock_app'), { id: 'a', n: [1, null] });
  assert.deepEqual(calls, [
    { cmd: 'list_projects', args: { x: null } },
    { cmd: 'lock_app', args: {} },
  ]);
});

test('invoke rejects with one plain text, never an Error', async () => {
  const cases = [
    [async () => '{"ok":false,"error":"Incorrect PIN"}', 'Incorrect PIN'],
    [async () => 'not json', 'Malformed answer from the command bridge'],
    [async () => { throw new Error('handler failed'); }, 'handler failed'],
    [() => { throw new TypeError('cannot be cloned'); }, 'cannot be cloned'],
  ];
  for (const [reply, text] of cases) {
    fakeHandler(reply);
    const error = await invoke('x', {}).then(() => null, (e) => e);
    assert.equal(error, text);
  }
  delete globalThis.webkit;
  assert.equal(await invoke('x', {}).catch((e) => e), 'The command bridge is not available');
});
