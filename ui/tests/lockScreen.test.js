import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cmds, fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { LockScreenState } from '../src/lib/lockScreen.svelte.js';
import { DEFAULT_PROFILE_COLOR, NewProfileFormState } from '../src/lib/newProfileForm.svelte.js';
import { profileStore } from '../src/lib/profileStore.svelte.js';

const work = { id: 'w', name: 'Work', color: '#3B82F6', has_pin: true };
const home = { id: 'h', name: 'Home', color: '#10B981', has_pin: true };
const open = { id: 'o', name: 'Open', color: '#8B5CF6', has_pin: false };
const PALETTE = ['#3B82F6', '#10B981'];

// A backend whose right PIN is "1234" for every profile; `table` answers otherwise.
function backend(table = {}) {
  return fakeBackend({
    list_profiles: [work, home, open],
    get_profile_color_palette: PALETTE,
    verify_profile_pin: ({ pin }) => pin === '1234',
    unlock_profile: ({ profileId }) => [work, home, open].find((p) => p.id === profileId),
    ...table,
  });
}

// The lock screen as shown, loaded, with the most recently used profile (Work) selected.
async function shown(table = {}) {
  const calls = backend(table);
  const unlocked = [];
  const focused = [];
  const lock = new LockScreenState({ onunlocked: () => unlocked.push(profileStore.active?.id), focusPin: () => focused.push(true) });
  await lock.load();
  calls.length = 0;
  return { lock, calls, unlocked, focused };
}

// Types `text` into the PIN field one key at a time, each answer settling before the next key.
async function type(lock, text) {
  for (const key of text) {
    lock.pinText += key;
    lock.pinTyped();
    await flush(3);
  }
}

const checks = (calls) => calls.filter((c) => c.cmd === 'verify_profile_pin').map((c) => c.args.pin);

test('loading selects the most recently used profile and reads the colours; a failure is told', async () => {
  const { lock } = await shown();
  assert.equal(lock.selectedId, 'w');
  assert.deepEqual(lock.otherProfiles.map((p) => p.id), ['h', 'o']);
  assert.deepEqual(profileStore.palette, PALETTE);

  backend({ list_profiles: refuse('IO error: gone') });
  const failed = new LockScreenState();
  await failed.load();
  assert.equal(failed.loginError, 'Could not load profiles: IO error: gone');
});

test('a list that cannot be read is told as such, never as no profile at all', async () => {
  profileStore.profiles = [];
  const why = 'Failed to read the profiles registry: Permission denied (os error 13)';
  backend({ list_profiles: refuse(why) });
  profileStore.palette = [];
  const failed = new LockScreenState();
  await failed.load();
  assert.equal(failed.listFailed, true);
  assert.equal(failed.selectedProfile, null);
  assert.equal(failed.loginError, `Could not load profiles: ${why}`);
  assert.deepEqual(profileStore.palette, PALETTE, 'the colours for a new profile are read all the same');

  // The colours alone failing: the list was read, and says what it says.
  backend({ list_profiles: [], get_profile_color_palette: refuse('IO error: gone') });
  profileStore.palette = [];
  const empty = new LockScreenState();
  await empty.load();
  assert.equal(empty.listFailed, false);
  assert.equal(empty.loginError, 'Could not load profiles: IO error: gone');
});

test('typing checks silently from the fourth character and opens the profile on a right PIN', async () => {
  const { lock, calls, unlocked } = await shown();
  await type(lock, '123');
  assert.deepEqual(calls, [], 'no check before four characters');
  await type(lock, '4');
  assert.deepEqual(cmds(calls), ['verify_profile_pin', 'unlock_profile']);
  assert.deepEqual(calls[1].args, { profileId: 'w', pin: '1234' });
  assert.deepEqual(unlocked, ['w'], 'onunlocked once, with the profile in the store');
  assert.equal(lock.unlocking, true);
  // Once the unlock has begun nothing more is tried.
  await lock.tryUnlock(true);
  assert.equal(calls.length, 2);
});

test('a wrong PIN: silent checks say nothing, at most three per entry; Enter says "Incorrect PIN" without checking again', async () => {
  const { lock, calls } = await shown();
  await type(lock, '999999999');
  assert.deepEqual(checks(calls), ['9999', '99999', '999999'], 'three silent checks of one entry, never five');
  assert.deepEqual([lock.loginError, lock.pinText], ['', '999999999'], 'the text stays, nothing is said');

  // Enter checks what the silent checks no longer do.
  await lock.tryUnlock(true);
  assert.deepEqual(checks(calls).length, 4);
  assert.deepEqual([lock.loginError, lock.pinText], ['Incorrect PIN', '']);

  // An emptied field starts a new entry; Enter on the very text a silent check just refused says
  // so without a second check.
  calls.length = 0;
  await type(lock, '5555');
  await lock.tryUnlock(true);
  assert.deepEqual(checks(calls), ['5555']);
  assert.deepEqual([lock.loginError, lock.pinText], ['Incorrect PIN', '']);

  // The first key after an error empties it.
  await type(lock, '1');
  assert.equal(lock.loginError, '');
});

test('Enter with fewer than four characters does nothing; a profile without PIN opens with a null PIN and no check', async () => {
  const { lock, calls, unlocked } = await shown();
  lock.pinText = '123';
  await lock.tryUnlock(true);
  assert.deepEqual([calls, lock.loginError], [[], '']);

  lock.select('o');
  await lock.tryUnlock(true);
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['unlock_profile', { profileId: 'o', pin: null }]]);
  assert.deepEqual(unlocked, ['o']);
});

test('a refused check (the lockout) is told as the backend says it and empties the field, silent or not', async () => {
  for (const explicit of [false, true]) {
    const { lock } = await shown({ verify_profile_pin: refuse('Too many attempts. Try again in 30 seconds.') });
    if (explicit) {
      lock.pinText = '12345';
      await lock.tryUnlock(true);
    } else {
      await type(lock, '1234');
    }
    assert.deepEqual([lock.loginError, lock.pinText], ['Too many attempts. Try again in 30 seconds.', ''], String(explicit));
  }
});

test('a failed unlock says "Unlock failed: " and keeps the PIN for another try', async () => {
  const { lock, unlocked } = await shown({ unlock_profile: refuse('Decryption failed') });
  await type(lock, '1234');
  assert.deepEqual([lock.loginError, lock.pinText, lock.unlocking, unlocked], ['Unlock failed: Decryption failed', '1234', false, []]);
});

test('after a failed unlock the list is read again: a PIN flag the unlock corrected shows at once', async () => {
  let stored = open;
  const { lock, calls } = await shown({
    list_profiles: () => [work, home, stored],
    unlock_profile: () => {
      stored = { ...open, has_pin: true };
      return refuse('Serialization error: missing field `schema_version` at line 10 column 0');
    },
  });
  lock.select('o');
  await lock.tryUnlock(true);
  await flush(3);
  assert.deepEqual(cmds(calls), ['unlock_profile', 'list_profiles']);
  assert.equal(lock.selectedProfile.has_pin, true, 'the PIN field shows');
  assert.equal(lock.loginError, 'Unlock failed: Serialization error: missing field `schema_version` at line 10 column 0');
});

test('one check at a time: keys typed meanwhile start none, Enter waits for it and then decides', async () => {
  const answer = held();
  const { lock, calls } = await shown({ verify_profile_pin: answer.reply });
  await type(lock, '12345');
  assert.deepEqual(checks(calls), ['1234'], 'the fifth key starts no second check');
  const enter = lock.tryUnlock(true);
  answer.answer(false);
  await enter;
  await flush(3);
  assert.deepEqual(checks(calls), ['1234', '12345'], 'Enter checks the longer text once the first check ended');
  assert.equal(lock.loginError, 'Incorrect PIN');
});

test('another profile chosen while its PIN is checked: the right answer opens nothing', async () => {
  const answer = held();
  const { lock, calls, unlocked, focused } = await shown({ verify_profile_pin: answer.reply });
  await type(lock, '1234');
  lock.select('h');
  assert.deepEqual([lock.selectedId, lock.pinText, focused.length], ['h', '', 1]);
  answer.answer(true);
  await flush(5);
  assert.deepEqual(cmds(calls), ['verify_profile_pin']);
  assert.deepEqual([unlocked, lock.unlocking], [[], false]);
});

test('New Profile: the suggested colour, then the created profile selected, not opened', async () => {
  const { lock, calls, focused } = await shown({
    suggest_profile_color: '#10B981',
    create_profile: ({ name }) => ({ ...home, id: 'n', name, has_pin: false }),
    list_profiles: [{ ...home, id: 'n', name: 'Client X' }, work],
  });
  lock.pinText = '12';
  lock.openCreate();
  await flush(3);
  assert.deepEqual([lock.mode, lock.form.color], ['create', '#10B981']);
  lock.form.name = '  Client X ';
  const toasts = toastsSince();
  await lock.createProfile();
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
    ['suggest_profile_color', {}],
    ['create_profile', { name: 'Client X', pin: null, color: '#10B981' }],
    ['list_profiles', {}],
  ]);
  assert.deepEqual(toasts(), ['success: Profile "Client X" created']);
  assert.deepEqual([lock.mode, lock.selectedId, lock.pinText, focused.length], ['login', 'n', '', 1]);

  // A failed suggestion keeps the colour there was; a refused creation is the form's error.
  backend({ suggest_profile_color: refuse('boom'), create_profile: refuse('A profile with that name already exists') });
  lock.openCreate();
  await flush(3);
  assert.deepEqual([lock.form.name, lock.form.color], ['', '#10B981']);
  lock.form.name = 'work';
  await lock.createProfile();
  assert.deepEqual([lock.mode, lock.form.error, lock.form.creating], ['create', 'A profile with that name already exists', false]);
  lock.backToLogin();
  assert.deepEqual([lock.mode, focused.length], ['login', 2]);
});

test('the new-profile form: its checks in their order before anything is sent, then the trimmed name and the PIN or null', async () => {
  const cases = [
    // name, PIN, confirmation, error line, sent
    ['', '', '', 'Name is required', null],
    ['  ', '1234', '1234', 'Name is required', null],
    ['Work', '123', '', 'PIN must be at least 4 characters', null],
    ['Work', '', 'left over', 'PINs do not match', null],
    ['Work', '12345', '12354', 'PINs do not match', null],
    [' Work ', '', '', '', ['Work', null, DEFAULT_PROFILE_COLOR]],
    ['Work', ' 1234', ' 1234', '', ['Work', ' 1234', DEFAULT_PROFILE_COLOR]],
  ];
  for (const [name, pin, confirmation, error, sent] of cases) {
    const form = new NewProfileFormState();
    Object.assign(form, { name, pin, confirmation });
    let got = null;
    const made = await form.submit(async (...args) => {
      got = args;
      assert.equal(form.creating, true);
      return '';
    });
    const label = JSON.stringify([name, pin, confirmation]);
    assert.deepEqual([form.error, got, made, form.creating], [error, sent, error === '', false], label);
  }

  const form = new NewProfileFormState();
  assert.equal(form.mayCreate, false, 'a blank name');
  form.name = 'Work';
  assert.equal(form.mayCreate, true);
  assert.equal(await form.submit(async () => 'A profile with that name already exists'), false);
  assert.equal(form.error, 'A profile with that name already exists');
  form.error = 'PIN must be at least 4 characters';
  form.pinTyped('1234');
  assert.equal(form.error, '', 'the length message goes once the PIN is long enough');
});
