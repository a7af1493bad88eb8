// The page's command bridge and its toast and confirmation store, run in node against a stand-in
// for the shell's message handler. The store is compiled by the page's own Svelte compiler.
import { test, mock, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { repoRoot } from '../lib/app.js';

const uiDir = path.join(repoRoot, 'ui');
const { invoke } = await import(pathToFileURL(path.join(uiDir, 'src/lib/bridge.js')));

function fakeHandler(reply) {
  const calls = [];
  globalThis.webkit = {
    messageHandlers: {
      morvathdeck: {
        postMessage(message) {
          calls.push(message);
          return reply(message);
        },
      },
    },
  };
  return calls;
}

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

let ToastStore;
before(async () => {
  const require = createRequire(path.join(uiDir, 'package.json'));
  const { compileModule } = require('svelte/compiler');
  const source = fs.readFileSync(path.join(uiDir, 'src/lib/toast.svelte.js'), 'utf8');
  const { js } = compileModule(source, { generate: 'client', filename: 'toast.svelte.js' });
  // Written beside the page's packages so that its "svelte/internal/client" import resolves.
  const cache = path.join(uiDir, 'node_modules', '.cache');
  fs.mkdirSync(cache, { recursive: true });
  const file = path.join(cache, `toast-store-${process.pid}.mjs`);
  fs.writeFileSync(file, js.code);
  try {
    ({ ToastStore } = await import(pathToFileURL(file)));
  } finally {
    fs.rmSync(file, { force: true });
  }
});

test('toasts get growing ids, stack oldest first and each leaves 3 s after it came', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const store = new ToastStore();
    store.addToast('one', 'success');
    mock.timers.tick(400);
    store.addToast('one');
    mock.timers.tick(400);
    store.addToast('<b>"three"</b>', 'error');
    assert.deepEqual(store.toasts, [
      { id: 0, message: 'one', type: 'success' },
      { id: 1, message: 'one', type: 'info' },
      { id: 2, message: '<b>"three"</b>', type: 'error' },
    ]);
    mock.timers.tick(2200);
    assert.deepEqual(store.toasts.map((t) => t.id), [1, 2]);
    mock.timers.tick(400);
    assert.deepEqual(store.toasts.map((t) => t.id), [2]);
    mock.timers.tick(400);
    assert.deepEqual(store.toasts, []);
    store.addToast('again');
    assert.equal(store.toasts[0].id, 3);
  } finally {
    mock.timers.reset();
  }
});

test('a question settles with its answer; a second question takes the first one over', async () => {
  const store = new ToastStore();
  const first = store.confirm('Delete this link?');
  assert.equal(store.confirmVisible, true);
  assert.equal(store.confirmMessage, 'Delete this link?');
  let firstSettled = false;
  first.then(() => {
    firstSettled = true;
  });
  const second = store.confirm('Delete this project?');
  assert.equal(store.confirmMessage, 'Delete this project?');
  store.resolveConfirm(true);
  assert.equal(await second, true);
  assert.equal(store.confirmVisible, false);
  assert.equal(store.confirmResolve, null);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(firstSettled, false);

  const third = store.confirm('Sure?');
  store.resolveConfirm(false);
  assert.equal(await third, false);
  store.resolveConfirm(true);  // nothing pending: only hides the dialog
  assert.equal(store.confirmVisible, false);
});
