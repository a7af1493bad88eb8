import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cmds, fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { endOpening } from '../src/lib/opening.js';
import { profileStore } from '../src/lib/profileStore.svelte.js';
import { SettingsDialogState } from '../src/lib/settingsDialog.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';
import { unlockStore } from '../src/lib/unlockStore.svelte.js';

const work = { id: 'w', name: 'Work', color: '#3B82F6', has_pin: false };
const workWithPin = { ...work, has_pin: true };

// The backend of an unlocked profile; `table` answers more, or otherwise.
function backend(table = {}) {
  return fakeBackend({
    has_pin: false,
    get_lock_timeout: 5,
    get_profile_color_palette: ['#3B82F6', '#10B981'],
    get_active_profile: () => profileStore.active,
    list_profiles: () => [profileStore.active ?? work],
    ...table,
  });
}

// The dialog as it stands after opening on a profile.
async function openDialog(profile = work, table = {}) {
  profileStore.setActive(profile);
  const calls = backend({ has_pin: profile.has_pin, ...table });
  const dialog = new SettingsDialogState();
  await dialog.open();
  calls.length = 0;
  return { dialog, calls };
}


test('opening reads five things side by side; a failed read leaves its value, without a word', async () => {
  const reads = ['has_pin', 'get_lock_timeout', 'get_profile_color_palette', 'get_active_profile', 'list_profiles'];
  for (const failing of [null, ...reads]) {
    profileStore.setActive(work);
    profileStore.profiles = [work];
    profileStore.palette = [];
    Object.assign(unlockStore, { hasPin: false, lockMinutes: 5 });
    const table = {
      has_pin: true,
      get_lock_timeout: 15,
      get_active_profile: { ...work, name: 'Fresh' },
      list_profiles: [work, { id: 'o', name: 'Other' }],
    };
    if (failing) table[failing] = refuse('IO error: gone');
    const calls = backend(table);
    const raised = toastsSince();
    const dialog = new SettingsDialogState();
    await dialog.open();
    assert.deepEqual(cmds(calls).sort(), [...reads].sort());
    assert.deepEqual(
      [dialog.hasPin, dialog.lockTimeout, dialog.paletteColors, profileStore.active.name, profileStore.profiles.length],
      [
        failing !== 'has_pin',
        failing === 'get_lock_timeout' ? 5 : 15,
        failing === 'get_profile_color_palette' ? [] : ['#3B82F6', '#10B981'],
        failing === 'get_active_profile' ? 'Work' : 'Fresh',
        failing === 'list_profiles' ? 1 : 2,
      ],
      `failing: ${failing}`,
    );
    assert.deepEqual(raised(), []);
  }

  // The colours are read once for the page: a later opening reads the other four.
  const calls = backend();
  await new SettingsDialogState().open();
  assert.deepEqual(cmds(calls).sort(), reads.filter((read) => read !== 'get_profile_color_palette').sort());
  assert.deepEqual(new SettingsDialogState().paletteColors, ['#3B82F6', '#10B981']);
});

test('rename: a blank name, a refused name, then a saved one; Escape keeps the line, Cancel clears it', async () => {
  let name = 'Work';
  const { dialog, calls } = await openDialog(work, {
    rename_profile: ({ newName }) => {
      if (newName === 'Taken') return refuse('A profile with that name already exists');
      name = newName;
      return null;
    },
    get_active_profile: () => ({ ...work, name }),
  });
  dialog.startRename();
  assert.deepEqual([dialog.renaming, dialog.renameValue], [true, 'Work']);

  dialog.renameValue = '   ';
  await dialog.saveRename();
  assert.equal(dialog.profileError, 'Name cannot be empty');
  assert.deepEqual(calls, []);
  dialog.escapeRename();
  assert.deepEqual([dialog.renaming, dialog.profileError], [false, 'Name cannot be empty']);
  dialog.startRename();
  assert.equal(dialog.profileError, '');

  dialog.renameValue = 'Taken';
  await dialog.saveRename();
  assert.deepEqual([dialog.renaming, dialog.profileError], [true, 'A profile with that name already exists']);
  dialog.cancelRename();
  assert.deepEqual([dialog.renaming, dialog.profileError], [false, '']);

  dialog.startRename();
  dialog.renameValue = '  Personal ';
  calls.length = 0;
  const raised = toastsSince();
  await dialog.saveRename();
  assert.deepEqual(calls, [
    { cmd: 'rename_profile', args: { id: 'w', newName: 'Personal' } },
    { cmd: 'list_profiles', args: {} },
    { cmd: 'get_active_profile', args: {} },
  ]);
  assert.deepEqual([dialog.renaming, profileStore.active.name], [false, 'Personal']);
  assert.deepEqual(raised(), ['success: Profile renamed']);

  // A rename that succeeds takes away what an earlier try said.
  dialog.startRename();
  dialog.renameValue = '';
  await dialog.saveRename();
  dialog.renameValue = 'Home';
  await dialog.saveRename();
  assert.deepEqual([dialog.renaming, dialog.profileError], [false, '']);
});

test('a rename whose reload fails keeps the field open with the reason', async () => {
  const { dialog } = await openDialog(work, { list_profiles: refuse('IO error: unreadable') });
  dialog.startRename();
  dialog.renameValue = 'Home';
  await dialog.saveRename();
  assert.deepEqual([dialog.renaming, dialog.profileError], [true, 'IO error: unreadable']);
});

test('a swatch sets the colour, also the current one; a failure is a toast', async () => {
  for (const [color, reply, toasts] of [
    ['#3B82F6', null, []],
    ['#10B981', null, []],
    ['#10B981', refuse('Profile not found'), ['error: Failed: Profile not found']],
  ]) {
    const { dialog, calls } = await openDialog(work, { set_profile_color: reply });
    const raised = toastsSince();
    await dialog.chooseColor(color);
    assert.deepEqual(calls[0], { cmd: 'set_profile_color', args: { id: 'w', color } });
    assert.deepEqual(cmds(calls), reply ? ['set_profile_color'] : ['set_profile_color', 'list_profiles', 'get_active_profile']);
    assert.deepEqual(raised(), toasts);
  }
});

test('deleting a profile: the PIN first, then the question, then the command', async () => {
  const cases = [
    // profile, typed PIN, answer to the question, backend, sent pin (undefined: not called), error line, deleted
    [workWithPin, '  ', true, null, undefined, "Enter the profile's PIN to confirm deletion", false],
    [workWithPin, '1234', false, null, undefined, '', false],
    [workWithPin, '9999', true, refuse('PIN is incorrect'), '9999', 'PIN is incorrect', false],
    [workWithPin, ' 1234', true, null, ' 1234', '', true],
    [work, '', true, null, null, '', true],
    [work, '', true, refuse('Cannot delete the only profile'), null, 'Cannot delete the only profile', false],
  ];
  for (const [profile, pin, answer, reply, sentPin, error, deleted] of cases) {
    const { dialog, calls } = await openDialog(profile, { delete_profile: reply });
    dialog.openDelete();
    dialog.deletePin = pin;
    const raised = toastsSince();
    const running = dialog.deleteProfile();
    await flush();
    const asked = toastStore.confirmVisible;
    if (asked) {
      assert.equal(toastStore.confirmMessage, `Delete profile "Work"? All projects, sessions, links, and notes for this profile will be removed permanently.`);
      toastStore.resolveConfirm(answer);
    }
    assert.equal(await running, deleted, JSON.stringify([pin, answer]));
    assert.equal(asked, error !== "Enter the profile's PIN to confirm deletion");
    const sent = calls.find((c) => c.cmd === 'delete_profile');
    assert.deepEqual(sent?.args, sentPin === undefined ? undefined : { id: 'w', pin: sentPin });
    assert.equal(dialog.profileError, error);
    assert.equal(dialog.confirmingDelete, true, 'the box stays until the dialog goes');
    assert.equal(dialog.deleting, false);
    assert.deepEqual(raised(), deleted ? ['success: Profile deleted'] : []);
  }
});

test('set or change the PIN: the checks in their order, what is sent, where a failure shows', async () => {
  const cases = [
    // has a PIN, current, new, confirmation, backend, sent (null: not called), error line
    [false, '', '12', '13', null, null, 'PINs do not match'],
    [false, '', '123', '123', null, null, 'PIN must be at least 4 characters'],
    [false, 'ignored', '1234', '1234', null, { currentPin: null, newPin: '1234' }, ''],
    [true, '', '5678', '5678', refuse('Current PIN is incorrect'), { currentPin: '', newPin: '5678' }, 'Current PIN is incorrect'],
    [true, '1234', '  5678', '  5678', null, { currentPin: '1234', newPin: '  5678' }, ''],
  ];
  for (const [hasPin, current, pin, confirmation, reply, sent, error] of cases) {
    const { dialog, calls } = await openDialog(hasPin ? workWithPin : work, { set_pin: reply });
    Object.assign(dialog, { currentPin: current, newPin: pin, confirmPin: confirmation, pinError: 'old' });
    const raised = toastsSince();
    await dialog.submitPin();
    const label = JSON.stringify([hasPin, current, pin, confirmation]);
    assert.deepEqual(calls.find((c) => c.cmd === 'set_pin')?.args ?? null, sent, label);
    assert.equal(dialog.pinError, error, label);
    assert.equal(dialog.pinBusy, false);
    const done = sent !== null && reply === null;
    assert.equal(dialog.hasPin, hasPin || done, label);
    assert.deepEqual([dialog.currentPin, dialog.newPin, dialog.confirmPin], done ? ['', '', ''] : [current, pin, confirmation]);
    if (done) assert.deepEqual(cmds(calls), ['set_pin', 'list_profiles', 'get_active_profile']);
    assert.deepEqual(raised(), done ? ['success: PIN updated'] : []);
  }
});

test('removing the PIN: the form, a wrong PIN, Back, then a removal', async () => {
  const { dialog, calls } = await openDialog(workWithPin, {
    clear_pin: ({ currentPin }) => (currentPin === '2468' ? null : refuse('PIN is incorrect')),
  });
  dialog.pinError = 'old';
  dialog.startRemovePin();
  assert.deepEqual([dialog.removingPin, dialog.pinError], [true, '']);
  dialog.removePinText = '1111';
  await dialog.removePin();
  assert.deepEqual([dialog.pinError, dialog.hasPin, dialog.removingPin, dialog.removePinText], ['PIN is incorrect', true, true, '1111']);
  dialog.backFromRemove();
  assert.deepEqual([dialog.removingPin, dialog.pinError, dialog.removePinText], [false, '', '']);

  dialog.startRemovePin();
  dialog.removePinText = '2468';
  calls.length = 0;
  const raised = toastsSince();
  await dialog.removePin();
  assert.deepEqual(calls, [
    { cmd: 'clear_pin', args: { currentPin: '2468' } },
    { cmd: 'list_profiles', args: {} },
    { cmd: 'get_active_profile', args: {} },
  ]);
  assert.deepEqual([dialog.hasPin, dialog.removingPin, dialog.removePinText, dialog.pinBusy], [false, false, '', false]);
  assert.deepEqual(raised(), ['success: PIN removed']);
});

test('what was typed for one PIN form never shows in the next: leaving a form or a new PIN state empties the fields', async () => {
  let pinSet = true;
  const { dialog } = await openDialog(workWithPin, {
    set_pin: refuse('Current PIN is incorrect'),
    clear_pin: () => {
      pinSet = false;
      return null;
    },
    has_pin: () => pinSet,
  });
  const fields = () => [dialog.currentPin, dialog.newPin, dialog.confirmPin, dialog.removePinText];
  // A refused change keeps the new PIN for a corrected current one.
  Object.assign(dialog, { currentPin: '0000', newPin: '5678', confirmPin: '5678' });
  await dialog.submitPin();
  assert.deepEqual(fields(), ['0000', '5678', '5678', '']);
  dialog.startRemovePin();
  assert.deepEqual(fields(), ['', '', '', '']);
  dialog.removePinText = '2468';
  await dialog.removePin();
  assert.deepEqual([dialog.hasPin, dialog.removingPin, ...fields()], [false, false, '', '', '', '']);

  // Back from the remove form, and a PIN state that changes under the dialog (a restore).
  pinSet = true;
  dialog.newPin = '4321';
  dialog.startRemovePin();
  dialog.removePinText = '99';
  dialog.backFromRemove();
  assert.deepEqual(fields(), ['', '', '', '']);
  dialog.newPin = '4321';
  await dialog.open();
  assert.deepEqual([dialog.hasPin, ...fields()], [true, '', '', '', '']);
  dialog.newPin = '4321';
  await dialog.open();
  assert.deepEqual(fields(), ['', '4321', '', ''], 'the same state keeps what is being typed');
});

test('a choice in the auto-lock list is sent as minutes and kept shown when it fails', async () => {
  for (const [value, reply, toast] of [
    ['0', null, 'success: Lock timeout set to disabled'],
    ['60', null, 'success: Lock timeout set to 60 min'],
    ['15', refuse('No profile is unlocked'), 'error: Failed: No profile is unlocked'],
  ]) {
    const { dialog, calls } = await openDialog(workWithPin, { set_lock_timeout: reply });
    const raised = toastsSince();
    const running = dialog.chooseLockTimeout(value);
    assert.equal(dialog.savingLockTimeout, true);
    await running;
    assert.deepEqual(calls, [{ cmd: 'set_lock_timeout', args: { minutes: Number(value) } }]);
    assert.deepEqual([dialog.lockTimeout, dialog.savingLockTimeout], [Number(value), false]);
    assert.deepEqual(raised(), [toast]);
  }
});

test('quick choices in the auto-lock list are each saved, one after the other, in the order made', async () => {
  const first = held();
  const { dialog, calls } = await openDialog(workWithPin, { set_lock_timeout: ({ minutes }) => (minutes === 2 ? first.reply() : null) });
  const raised = toastsSince();
  const runs = ['2', '5', '10', '15', '30'].map((value) => dialog.chooseLockTimeout(value));
  await flush();
  assert.deepEqual(calls, [{ cmd: 'set_lock_timeout', args: { minutes: 2 } }], 'the next waits for the one before');
  assert.deepEqual([dialog.lockTimeout, dialog.savingLockTimeout], [30, true]);
  first.answer(null);
  await Promise.all(runs);
  assert.deepEqual(
    calls.map((c) => c.args.minutes),
    [2, 5, 10, 15, 30],
  );
  assert.deepEqual(raised(), [2, 5, 10, 15, 30].map((m) => `success: Lock timeout set to ${m} min`));
  assert.equal(dialog.savingLockTimeout, false);
});

test('the request for the PIN to confirm a deletion goes once a PIN is typed, and only that line', async () => {
  const needed = "Enter the profile's PIN to confirm deletion";
  for (const [before, typed, after] of [
    [needed, '1', ''],
    [needed, '  ', needed],
    [needed, '', needed],
    ['PIN is incorrect', '1', 'PIN is incorrect'],
  ]) {
    const { dialog } = await openDialog(workWithPin);
    dialog.openDelete();
    dialog.profileError = before;
    dialog.deletePinTyped(typed);
    assert.equal(dialog.profileError, after, JSON.stringify([before, typed]));
  }
});

test('export: through the save chooser; cancelling calls nothing; a failure of either is told', async () => {
  const refusedChooser = refuse('Command plugin:dialog|save not allowed by ACL');
  const cases = [
    // chooser answer, export answer, commands, toasts
    [null, null, ['plugin:dialog|save'], []],
    ['/home/u/b.json', null, ['plugin:dialog|save', 'export_backup'], ['success: Backup exported successfully']],
    [refusedChooser, null, ['plugin:dialog|save'], ['error: Export failed: Command plugin:dialog|save not allowed by ACL']],
    ['/nope/b.json', refuse('Backup failed: No such file'), ['plugin:dialog|save', 'export_backup'], ['error: Export failed: Backup failed: No such file']],
  ];
  for (const [chosen, reply, commands, toasts] of cases) {
    const { dialog, calls } = await openDialog(work, { 'plugin:dialog|save': chosen, export_backup: reply });
    const raised = toastsSince();
    await dialog.exportBackup();
    assert.deepEqual(cmds(calls), commands);
    assert.deepEqual(calls[0].args, { options: { defaultPath: 'morvathdeck-backup.json', filters: [{ name: 'JSON', extensions: ['json'] }] } });
    if (commands.includes('export_backup')) assert.deepEqual(calls[1].args, { destination: chosen });
    assert.deepEqual(raised(), toasts);
  }
});

test('restore: a plain backup at once, an encrypted one through the PIN box', async () => {
  const cases = [
    // chosen, encrypted, commands, box shown, toasts
    [null, false, ['plugin:dialog|open'], false, []],
    ['/b/plain.json', false, ['plugin:dialog|open', 'check_backup_encrypted', 'restore_backup'], false, ['success: Data restored successfully. Restart the app to finish migration.']],
    ['/b/locked.json', true, ['plugin:dialog|open', 'check_backup_encrypted'], true, []],
    ['/b/bad.json', refuse('Failed to read file: Permission denied'), ['plugin:dialog|open', 'check_backup_encrypted'], false, ['error: Failed: Failed to read file: Permission denied']],
  ];
  for (const [chosen, encrypted, commands, box, toasts] of cases) {
    const { dialog, calls } = await openDialog(work, { 'plugin:dialog|open': chosen, check_backup_encrypted: encrypted });
    const raised = toastsSince();
    await dialog.chooseRestore();
    assert.deepEqual(cmds(calls).slice(0, commands.length), commands, String(chosen));
    assert.deepEqual(calls[0].args, { options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false } });
    if (commands.includes('restore_backup')) assert.deepEqual(calls[2].args, { source: chosen, pin: null });
    assert.equal(dialog.restoreEncrypted && dialog.restorePath !== '', box);
    assert.deepEqual(raised(), toasts);
  }
});

test('the PIN box: a wrong PIN keeps it as typed, Cancel hides it, a restore empties it', async () => {
  const { dialog, calls } = await openDialog(work, {
    'plugin:dialog|open': '/b/locked.json',
    check_backup_encrypted: true,
    restore_backup: ({ pin }) => (pin === '2468' ? null : refuse('Incorrect PIN for this backup')),
  });
  await dialog.chooseRestore();
  dialog.restorePin = '1111';
  let raised = toastsSince();
  await dialog.runRestore(dialog.restorePin);
  assert.deepEqual(calls.at(-1), { cmd: 'restore_backup', args: { source: '/b/locked.json', pin: '1111' } });
  assert.deepEqual(raised(), ['error: Restore failed: Incorrect PIN for this backup']);
  assert.deepEqual([dialog.restoreEncrypted, dialog.restorePath, dialog.restorePin, dialog.restoring], [true, '/b/locked.json', '1111', false]);

  dialog.cancelRestore();
  assert.deepEqual([dialog.restoreEncrypted, dialog.restorePath], [false, '']);

  await dialog.chooseRestore();
  assert.equal(dialog.restorePin, '', 'a new choice starts with an empty field');
  dialog.restorePin = '2468';
  raised = toastsSince();
  await dialog.runRestore(dialog.restorePin);
  assert.deepEqual(raised(), ['success: Data restored successfully. Restart the app to finish migration.']);
  assert.deepEqual([dialog.restoreEncrypted, dialog.restorePath, dialog.restorePin], [false, '', '']);
});

test('after a restore the dialog shows the PIN and timeout the backup brought', async () => {
  let restored = false;
  const { dialog, calls } = await openDialog(work, {
    'plugin:dialog|open': '/b/locked.json',
    check_backup_encrypted: true,
    restore_backup: () => {
      restored = true;
      return null;
    },
    has_pin: () => restored,
    get_lock_timeout: () => (restored ? 30 : 5),
    get_active_profile: () => ({ ...work, has_pin: restored }),
  });
  await dialog.chooseRestore();
  await dialog.runRestore('2468');
  assert.ok(cmds(calls).includes('has_pin'));
  assert.deepEqual([dialog.hasPin, dialog.lockTimeout, profileStore.active.has_pin], [true, 30, true]);
});

test('a chooser that answers after the page has locked starts nothing', async () => {
  for (const [service, action] of [
    ['plugin:dialog|save', 'exportBackup'],
    ['plugin:dialog|open', 'chooseRestore'],
  ]) {
    let answer;
    const { dialog, calls } = await openDialog(work, { [service]: () => new Promise((resolve) => (answer = resolve)) });
    const running = dialog[action]();
    await flush();
    endOpening();
    answer('/b/late.json');
    await running;
    assert.deepEqual(cmds(calls), [service]);
  }
});

test('Show Intro Guide asks for the flag without waiting and ignores a failure', async () => {
  for (const reply of [null, refuse('No profile is unlocked')]) {
    const { dialog, calls } = await openDialog(work, { set_show_intro: reply });
    const raised = toastsSince();
    dialog.showIntroGuide();
    assert.deepEqual(calls, [{ cmd: 'set_show_intro', args: { show: true } }]);
    await flush();
    assert.deepEqual(raised(), []);
  }
});
