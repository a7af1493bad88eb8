// The toasts and the one yes/no question.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { flush } from './support/flush.js';
import { ToastStore } from '../src/lib/toast.svelte.js';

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
  await flush();
  assert.equal(firstSettled, false);

  const third = store.confirm('Sure?');
  store.resolveConfirm(false);
  assert.equal(await third, false);
  store.resolveConfirm(true);  // nothing pending: only hides the dialog
  assert.equal(store.confirmVisible, false);
});
