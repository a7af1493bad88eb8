import { test } from 'node:test';
import assert from 'node:assert/strict';
import { idleLockDue, watchInput } from '../src/lib/idle.js';

test('when the idle lock is due', () => {
  const cases = [
    // desktop idle, page idle, minutes, threshold seconds, due
    [600, 600, 0, 0, false],
    [59, 600, 1, 60, false],
    [60, 600, 1, 60, true],
    [75, 75, 1, 60, true],
    [3600, 3, 1, 60, false],
    [3, 3600, 1, 60, false],
    [1, 1, 1, 1, true],
    [299, 1000, 5, 300, false],
  ];
  for (const [system, pageIdle, minutes, threshold, due] of cases) {
    assert.equal(idleLockDue(system, pageIdle, minutes, threshold), due, JSON.stringify([system, pageIdle, minutes]));
  }
});

test("the page's own idle time restarts at every input it sees, until stopped", () => {
  const target = new EventTarget();
  let now = 0;
  const watch = watchInput(target, () => now);
  now = 4999;
  assert.equal(watch.idleSeconds(), 4);
  for (const type of ['keydown', 'pointerdown', 'pointermove', 'wheel', 'touchstart']) {
    now += 10000;
    target.dispatchEvent(new Event(type));
    now += 1500;
    assert.equal(watch.idleSeconds(), 1, type);
  }
  target.dispatchEvent(new Event('focus'));
  now += 2000;
  assert.equal(watch.idleSeconds(), 3);
  watch.stop();
  target.dispatchEvent(new Event('keydown'));
  assert.equal(watch.idleSeconds(), 3);
});
