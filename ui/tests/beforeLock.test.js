import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { onBeforeLock, runBeforeLock } from '../src/lib/beforeLock.js';

test('locking awaits every registered task, ignores their failures, and forgets unregistered ones', async () => {
  const done = [];
  const off = [
    onBeforeLock(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      done.push('notes saved');
    }),
    onBeforeLock(() => {
      throw new Error('sample already gone');
    }),
    onBeforeLock(async () => {
      throw 'No profile is unlocked';
    }),
    onBeforeLock(() => done.push('plain function')),
  ];
  const gone = onBeforeLock(() => done.push('unmounted'));
  gone();
  // The bound is the next test's: here it only has to outlast a slow machine's 20 ms.
  await runBeforeLock(60000);
  assert.deepEqual(done.sort(), ['notes saved', 'plain function']);
  for (const unregister of off) unregister();
  done.length = 0;
  await runBeforeLock();
  assert.deepEqual(done, []);
});

test('a task that never ends holds the lock back only for the bound', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const off = onBeforeLock(() => new Promise(() => {}));
    let settled = false;
    const locking = runBeforeLock(2000).then(() => {
      settled = true;
    });
    mock.timers.tick(1999);
    await Promise.resolve();
    assert.equal(settled, false);
    mock.timers.tick(1);
    await locking;
    assert.equal(settled, true);
    off();
  } finally {
    mock.timers.reset();
  }
});
