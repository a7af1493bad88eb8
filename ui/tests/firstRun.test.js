import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cmds, fakeBackend, refuse } from './support/bridge.js';
import { toastsSince } from './support/toasts.js';
import { createAndOpenFirstProfile } from '../src/lib/firstRun.js';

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
  const calls = fakeBackend(() => refuse('A profile with that name already exists'));
  assert.equal(await createAndOpenFirstProfile('Work', null, '#3B82F6'), 'A profile with that name already exists');
  assert.deepEqual(cmds(calls), ['create_profile']);
});

test('a failed opening after the creation goes on, with the reason in a toast', async () => {
  fakeBackend({ create_profile: made, unlock_profile: refuse('Profile data file is unreadable') });
  const toasts = toastsSince();
  assert.equal(await createAndOpenFirstProfile('Work', '2468', '#3B82F6'), '');
  assert.deepEqual(toasts(), ['error: Unlock failed: Profile data file is unreadable']);
});
