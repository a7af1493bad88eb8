// The settings dialog: the profile's name and colour, switching and deleting profiles, the PIN,
// the idle lock, backups through the real file choosers, the tour and the support page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  chooserGone,
  configDir,
  createProfiles,
  createProjects,
  holdCalls,
  installUrlRecorder,
  makeFolder,
  must,
  openFile,
  pageTimerRuns,
  projectNames,
  reloadPage,
  resizeWindow,
  sendKeys,
  waitFor,
  waitForChooser,
  withoutTour,
} from '../lib/app.js';
import { withApp } from '../lib/setup.js';
import { BESIDE_CARD, centreOf, chooseEntry, clickAt, clickOnTop, drag, shownEntry } from '../lib/ui.js';
import { focusLook, focusedName, pressKeys, showsFocusRing, tabTo, tabWalk, typeKeys, waitForFocus, waitForFocusDrawn } from '../lib/focus.js';

const SETTINGS = { title: 'Settings' };
const FAST = { MORVATHDECK_TEST_TIME_SCALE: '60' };

// Starts the program with these profiles (created in order, so the last is the most recently
// used), each without the tour at its next opening; the page then routes with them.
async function withProfiles(wanted, body, { env = {}, prepare } = {}) {
  await withApp({ env, prepare }, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const made = await createProfiles(app, wanted);
    await withoutTour(app, made, wanted.map((w) => w.pin));
    await reloadPage(app);
    await body(app, page, made);
  });
}

// Opens a profile from the picker as a user does (a single profile without PIN opens by itself).
async function openProfile(app, page, name, pin = null) {
  await page.waitForText('New Profile');
  await waitFor('the lock screen to settle', async () => !(await page.has('Loading...')));
  if (await page.has({ title: `Switch to ${name}` })) await page.click({ title: `Switch to ${name}` });
  await page.waitForText(pin ? 'Enter your PIN' : 'No PIN set — click below to enter');
  if (pin) await page.type({ placeholder: 'PIN' }, pin);
  else await page.click({ button: 'Open' });
  await page.find(SETTINGS);
  assert.equal((await must(app, 'get_active_profile'))?.name, name);
}

async function openSettings(page) {
  await page.click(SETTINGS);
  await page.waitForText('PIN Lock');
}

async function closeSettings(page) {
  await page.click({ button: 'Close' });
  await page.waitForGone('PIN Lock');
}

function registry(app) {
  return JSON.parse(fs.readFileSync(path.join(configDir(app.home), 'profiles.json'), 'utf8'));
}

function dataFile(app, id) {
  return path.join(configDir(app.home), 'profiles', id, 'data.json');
}

async function pressed(page, query) {
  return (await page.find(query)).getAttribute('aria-pressed');
}

test('rename and recolour: the checks, Escape and Cancel, the toast, the marked swatch', async () => {
  await withProfiles([{ name: 'Home' }, { name: 'Work', color: '#3B82F6' }], async (app, page, [home, work]) => {
    await openProfile(app, page, 'Work');
    await openSettings(page);
    for (const text of [
      'Settings',
      'Profile',
      'Work',
      'No PIN',
      'Color',
      'No PIN set. Set one to lock the app on startup.',
      'Backup & Restore',
      'Export your data to a file or restore from a previous backup. Encrypted backups require the PIN they were created with.',
      'Help',
      'New to Morvathdeck? Take a quick tour of all the features.',
      'Support Morvathdeck',
      'Morvathdeck is free and open source. If it saves you time, consider buying us a coffee.',
    ]) {
      await page.waitForText(text);
    }
    for (const button of ['Rename', 'Switch Profile', 'Delete Profile', 'Set PIN', 'Export Backup', 'Restore from Backup', 'Show Intro Guide', 'Buy Me a Coffee', 'Close']) {
      await page.find({ button });
    }
    assert.equal(await page.has('Auto-Lock Timeout'), false, 'no idle lock without a PIN');
    assert.equal(await page.has({ labelText: 'Current PIN' }), false);
    assert.equal(await page.isEnabled({ button: 'Set PIN' }), false);
    await page.screenshot('settings-without-pin.png');

    // A blank name; Escape leaves what was said, a new Rename starts clean.
    await page.click({ button: 'Rename' });
    const field = { placeholder: 'Profile name' };
    assert.equal(await page.valueOf(field), 'Work');
    await page.clear(field);
    await page.press(field, Key.ENTER);
    await page.waitForText('Name cannot be empty');
    await page.press(field, Key.ESCAPE);
    await page.waitForGone(field);
    await page.waitForText('Name cannot be empty');
    await page.click({ button: 'Rename' });
    await page.waitForGone('Name cannot be empty');

    // A name another profile has, in another case; Cancel takes the line away.
    await page.clear(field);
    await page.type(field, 'HOME');
    await page.click({ button: 'Save' });
    await page.waitForText('A profile with that name already exists');
    await page.click({ button: 'Cancel' });
    await page.waitForGone(field);
    assert.equal(await page.has('A profile with that name already exists'), false);

    // A blank name first, then a good one: the success takes the earlier line away.
    await page.click({ button: 'Rename' });
    await page.clear(field);
    await page.press(field, Key.ENTER);
    await page.waitForText('Name cannot be empty');
    await page.type(field, '  Personal ');
    await page.press(field, Key.ENTER);
    await page.waitForToast('Profile renamed');
    await page.waitForGone(field);
    assert.equal(await page.has('Name cannot be empty'), false, 'no error beside "Profile renamed"');
    await page.waitForText('Personal');
    assert.deepEqual(registry(app).profiles.map((p) => p.name), ['Home', 'Personal']);

    // Colour: the chosen swatch is marked and stored; there is no message.
    assert.equal(await pressed(page, { label: 'Color #3B82F6' }), 'true');
    await page.click({ label: 'Color #10B981' });
    await waitFor('the new colour', async () => (await pressed(page, { label: 'Color #10B981' })) === 'true');
    assert.equal(await pressed(page, { label: 'Color #3B82F6' }), 'false');
    await page.find({ title: '#10B981' });
    assert.equal(registry(app).profiles.find((p) => p.id === work.id).color, '#10B981');
    assert.deepEqual((await page.toasts()).filter((text) => text !== 'Profile renamed'), []);

    // A colour that differs only in letter case marks no swatch; a click on the backdrop closes.
    await must(app, 'set_profile_color', { id: work.id, color: '#10b981' });
    await clickAt(page, 12, 12);
    await page.waitForGone('PIN Lock');
    await openSettings(page);
    await page.find({ label: 'Color #10B981' });
    for (const color of ['#3B82F6', '#10B981', '#8B5CF6', '#F97316', '#EC4899', '#06B6D4', '#F59E0B', '#EF4444']) {
      assert.equal(await pressed(page, { label: `Color ${color}` }), 'false', color);
    }
    assert.equal(registry(app).profiles.find((p) => p.id === home.id).name, 'Home');
    await closeSettings(page);
  });
});

test('PIN: set, update and remove, in the forms\' check order and with the backend\'s texts', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page, [solo]) => {
    await page.find(SETTINGS);
    await openSettings(page);
    const newPin = { labelText: 'Set PIN' };
    const confirm = { placeholder: 'Re-enter PIN' };
    assert.equal(await (await page.find(newPin)).getAttribute('placeholder'), 'At least 4 characters');
    assert.equal(await (await page.find({ labelText: 'Confirm PIN' })).getAttribute('type'), 'password');

    // A confirmation that differs is told before the length; blanks keep the button disabled.
    await page.type(newPin, '12');
    assert.equal(await page.isEnabled({ button: 'Set PIN' }), false, 'the confirmation is empty');
    await page.type(confirm, '13');
    await page.click({ button: 'Set PIN' });
    await page.waitForText('PINs do not match');
    await page.clear(newPin);
    await page.clear(confirm);
    await page.type(newPin, '    ');
    await page.type(confirm, '    ');
    assert.equal(await page.isEnabled({ button: 'Set PIN' }), false, 'four spaces are blank');
    await page.clear(newPin);
    await page.clear(confirm);
    await page.type(newPin, '123');
    await page.type(confirm, '123');
    await page.click({ button: 'Set PIN' });
    await page.waitForText('PIN must be at least 4 characters');
    assert.equal(await page.has('PINs do not match'), false);

    // No longer than the lock screen takes.
    await page.clear(newPin);
    await page.type(newPin, '1'.repeat(40), { delayMs: 0 });
    assert.equal((await page.valueOf(newPin)).length, 32);

    await page.clear(newPin);
    await page.clear(confirm);
    await page.type(newPin, '2468');
    await page.type(confirm, '2468');
    await page.click({ button: 'Set PIN' });
    await page.waitForToast('PIN updated');
    await page.waitForText('A PIN is set. The app will require it on launch.');
    await page.waitForText('PIN protected');
    await page.waitForText('Auto-Lock Timeout');
    await page.waitForText('Lock the app after your PC has been idle for a period of time.');
    assert.equal(await page.has('PIN must be at least 4 characters'), false);
    for (const [label, placeholder] of [
      ['Current PIN', 'Enter current PIN'],
      ['New PIN', 'At least 4 characters'],
      ['Confirm PIN', 'Re-enter PIN'],
    ]) {
      const element = await page.find({ labelText: label });
      assert.equal(await element.getAttribute('placeholder'), placeholder);
      assert.equal(await element.getAttribute('value'), '', `${label} emptied`);
    }
    assert.equal(await must(app, 'has_pin'), true);
    assert.equal(registry(app).profiles[0].has_pin, true);
    assert.equal(JSON.parse(fs.readFileSync(dataFile(app, solo.id), 'utf8')).encrypted, true);
    await page.screenshot('settings-with-pin.png');

    // Update: an empty current PIN is sent as it is and refused.
    await page.type({ labelText: 'New PIN' }, '1357');
    await page.type(confirm, '1357');
    await page.click({ button: 'Update PIN' });
    await page.waitForText('Current PIN is incorrect');
    await page.type({ labelText: 'Current PIN' }, '2468');
    await page.click({ button: 'Update PIN' });
    await page.waitForToast('PIN updated');
    await page.waitForGone('Current PIN is incorrect');
    assert.equal(await must(app, 'verify_profile_pin', { profileId: solo.id, pin: '1357' }), true);

    // Remove: a wrong PIN, Back, then the right one.
    await page.click({ button: 'Remove PIN' });
    const removeField = { labelText: 'Enter current PIN to remove' };
    assert.equal(await (await page.find(removeField)).getAttribute('placeholder'), 'Current PIN');
    assert.equal(await page.isEnabled({ button: 'Remove PIN' }), false);
    assert.equal(await page.has({ button: 'Update PIN' }), false);
    await page.type(removeField, '0000');
    await page.click({ button: 'Remove PIN' });
    await page.waitForText('PIN is incorrect');
    await page.click({ button: 'Back' });
    await page.find({ button: 'Update PIN' });
    assert.equal(await page.has('PIN is incorrect'), false);
    await page.click({ button: 'Remove PIN' });
    assert.equal(await page.valueOf(removeField), '', 'Back emptied the field');
    await page.type(removeField, '1357');
    await page.click({ button: 'Remove PIN' });
    await page.waitForToast('PIN removed');
    await page.waitForText('No PIN set. Set one to lock the app on startup.');
    await page.waitForText('No PIN');
    await page.waitForGone('Auto-Lock Timeout');
    assert.equal(await must(app, 'has_pin'), false);
    assert.equal(JSON.parse(fs.readFileSync(dataFile(app, solo.id), 'utf8')).encrypted, undefined);
  });
});

test('a refused PIN change, then the PIN removed: the "Set PIN" form that follows is empty', async () => {
  await withProfiles([{ name: 'Guarded', pin: '2468' }], async (app, page) => {
    await openProfile(app, page, 'Guarded', '2468');
    await openSettings(page);
    await page.type({ labelText: 'Current PIN' }, '1111');
    await page.type({ labelText: 'New PIN' }, '5678');
    await page.type({ labelText: 'Confirm PIN' }, '5678');
    await page.click({ button: 'Update PIN' });
    await page.waitForText('Current PIN is incorrect');

    await page.click({ button: 'Remove PIN' });
    const removeField = { labelText: 'Enter current PIN to remove' };
    assert.equal(await page.valueOf(removeField), '');
    await page.type(removeField, '2468');
    await page.click({ button: 'Remove PIN' });
    await page.waitForToast('PIN removed');
    await page.waitForText('No PIN set. Set one to lock the app on startup.');
    assert.equal(await page.valueOf({ labelText: 'Set PIN' }), '', 'no new PIN left from the refused change');
    assert.equal(await page.valueOf({ labelText: 'Confirm PIN' }), '');
    assert.equal(await page.isEnabled({ button: 'Set PIN' }), false, 'one press sets nothing');
    assert.equal(await page.has('Current PIN is incorrect'), false);
    await page.screenshot('settings-after-refused-change-and-removal.png');
    assert.equal(await must(app, 'has_pin'), false);
  });
});

const FOCUS_BLUE = 'rgb(59, 130, 246)';
const PALETTE = ['#3B82F6', '#10B981', '#8B5CF6', '#F97316', '#EC4899', '#06B6D4', '#F59E0B', '#EF4444'];

test('the dialog and a question over it hold the keys: Tab goes round inside, each field and the chosen colour show the focus, the focus comes back', async () => {
  await withProfiles([{ name: 'Home' }, { name: 'Guarded', pin: '2468', color: '#10B981' }], async (app, page) => {
    await openProfile(app, page, 'Guarded', '2468');
    await page.click(SETTINGS);
    await page.waitForText('PIN Lock');
    await waitFor('the dialog to take the focus', () =>
      app.driver.executeScript('return document.activeElement.getAttribute("role") === "dialog"'));

    const looks = {};
    const fields = ['Current PIN', 'New PIN', 'Confirm PIN', 'Auto-Lock Timeout'];
    const chosen = await page.find({ label: 'Color #10B981' });
    const chosenIdle = await focusLook(app.driver, chosen);
    const round = [
      'Rename',
      ...PALETTE.map((c) => `Color ${c}`),
      'Switch Profile',
      'Delete Profile',
      'Current PIN',
      'New PIN',
      'Confirm PIN',
      'Remove PIN',
      'Auto-Lock Timeout',
      'Export Backup',
      'Restore from Backup',
      'Show Intro Guide',
      'Buy Me a Coffee',
      'Close',
      'Rename',
    ];
    let chosenShown = null;
    const stops = await tabWalk(app.driver, round.length, 'Tab', async (name) => {
      if (fields.includes(name)) looks[name] = await app.driver.executeScript('return getComputedStyle(document.activeElement).borderTopColor');
      if (name === 'Color #10B981') chosenShown = await focusLook(app.driver, chosen);
    });
    assert.deepEqual(stops, round);
    assert.notEqual(chosenShown, chosenIdle, 'the chosen colour shows the focus');
    assert.deepEqual(looks, Object.fromEntries(fields.map((f) => [f, FOCUS_BLUE])), 'every field shows the focus colour');
    for (const name of fields) {
      const colour = await app.driver.executeScript('return getComputedStyle(arguments[0]).borderTopColor', await page.find({ labelText: name }));
      assert.notEqual(colour, FOCUS_BLUE, `${name} without the focus`);
    }
    assert.equal(await focusLook(app.driver, chosen), chosenIdle);
    assert.deepEqual(await tabWalk(app.driver, 1, 'shift+Tab'), ['Close']);
    await pressKeys('Return');
    await page.waitForGone('PIN Lock');
    await waitForFocus(app.driver, 'Settings');

    // The question over the dialog has the focus on its "Cancel"; Tab stays in it; its answer gives
    // the focus back to the dialog's button that asked.
    await openSettings(page);
    await page.click({ button: 'Delete Profile' });
    await page.type({ placeholder: 'PIN to confirm' }, '2468');
    await page.click({ button: 'Delete Profile' });
    const question = 'Delete profile "Guarded"? All projects, sessions, links, and notes for this profile will be removed permanently.';
    await page.waitForText(question);
    const inQuestion = () => app.driver.executeScript('return document.activeElement.parentElement.parentElement.innerText.includes(arguments[0])', question);
    await waitForFocus(app.driver, 'Cancel');
    assert.ok(await inQuestion(), 'the question\'s own Cancel');
    assert.deepEqual(await tabWalk(app.driver, 2), ['Confirm', 'Cancel']);
    assert.ok(await inQuestion());
    await pressKeys('Return');
    await page.waitForGone(question);
    await waitForFocus(app.driver, 'Delete Profile');
    assert.equal(await focusedName(app.driver), 'Delete Profile');
    assert.equal((await must(app, 'get_active_profile'))?.name, 'Guarded', 'nothing deleted');
  });
});

test('opened with the mouse, the dialog\'s first stop by Tab ("Rename") and by Shift+Tab ("Close") shows the focus ring', async () => {
  await withProfiles([{ name: 'Home' }], async (app, page) => {
    await page.find(SETTINGS);
    for (const [key, first] of [
      ['Tab', 'Rename'],
      ['shift+Tab', 'Close'],
    ]) {
      await openSettings(page);
      await waitFor('the dialog to take the focus', () =>
        app.driver.executeScript('return document.activeElement.getAttribute("role") === "dialog"'));
      assert.deepEqual(await tabWalk(app.driver, 1, key), [first]);
      assert.equal(await showsFocusRing(app.driver), true, `${first} shows the focus`);
      await closeSettings(page);
    }
  });
});

test('Rename and Delete Profile pressed with the keys: the focus goes to what is to be filled in, and back to the button on Cancel, Escape or a save', async () => {
  await withProfiles([{ name: 'Home' }, { name: 'Guarded', pin: '2468' }], async (app, page) => {
    await openProfile(app, page, 'Guarded', '2468');
    await openSettings(page);
    assert.deepEqual(await tabWalk(app.driver, 1), ['Rename']);

    // Into the name field and back, by Escape and by Cancel.
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Profile name');
    await pressKeys('Escape');
    await waitForFocus(app.driver, 'Rename');
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Profile name');
    assert.deepEqual(await tabWalk(app.driver, 2), ['Save', 'Cancel']);
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Rename');

    // A name saved with Enter gives the keys back to "Rename".
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Profile name');
    await page.screenshot('settings-rename-field.png');
    await page.clear({ placeholder: 'Profile name' });
    await page.type({ placeholder: 'Profile name' }, 'Vault', { delayMs: 0 });
    await pressKeys('Return');
    await page.waitForToast('Profile renamed');
    await waitForFocus(app.driver, 'Rename');
    assert.equal((await must(app, 'get_active_profile'))?.name, 'Vault');

    // "Delete Profile" puts the keys into the PIN to confirm; its request goes with the first key
    // typed there; the box's Cancel gives them back.
    const needed = "Enter the profile's PIN to confirm deletion";
    const stops = await tabWalk(app.driver, 10);
    assert.deepEqual(stops.slice(-2), ['Switch Profile', 'Delete Profile']);
    await pressKeys('Return');
    await waitForFocus(app.driver, 'PIN to confirm');
    assert.deepEqual(await tabWalk(app.driver, 2), ['Cancel', 'Delete Profile']);
    await pressKeys('Return');
    await page.waitForText(needed);
    assert.deepEqual(await tabWalk(app.driver, 2, 'shift+Tab'), ['Cancel', 'PIN to confirm']);
    await pressKeys('2');
    await page.waitForGone(needed);
    assert.deepEqual(await tabWalk(app.driver, 1), ['Cancel']);
    await pressKeys('Return');
    await page.waitForGone({ placeholder: 'PIN to confirm' });
    await waitForFocus(app.driver, 'Delete Profile');
    assert.equal((await must(app, 'get_active_profile'))?.name, 'Vault', 'nothing deleted');

    // A profile without PIN has nothing to type: the keys go to the box's Cancel.
    await page.click({ button: 'Switch Profile' });
    await openProfile(app, page, 'Home');
    await openSettings(page);
    assert.deepEqual((await tabWalk(app.driver, 11)).slice(-2), ['Switch Profile', 'Delete Profile']);
    await pressKeys('Return');
    await page.waitForText("This permanently deletes the profile's data file and backups.");
    await waitForFocus(app.driver, 'Cancel');
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Delete Profile');
    assert.equal((await must(app, 'get_active_profile'))?.name, 'Home', 'nothing deleted');
  });
});

test('quick Down presses in the auto-lock list each count: every choice saved in turn, the list keeping the keys', async () => {
  await withProfiles([{ name: 'Guarded', pin: '2468' }], async (app, page) => {
    await openProfile(app, page, 'Guarded', '2468');
    await must(app, 'set_lock_timeout', { minutes: 1 });
    await openSettings(page);
    const list = { labelText: 'Auto-Lock Timeout' };
    await waitFor('the list to show 1 minute', async () => (await shownEntry(page, list)) === '1 minute');
    assert.deepEqual(await tabWalk(app.driver, 6, 'shift+Tab'), [
      'Close',
      'Buy Me a Coffee',
      'Show Intro Guide',
      'Restore from Backup',
      'Export Backup',
      'Auto-Lock Timeout',
    ]);
    const toasts = await page.recordToasts();
    await pressKeys('Down', 'Down', 'Down', 'Down', 'Down');
    const saved = [2, 5, 10, 15, 30].map((m) => `Lock timeout set to ${m} min`);
    await waitFor('five saves', async () => (await toasts.texts()).length >= saved.length);
    assert.deepEqual(await toasts.texts(), saved);
    assert.equal(await must(app, 'get_lock_timeout'), 30);
    assert.equal(await shownEntry(page, list), '30 minutes');
    assert.equal(await focusedName(app.driver), 'Auto-Lock Timeout', 'the list keeps the keys');
  });
});

test('the idle lock list: its entries, each choice sent and shown, a stored time not in it shows none', async () => {
  await withProfiles([{ name: 'Guarded', pin: '2468' }], async (app, page) => {
    await openProfile(app, page, 'Guarded', '2468');
    await openSettings(page);
    const list = { labelText: 'Auto-Lock Timeout' };
    assert.equal(await shownEntry(page, list), '5 minutes');
    const entries = await page.driver.executeScript('return [...arguments[0].options].map((o) => o.text.trim())', await page.find(list));
    assert.deepEqual(entries, ['Disabled', '1 minute', '2 minutes', '5 minutes', '10 minutes', '15 minutes', '30 minutes', '1 hour']);

    for (const [entry, minutes, toast] of [
      ['1 hour', 60, 'Lock timeout set to 60 min'],
      ['Disabled', 0, 'Lock timeout set to disabled'],
      ['15 minutes', 15, 'Lock timeout set to 15 min'],
    ]) {
      await chooseEntry(page, list, entry);
      await page.waitForToast(toast);
      assert.equal(await must(app, 'get_lock_timeout'), minutes);
      assert.equal(await shownEntry(page, list), entry);
    }

    const close = await page.find({ button: 'Close' });
    await page.driver.executeScript('arguments[0].scrollIntoView({ block: "end" })', close);
    await page.screenshot('settings-lower-part.png');

    // A stored time that is not in the list shows no entry.
    await must(app, 'set_lock_timeout', { minutes: 3 });
    await closeSettings(page);
    await openSettings(page);
    assert.equal(await shownEntry(page, list), '');
  });
});

test('a PIN set in the dialog arms the idle lock once it closes; "Disabled" turns it off', async () => {
  await withProfiles(
    [{ name: 'Open' }],
    async (app, page) => {
      await page.find(SETTINGS);
      await openSettings(page);
      await page.type({ labelText: 'Set PIN' }, '2468');
      await page.type({ placeholder: 'Re-enter PIN' }, '2468');
      await page.click({ button: 'Set PIN' });
      await page.waitForToast('PIN updated');
      await chooseEntry(page, { labelText: 'Auto-Lock Timeout' }, 'Disabled');
      await page.waitForToast('Lock timeout set to disabled');
      assert.equal(await page.has({ title: 'Lock app' }), false, 'the sidebar learns of the PIN when the dialog closes');
      await closeSettings(page);
      await page.find({ title: 'Lock app' });
      // Four "minutes" without input (sixteen periods of the idle poll, counted by the page): no lock.
      await pageTimerRuns(app.driver, 15000 / 60, 16);
      assert.notEqual(await must(app, 'get_active_profile'), null);

      await openSettings(page);
      await chooseEntry(page, { labelText: 'Auto-Lock Timeout' }, '1 minute');
      await page.waitForToast('Lock timeout set to 1 min');
      await closeSettings(page);
      await page.waitForText('Enter your PIN');
      assert.equal(await must(app, 'get_active_profile'), null);
    },
    { env: FAST },
  );
});

test('switch and delete profiles: the box, its PIN, the question, the texts', async () => {
  const wanted = [{ name: 'Spare' }, { name: 'Guarded', pin: '2468' }, { name: 'Home' }];
  await withProfiles(wanted, async (app, page, [spare, guarded, home]) => {
    // Switch Profile locks at once, without a question.
    await openProfile(app, page, 'Home');
    await openSettings(page);
    await page.click({ button: 'Switch Profile' });
    await page.waitForText('No PIN set — click below to enter');
    assert.equal(await must(app, 'get_active_profile'), null);

    // A profile without PIN: the box asks for nothing; Cancel, a declined question, then yes.
    await openProfile(app, page, 'Home');
    await openSettings(page);
    await page.click({ button: 'Delete Profile' });
    await page.waitForText("This permanently deletes the profile's data file and backups.");
    assert.equal(await page.has({ placeholder: 'PIN to confirm' }), false);
    await page.click({ button: 'Cancel' });
    await page.waitForGone("This permanently deletes the profile's data file and backups.");
    await page.click({ button: 'Delete Profile' });
    await page.click({ button: 'Delete Profile' });
    const question =
      'Delete profile "Home"? All projects, sessions, links, and notes for this profile will be removed permanently.';
    await page.waitForText(question);
    await clickOnTop(page, { button: 'Cancel' });
    await page.waitForGone(question);
    await page.waitForText("This permanently deletes the profile's data file and backups.");
    await page.click({ button: 'Delete Profile' });
    await page.waitForText(question);
    await clickOnTop(page, { button: 'Confirm' });
    await page.waitForToast('Profile deleted');
    await page.waitForText('Guarded');
    assert.equal(await must(app, 'get_active_profile'), null);
    assert.deepEqual(registry(app).profiles.map((p) => p.name), ['Spare', 'Guarded']);
    assert.equal(fs.existsSync(path.dirname(dataFile(app, home.id))), false);

    // A profile with a PIN: the box wants it, a wrong one is refused after the question.
    await openProfile(app, page, 'Guarded', '2468');
    await openSettings(page);
    await page.click({ button: 'Delete Profile' });
    const pinField = { placeholder: 'PIN to confirm' };
    assert.equal(await (await page.find(pinField)).getAttribute('type'), 'password');
    await page.screenshot('settings-delete-box.png');
    await page.click({ button: 'Delete Profile' });
    await page.waitForText("Enter the profile's PIN to confirm deletion");
    assert.equal(await page.has({ button: 'Confirm' }), false, 'no question without the PIN');
    await page.type(pinField, '1111');
    await page.click({ button: 'Delete Profile' });
    await clickOnTop(page, { button: 'Confirm' });
    await page.waitForText('PIN is incorrect');
    await page.find(pinField);
    assert.equal(await must(app, 'get_active_profile').then((p) => p?.name), 'Guarded');
    await page.clear(pinField);
    await page.type(pinField, '2468');
    await page.click({ button: 'Delete Profile' });
    await clickOnTop(page, { button: 'Confirm' });
    await page.waitForToast('Profile deleted');
    assert.deepEqual(registry(app).profiles.map((p) => p.id), [spare.id]);
    assert.equal(fs.existsSync(path.dirname(dataFile(app, guarded.id))), false);

    // The only profile left cannot be deleted: no button.
    await openProfile(app, page, 'Spare');
    await openSettings(page);
    await page.find({ button: 'Switch Profile' });
    assert.equal(await page.has({ button: 'Delete Profile' }), false);
  });
});

test('Show Intro Guide sets the flag and leaves the dialog', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page) => {
    await page.find(SETTINGS);
    assert.equal(await must(app, 'get_show_intro'), false);
    await openSettings(page);
    await page.click({ button: 'Show Intro Guide' });
    await page.waitForGone('PIN Lock');
    await waitFor('the intro flag', async () => (await must(app, 'get_show_intro')) === true);
  });
});

// The real GTK choosers, answered with keys as a user does.
async function cancelChooser(title) {
  sendKeys(await waitForChooser(title), [['key', 'Escape']]);
  await chooserGone(title);
}

// The notices shown once the page has answered what it asked since `calls` was set (a gate of
// holdCalls), when a notice that should not come would have come.
async function toastsOnceSettled(page, calls) {
  await calls.settled();
  return page.toasts();
}

const RESTORED = 'Data restored successfully. Restart the app to finish migration.';

test('a plain backup: exported through the save chooser and restored through the open chooser; cancelling does nothing', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page, [solo]) => {
    await page.find(SETTINGS);
    await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'alpha') }]);
    const proposed = path.join(app.home, 'morvathdeck-backup.json');
    await openSettings(page);

    let calls = await holdCalls(app.driver, {});
    await page.click({ button: 'Export Backup' });
    await cancelChooser('Save File');
    assert.deepEqual(await toastsOnceSettled(page, calls), []);
    assert.equal(fs.existsSync(proposed), false);

    await page.click({ button: 'Export Backup' });
    sendKeys(await waitForChooser('Save File'), [['key', 'Return']]);
    await page.waitForToast('Backup exported successfully');
    assert.deepEqual(fs.readFileSync(proposed), fs.readFileSync(dataFile(app, solo.id)));

    const [alpha] = await must(app, 'list_projects');
    await must(app, 'delete_project', { id: alpha.id });
    calls = await holdCalls(app.driver, {});
    await page.click({ button: 'Restore from Backup' });
    await cancelChooser('Open File');
    assert.deepEqual((await toastsOnceSettled(page, calls)).filter((text) => text !== 'Backup exported successfully'), []);
    assert.deepEqual(await projectNames(app), []);

    await page.click({ button: 'Restore from Backup' });
    await openFile(proposed);
    await page.waitForToast(RESTORED);
    assert.equal(await page.has({ placeholder: 'Backup PIN' }), false, 'a plain backup asks for no PIN');
    assert.deepEqual(await projectNames(app), ['Alpha']);
    assert.deepEqual(await must(app, 'has_pin'), false);
  });
});

test('an encrypted backup: its PIN box, a wrong PIN kept in it, Cancel, then the restore brings its PIN', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page, [solo]) => {
    await page.find(SETTINGS);
    await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'alpha') }]);
    await openSettings(page);
    await page.type({ labelText: 'Set PIN' }, '2468');
    await page.type({ placeholder: 'Re-enter PIN' }, '2468');
    await page.click({ button: 'Set PIN' });
    await page.waitForToast('PIN updated');

    // Saved under a name of the user's choosing.
    await page.click({ button: 'Export Backup' });
    sendKeys(await waitForChooser('Save File'), [['key', 'ctrl+a'], ['type', 'locked-backup.json'], ['key', 'Return']]);
    await page.waitForToast('Backup exported successfully');
    const backup = path.join(app.home, 'locked-backup.json');
    assert.equal(JSON.parse(fs.readFileSync(backup, 'utf8')).encrypted, true);

    await page.click({ button: 'Remove PIN' });
    await page.type({ labelText: 'Enter current PIN to remove' }, '2468');
    await page.click({ button: 'Remove PIN' });
    await page.waitForToast('PIN removed');
    const [alpha] = await must(app, 'list_projects');
    await must(app, 'delete_project', { id: alpha.id });

    const boxText = 'This backup is encrypted. Enter the PIN it was created with:';
    const field = { placeholder: 'Backup PIN' };
    await page.click({ button: 'Restore from Backup' });
    await openFile(backup);
    await page.waitForText(boxText);
    assert.equal(await (await page.find(field)).getAttribute('type'), 'password');
    assert.equal(await page.isEnabled({ button: 'Restore' }), false);
    await page.type(field, '    ');
    assert.equal(await page.isEnabled({ button: 'Restore' }), false, 'a blank PIN');
    await page.clear(field);
    await page.screenshot('settings-restore-pin.png');

    await page.type(field, '1111');
    await page.click({ button: 'Restore' });
    await page.waitForToast('Restore failed: Incorrect PIN for this backup');
    assert.equal(await page.valueOf(field), '1111', 'the box keeps what was typed');
    assert.deepEqual(await projectNames(app), []);
    await page.click({ button: 'Cancel' });
    await page.waitForGone(boxText);

    await page.click({ button: 'Restore from Backup' });
    await openFile(backup);
    await page.waitForText(boxText);
    assert.equal(await page.valueOf(field), '', 'a new choice starts empty');
    await page.type(field, '2468');
    await page.click({ button: 'Restore' });
    await page.waitForToast(RESTORED);
    await page.waitForGone(boxText);

    // The profile now has the backup's PIN, and the dialog says so.
    await page.waitForText('A PIN is set. The app will require it on launch.');
    await page.waitForText('PIN protected');
    assert.equal(await must(app, 'has_pin'), true);
    assert.equal(registry(app).profiles[0].has_pin, true);
    assert.equal(JSON.parse(fs.readFileSync(dataFile(app, solo.id), 'utf8')).encrypted, true);
    assert.deepEqual(await projectNames(app), ['Alpha']);
  });
});

// One profile without PIN whose backup, made while it had the PIN 2468, is encrypted.
async function withEncryptedBackup(body) {
  await withProfiles([{ name: 'Solo' }], async (app, page) => {
    await page.find(SETTINGS);
    const backup = path.join(app.home, 'locked-backup.json');
    await must(app, 'set_pin', { currentPin: null, newPin: '2468' });
    await must(app, 'export_backup', { destination: backup });
    await must(app, 'clear_pin', { currentPin: '2468' });
    await body(app, page, backup);
  });
}

test('at 760 by 480 the restore\'s PIN box opens in view: its field, "Restore" and "Cancel" inside the dialog, the field with the keys', async () => {
  await withEncryptedBackup(async (app, page, backup) => {
    await resizeWindow(app);
    await openSettings(page);
    await page.click({ button: 'Restore from Backup' });
    await openFile(backup);
    await page.waitForText('This backup is encrypted. Enter the PIN it was created with:');
    const card = await app.driver.executeScript('return document.querySelector(\'[role="dialog"]\')');
    const inside = (element) =>
      app.driver.executeScript(
        `const r = arguments[0].getBoundingClientRect(), c = arguments[1].getBoundingClientRect();
         return r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5 && r.bottom <= innerHeight;`,
        element,
        card,
      );
    for (const query of [{ placeholder: 'Backup PIN' }, { button: 'Restore' }, { button: 'Cancel' }]) {
      await waitFor(`${JSON.stringify(query)} inside the dialog`, async () => inside(await page.find(query)));
    }
    await waitForFocus(app.driver, 'Backup PIN');
    await page.screenshot('settings-restore-pin-760x480.png');
  });
});

test('Enter on "Restore from Backup" and an encrypted backup chosen: only "Backup PIN", which has the keys, looks focused; while the chooser has them nothing in the page does', async () => {
  await withEncryptedBackup(async (app, page, backup) => {
    await openSettings(page);
    const drawn = (names) => waitForFocusDrawn(app.driver, names);
    await tabTo(app.driver, 'Restore from Backup');
    await drawn(['Restore from Backup']);
    await pressKeys('Return');
    sendKeys(await waitForChooser('Open File'), []);
    await waitFor('the chooser to have the keys', async () => !(await app.driver.executeScript('return document.hasFocus()')));
    await drawn([]);
    await openFile(backup);
    await waitForFocus(app.driver, 'Backup PIN');
    await drawn(['Backup PIN']);
    await page.screenshot('settings-restore-pin-focus.png');
  });
});

test('Buy Me a Coffee opens the support page in the default browser', async () => {
  let recorder;
  const prepare = (home) => {
    recorder = installUrlRecorder(home);
  };
  await withProfiles(
    [{ name: 'Solo' }],
    async (app, page) => {
      await page.find(SETTINGS);
      await openSettings(page);
      await page.click({ button: 'Buy Me a Coffee' });
      await waitFor('the default browser to be started', () => recorder.recorded().length > 0);
      assert.deepEqual(recorder.recorded(), [process.env.MORVATHDECK_SUPPORT_URL || 'https://buymeacoffee.com/tollwain']);
      await page.find({ button: 'Close' });
    },
    { prepare },
  );
});

test('the dialog closes only on a press that begins and ends beside it: a drag out of a PIN field or into the card keeps it open with what was typed', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page) => {
    await page.find(SETTINGS);
    await openSettings(page);
    const newPin = { placeholder: 'At least 4 characters' };
    const confirmPin = { placeholder: 'Re-enter PIN' };
    await page.type(newPin, '2468', { delayMs: 0 });
    await page.type(confirmPin, '24', { delayMs: 0 });
    const beside = BESIDE_CARD;
    for (const [what, from, to] of [
      ['a drag from the new PIN field', await centreOf(page, newPin), beside],
      ['a drag from beside the card into it', beside, await centreOf(page, 'Settings')],
    ]) {
      await drag(page, from, to);
      assert.ok(await page.has('PIN Lock'), `${what} leaves the dialog open`);
      assert.deepEqual([await page.valueOf(newPin), await page.valueOf(confirmPin)], ['2468', '24'], `${what} keeps the PINs typed`);
    }
    await drag(page, beside, beside);
    await page.waitForGone('PIN Lock');
    assert.equal(await must(app, 'has_pin'), false);
  });
});

test('at 760 by 480 each PIN field the keys reach is scrolled wholly into view with its label and the "PIN Lock" heading: set, change and remove, going down and up', async () => {
  await withProfiles([{ name: 'Home' }, { name: 'Guarded', pin: '2468' }], async (app, page) => {
    await resizeWindow(app);
    await openProfile(app, page, 'Guarded', '2468');
    await openSettings(page);
    const card = await app.driver.executeScript('return document.querySelector(\'[role="dialog"]\')');
    // The field with the keys, its label (where it has one) and the heading, all inside the card.
    const wholeInView = (heading) =>
      app.driver.executeScript(
        `const field = document.activeElement, card = arguments[0];
         const headings = [...card.querySelectorAll('h3')].filter((h) => h.textContent.trim() === arguments[1]);
         const parts = [field, ...field.labels, ...headings];
         const c = card.getBoundingClientRect();
         const inside = (el) => { const r = el.getBoundingClientRect(); return r.top >= c.top - 0.5 && r.bottom <= Math.min(c.bottom, innerHeight) + 0.5; };
         return headings.length === 1 && field.labels.length === 1 && parts.every(inside);`,
        card,
        heading,
      );
    const expectInView = async (name) => {
      await waitFor(`${name} with its label and "PIN Lock" in view`, () => wholeInView('PIN Lock'));
    };

    for (const [key, names] of [
      ['Tab', ['Current PIN', 'New PIN', 'Confirm PIN']],
      ['shift+Tab', ['Confirm PIN', 'New PIN', 'Current PIN']],
    ]) {
      if (key === 'shift+Tab') await tabTo(app.driver, 'Export Backup');
      for (const name of names) {
        await tabTo(app.driver, name, key);
        await expectInView(`${name} (${key})`);
      }
    }
    await page.screenshot('settings-760x480-current-pin-by-keys.png');

    // The remove form's field, opened by the keys, and after the PIN is removed the set form's.
    await tabTo(app.driver, 'Remove PIN');
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Enter current PIN to remove');
    await expectInView('Enter current PIN to remove');
    await typeKeys('2468');
    await tabTo(app.driver, 'Remove PIN');
    await pressKeys('Return');
    await page.waitForText('No PIN set. Set one to lock the app on startup.');
    await waitForFocus(app.driver, 'Set PIN');
    await expectInView('Set PIN');
    await tabTo(app.driver, 'Confirm PIN');
    await expectInView('Confirm PIN');
    await page.screenshot('settings-760x480-set-pin-by-keys.png');
  });
});
