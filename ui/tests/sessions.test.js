import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  countOf,
  formatDateTime,
  healthColor,
  healthLabel,
  initialMessage,
  maxTurnsToStore,
  modelToStore,
  newSessions,
  resumeColor,
  shortId,
} from '../src/lib/sessions.js';

test('the health table: label, dot and Resume colour', () => {
  const cases = [
    ['valid', 'Valid', '--success', '--success'],
    ['stale', 'Stale', '--warning', '--success'],
    ['expired', 'Expired', '--danger', '--warning'],
    ['unknown', 'Unknown', '--text-tertiary', '--success'],
    ['something else', 'Unknown', '--text-tertiary', '--success'],
    ['toString', 'Unknown', '--text-tertiary', '--success'],
  ];
  for (const [health, label, dot, resume] of cases) {
    assert.deepEqual([healthLabel(health), healthColor(health), resumeColor(health)], [label, `var(${dot})`, `var(${resume})`], health);
  }
});

test('shortId keeps 12 characters whole and cuts longer ids to 8 and "..."', () => {
  const cases = [
    ['', ''],
    ['abc', 'abc'],
    ['123456789012', '123456789012'],
    ['1234567890123', '12345678...'],
    ['3f2a9c1e-0b7d-4e8a-9c61-5d0f3b2a7e94', '3f2a9c1e...'],
  ];
  for (const [id, shown] of cases) assert.equal(shortId(id), shown, id);
});

test('counts: 0 sessions, 1 session, 2 sessions', () => {
  const cases = [
    [0, 'session', '0 sessions'],
    [1, 'session', '1 session'],
    [2, 'session', '2 sessions'],
    [1, 'untracked session', '1 untracked session'],
    [3, 'untracked session', '3 untracked sessions'],
  ];
  for (const [count, noun, text] of cases) assert.equal(countOf(count, noun), text);
});

test('formatDateTime shows date and time of the instant in the locale form', () => {
  const text = '2024-05-20T08:30:00+00:00';
  assert.equal(formatDateTime(text), new Date(Date.UTC(2024, 4, 20, 8, 30)).toLocaleString());
});

test('launch options: "Default" stores no model; max turns as the whole number the text starts with', () => {
  assert.deepEqual(['', 'opus', 'sonnet', 'haiku'].map(modelToStore), [null, 'opus', 'sonnet', 'haiku']);
  const cases = [
    ['', null],
    ['  ', null],
    ['12', 12],
    ['12.9', 12],
    ['80', 80],
    ['0', 0],
    ['-3', -3],
  ];
  for (const [text, value] of cases) assert.equal(maxTurnsToStore(text), value, text);
});

test('the initial message: the typed text trimmed, or the greeting naming the project', () => {
  const cases = [
    ['', 'Orvelle', 'Hello Claude, its time to work on Orvelle'],
    ['   ', 'Orvelle', 'Hello Claude, its time to work on Orvelle'],
    ['  fix the tests \n', 'Orvelle', 'fix the tests'],
    ['', '  spaced  ', 'Hello Claude, its time to work on   spaced  '],
  ];
  for (const [typed, name, message] of cases) assert.equal(initialMessage(typed, name), message);
});

test('new sessions are those not in the snapshot, in the answer order', () => {
  const found = [{ session_id: 'c' }, { session_id: 'a' }, { session_id: 'b' }];
  assert.deepEqual(newSessions(new Set(['a']), found).map((s) => s.session_id), ['c', 'b']);
  assert.deepEqual(newSessions(new Set(), []), []);
  assert.deepEqual(newSessions(new Set(['a', 'b', 'c']), found), []);
});
