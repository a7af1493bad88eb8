import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend } from './support/bridge.js';
import { createAndOpenFirstProfile } from '../src/lib/firstRun.js';
import { toastStore } from '../src/lib/toast.svelte.js';

const made = { id: 'n1', name: 'Work', has_pin: true };

test('the first profile is created, then opened with the same PIN', async () => {
  const calls = fakeBackend(({ cmd }) => made);
  assert.equal(await createAndOpenFirstProfile('Work', '2468', '#10B981'), '');
  assert.deepEqual(calls, [
    { cmd: 'create_profile', args: { name: 'Work', pin: '2468', color: '#10B981' } },
    { cmd: 'unlock_profile', args: { profileId: 'n1', pin: '2468' } },
  ]);
});

test('a refused creation is the form\'s error and opens nothing', async () => {
  const calls = fakeBackend(() => {
    throw 'A profile with that name already exists';
  });
  assert.equal(await createAndOpenFirstProfile('Work', null, '#3B82F6'), 'A profile with that name already exists');
  assert.deepEqual(calls.map((c) => c.cmd), ['create_profile']);
});

test('a failed opening after the creation goes on, with the reason in a toast', async () => {
  fakeBackend(({ cmd }) => {
    if (cmd === 'unlock_profile') throw 'Profile data file is unreadable';
    return made;
  });
  const before = toastStore.toasts.length;
  assert.equal(await createAndOpenFirstProfile('Work', '2468', '#3B82F6'), '');
  assert.deepEqual(toastStore.toasts.slice(before).map(({ message, type }) => [message, type]), [
    ['Unlock failed: Profile data file is unreadable', 'error'],
  ]);
});
