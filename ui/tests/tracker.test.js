import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { CHECKS, FIRST_CHECK_MS, NEXT_CHECK_MS, onSessionsTracked, startTracker, waitingTrackers } from '../src/lib/tracker.js';

let clock;

// A mocked clock for setTimeout.
function mockTime(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  clock = t.mock.timers;
}

// Lets the mocked clock run `ms`, a second at a time, and every call that the timers started settle.
async function advance(ms) {
  for (let left = ms; left > 0; left -= 1000) {
    clock.tick(Math.min(left, 1000));
    await flush(20);
  }
}

// A backend whose discover_sessions answers the next list of `answers` at each call (the last one
// again when they run out); `failOn` names a command that fails with "boom".
function backend(answers, failOn = null) {
  let call = 0;
  return fakeBackend(({ cmd, args }) => {
    if (cmd === failOn) return refuse('boom');
    if (cmd === 'discover_sessions') return answers[Math.min(call++, answers.length - 1)].map((id) => ({ session_id: id, modified_at: '' }));
    if (cmd === 'add_session') return { id: `rec-${args.sessionId}`, session_id: args.sessionId };
    return null;
  });
}

test('the tracker checks 3 s after the launch, then 5 s after each empty check, and tracks what is new', async (t) => {
  mockTime(t);
  const cases = [
    { name: 'found at check 1', answers: [['old', 'new1']], checks: 1, added: ['new1'] },
    { name: 'found at check 3, two at once, newest first', answers: [['old'], ['old'], ['n2', 'old', 'n1']], checks: 3, added: ['n2', 'n1'] },
    { name: 'found at the last check', answers: [[], [], [], [], ['late']], checks: 5, added: ['late'] },
  ];
  for (const { name, answers, checks, added } of cases) {
    const calls = backend(answers);
    const reloaded = [];
    const stop = onSessionsTracked((projectId) => reloaded.push(projectId));
    const toasts = toastsSince();
    startTracker('p1', new Set(['old']));
    await advance(FIRST_CHECK_MS - 1);
    assert.equal(calls.length, 0, `${name}: nothing before 3 s`);
    await advance(1);
    for (let n = 1; n < checks; n += 1) {
      await advance(NEXT_CHECK_MS - 1);
      assert.equal(calls.filter((c) => c.cmd === 'discover_sessions').length, n, `${name}: check ${n + 1} waits 5 s`);
      await advance(1);
    }
    assert.deepEqual(
      calls.map((c) => [c.cmd, c.args]),
      [
        ...Array.from({ length: checks }, () => ['discover_sessions', { projectId: 'p1' }]),
        ...added.map((id) => ['add_session', { projectId: 'p1', sessionId: id, label: '' }]),
      ],
      name,
    );
    assert.deepEqual(reloaded, ['p1'], `${name}: the view reloads once`);
    assert.deepEqual(toasts(), ['success: New session tracked'], name);
    assert.equal(waitingTrackers(), 0, `${name}: the tracker has ended`);
    stop();
  }
});

test('five empty checks: one "Could not auto-detect" notice and no sixth check', async (t) => {
  mockTime(t);
  const calls = backend([['old']]);
  const toasts = toastsSince();
  startTracker('p1', new Set(['old']));
  await advance(FIRST_CHECK_MS + (CHECKS - 1) * NEXT_CHECK_MS);
  assert.equal(calls.length, 5);
  assert.deepEqual(toasts(), ['info: Could not auto-detect session. Try Discover.']);
  await advance(60000);
  assert.equal(calls.length, 5);
  assert.equal(waitingTrackers(), 0);
});

test('a failing call ends the tracker with "Auto-discover error: "; sessions added before stay', async (t) => {
  mockTime(t);
  for (const failOn of ['discover_sessions', 'add_session']) {
    const calls = backend([['a', 'b']], failOn);
    const toasts = toastsSince();
    startTracker('p1', new Set());
    await advance(FIRST_CHECK_MS);
    assert.deepEqual(toasts(), ['error: Auto-discover error: boom'], failOn);
    await advance(60000);
    assert.equal(calls.length, failOn === 'discover_sessions' ? 1 : 2, failOn);
  }
});

test('trackers run side by side, each with its own project and snapshot', async (t) => {
  mockTime(t);
  const calls = fakeBackend(({ cmd, args }) =>
    cmd === 'discover_sessions' ? [{ session_id: `${args.projectId}-s` }, { session_id: 'shared' }] : null,
  );
  startTracker('p1', new Set(['shared']));
  startTracker('p2', new Set(['shared', 'p2-s']));
  assert.equal(waitingTrackers(), 2);
  await advance(FIRST_CHECK_MS);
  assert.deepEqual(calls.filter((c) => c.cmd === 'add_session').map((c) => c.args), [{ projectId: 'p1', sessionId: 'p1-s', label: '' }]);
  assert.equal(waitingTrackers(), 1, 'p2 found nothing new and waits for its next check');
  await advance(CHECKS * NEXT_CHECK_MS);
});
