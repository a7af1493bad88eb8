// The profile screens: first run, the picker with PIN entry, new profiles, the name prompt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  clickOnScreen,
  configDir,
  createProfiles,
  holdCalls,
  reloadPage,
  resizeWindow,
  screenCentre,
  waitFor,
  WHEEL_DOWN,
  WHEEL_UP,
  wheelUntil,
} from '../lib/app.js';
import { withApp } from '../lib/setup.js';
import { pressKeys, tabWalk, typeKeys, waitForFocus } from '../lib/focus.js';
import { BESIDE_CARD, centreOf, drag } from '../lib/ui.js';

const LOCKOUT = /^Too many attempts\. Try again in \d+ seconds\.$/;

// Seeds profiles through the commands, then loads the page again so that it routes with them.
async function withProfiles(wanted, body) {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const made = await createProfiles(app, wanted);
    await reloadPage(app);
    await body(app, page, made);
  });
}

// The workspace is there when its sidebar shows and the backend holds the profile open. (The
// guided tour may open over it; its first step shares its title with the first-run screen.)
async function waitForWorkspace(app, page, name) {
  await page.find({ button: '+ Add Project' });
  const active = await app.invoke('get_active_profile', {});
  assert.equal(active.value?.name, name);
}

async function profilesOnDisk(app) {
  return (await app.invoke('list_profiles', {})).value;
}

test('first run: the checks in their order, then a profile without PIN opens the workspace', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    await page.waitForText('Your Claude Code session manager');
    await page.waitForText('Create your first profile');
    const create = { button: 'Create Profile & Continue' };
    assert.equal(await page.isEnabled(create), false);
    assert.equal(await page.isEnabled({ placeholder: 'Confirm PIN' }), false);
    await page.screenshot('first-run.png');

    await page.type({ labelText: 'Profile Name' }, '   ');
    assert.equal(await page.isEnabled(create), false, 'a blank name keeps the button disabled');
    await page.type({ labelText: 'Profile Name' }, 'Personal');

    const pinField = { labelText: 'PIN (optional)' };
    await page.type(pinField, '123');
    await page.click(create);
    await page.waitForText('PIN must be at least 4 characters');
    // The message goes as soon as the PIN is long enough.
    await page.type(pinField, '4');
    await page.waitForGone('PIN must be at least 4 characters');

    // An emptied PIN with a confirmation left over still has to match it.
    await page.type({ placeholder: 'Confirm PIN' }, '1234');
    await page.clear(pinField);
    assert.equal(await page.isEnabled({ placeholder: 'Confirm PIN' }), false);
    await page.click(create);
    await page.waitForText('PINs do not match');
    assert.equal(await page.has('PIN must be at least 4 characters'), false);
    await page.type(pinField, 'x');
    await page.clear({ placeholder: 'Confirm PIN' });
    await page.clear(pinField);

    const chosen = { label: 'Select color #10B981' };
    assert.equal(await (await page.find({ label: 'Select color #3B82F6' })).getAttribute('aria-pressed'), 'true');
    await page.click(chosen);
    assert.equal(await (await page.find(chosen)).getAttribute('aria-pressed'), 'true');
    await page.click(create);

    await waitForWorkspace(app, page, 'Personal');
    const [profile] = await profilesOnDisk(app);
    assert.equal(profile.color, '#10B981');
    assert.equal(profile.has_pin, false);
    await page.screenshot('workspace.png');
  });
});

test('first run with a PIN leads to the lock screen; typing the PIN opens it without Enter', async () => {
  await withApp({}, async (app, page) => {
    await page.type({ labelText: 'Profile Name' }, 'Work');
    await page.type({ labelText: 'PIN (optional)' }, '2468');
    await page.type({ placeholder: 'Confirm PIN' }, '2468');
    await page.click({ button: 'Create Profile & Continue' });

    await page.waitForText('Enter your PIN');
    await page.waitForText('Work');
    assert.ok(await page.hasFocus({ placeholder: 'PIN' }), 'the PIN field has the focus');
    await page.type({ placeholder: 'PIN' }, '2468');
    await waitForWorkspace(app, page, 'Work');
  });
});

// Where the screen's parts lie in the window: the topmost top and the lowest bottom of everything
// drawn on it, leaving out the boxes as tall as the window that hold it.
function screenExtent(app) {
  return app.driver.executeScript(
    `const parts = [...document.querySelectorAll('body *')]
       .map((el) => el.getBoundingClientRect())
       .filter((r) => r.width > 0 && r.height > 0 && r.height < innerHeight);
     return { top: Math.min(...parts.map((r) => r.top)), bottom: Math.max(...parts.map((r) => r.bottom)), height: innerHeight };`,
  );
}

test('the first run is centred where it fits, and at 760 by 480 the wheel brings its top and its bottom into view', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const shown = await screenExtent(app);
    assert.ok(shown.top > 0 && shown.bottom < shown.height, `all of it in the window: ${JSON.stringify(shown)}`);
    assert.ok(Math.abs(shown.top - (shown.height - shown.bottom)) <= 1, `centred: ${JSON.stringify(shown)}`);

    await resizeWindow(app);
    const create = await page.find({ button: 'Create Profile & Continue' });
    const over = await screenCentre(app.driver, await page.find('Create your first profile'));
    await wheelUntil('the bottom of the first run in view', over, WHEEL_DOWN, async () => (await screenExtent(app)).bottom <= 480);
    assert.equal(await page.isOnTop(create), true, '"Create Profile & Continue" can be pressed');
    await page.screenshot('first-run-760x480-bottom.png');
    await wheelUntil('the top of the first run in view', over, WHEEL_UP, async () => (await screenExtent(app)).top >= 0);
    assert.equal(await page.isOnTop('Welcome to Morvathdeck'), true);
    await page.screenshot('first-run-760x480-top.png');
  });
});

test('a right-click opens no context menu: first run, workspace, lock screen', async () => {
  await withApp({}, async (app, page) => {
    assert.ok(await page.contextMenuRefused({ labelText: 'Profile Name' }), 'not in a text field of the first run');
    await page.type({ labelText: 'Profile Name' }, 'solo');
    await page.click({ button: 'Create Profile & Continue' });
    await waitForWorkspace(app, page, 'solo');
    assert.ok(await page.contextMenuRefused(), 'not in the workspace');
    await createProfiles(app, [{ name: 'other' }]);
    await reloadPage(app);
    assert.ok(await page.contextMenuRefused('No PIN set — click below to enter'), 'not on the lock screen');
  });
});

test('start-up: one profile without PIN opens straight away; two show the picker', async () => {
  await withProfiles([{ name: 'Solo' }], async (app, page) => {
    await waitForWorkspace(app, page, 'Solo');
    await createProfiles(app, [{ name: 'Second' }]);
    await reloadPage(app);
    await page.waitForText('No PIN set — click below to enter');
    await page.find({ title: 'Switch to Solo' });
  });
});

test('the picker: the most recently used profile large, the others bottom left; "Open" opens one without PIN', async () => {
  const profiles = [
    { name: 'Client Orvelle', color: '#F97316' },
    { name: 'Personal' },
    { name: 'Work Stuff', pin: '1234', color: '#10B981' },
  ];
  await withProfiles(profiles, async (app, page) => {
    await page.waitForText('Work Stuff');
    await page.waitForText('Enter your PIN');
    const banner = await page.find({ alt: 'Morvathdeck' });
    assert.ok(await app.driver.executeScript('return arguments[0].complete && arguments[0].naturalWidth > 0', banner));
    await page.waitForText('WS');

    const switches = [
      await page.find({ title: 'Switch to Personal' }),
      await page.find({ title: 'Switch to Client Orvelle' }),
      await page.find({ title: 'Create a new profile' }),
    ];
    const tops = [];
    for (const button of switches) tops.push((await button.getRect()).y);
    assert.deepEqual([...tops].sort((a, b) => a - b), tops, 'in the backend order, "New Profile" last');
    assert.equal(await (await page.find({ button: 'New Profile' })).getId(), await switches[2].getId());
    assert.equal(await page.has({ title: 'Switch to Work Stuff' }), false);
    await page.screenshot('picker.png');

    await page.click({ title: 'Switch to Personal' });
    await page.waitForText('No PIN set — click below to enter');
    await page.find({ title: 'Switch to Work Stuff' });
    assert.equal(await page.has({ placeholder: 'PIN' }), false);
    await page.click({ button: 'Open' });
    await waitForWorkspace(app, page, 'Personal');
  });
});

test('"Switch to" pressed with the keys leaves them in the profile now shown: on its "Open", or in its PIN field', async () => {
  await withProfiles([{ name: 'Gamma' }, { name: 'Alpha', pin: '1234' }, { name: 'Beta', pin: '5678' }], async (app, page) => {
    await page.waitForText('Beta');
    await waitForFocus(app.driver, 'PIN');
    assert.deepEqual(await tabWalk(app.driver, 2), ['Switch to Alpha', 'Switch to Gamma']);
    await pressKeys('Return');
    await page.waitForText('No PIN set — click below to enter');
    await waitForFocus(app.driver, 'Open');
    await page.screenshot('picker-after-switch.png');

    assert.deepEqual(await tabWalk(app.driver, 1), ['Switch to Beta']);
    await pressKeys('Return');
    await page.waitForText('Enter your PIN');
    await waitForFocus(app.driver, 'PIN');

    // Enter after the switch opens the profile switched to, not the New Profile form.
    assert.deepEqual(await tabWalk(app.driver, 2), ['Switch to Alpha', 'Switch to Gamma']);
    await pressKeys('Return');
    await waitForFocus(app.driver, 'Open');
    await pressKeys('Return');
    await waitForWorkspace(app, page, 'Gamma');
    assert.equal(await page.has('New Profile'), false);
  });
});

test('at 760 by 480 with eleven profiles the switcher stays inside the window: the wheel scrolls it, and each entry Tab reaches is scrolled into view', async () => {
  const names = Array.from({ length: 11 }, (_, i) => `Profile ${String(i + 1).padStart(2, '0')}`);
  await withProfiles(names.map((name) => ({ name })), async (app, page) => {
    await resizeWindow(app);
    await page.waitForText('No PIN set — click below to enter');
    // From "Open", the switcher's entries come next.
    await app.driver.executeScript('arguments[0].focus()', await page.find({ button: 'Open' }));
    // The part of the focused entry that shows: inside the window and inside the switcher's box.
    const focusedShows = () =>
      app.driver.executeScript(
        `const el = document.activeElement;
         let box = el.parentElement;
         while (box && getComputedStyle(box).overflowY === 'visible') box = box.parentElement;
         const r = el.getBoundingClientRect();
         const clip = box ? box.getBoundingClientRect() : { top: 0, bottom: innerHeight };
         return r.top >= 0 && r.bottom <= innerHeight && r.top >= clip.top - 0.5 && r.bottom <= clip.bottom + 0.5;`,
      );
    const entries = [...names.slice(0, -1).reverse().map((name) => `Switch to ${name}`), 'Create a new profile'];
    const stops = await tabWalk(app.driver, entries.length, 'Tab', async (name) => {
      await waitFor(`${name} in view`, focusedShows);
    });
    assert.deepEqual(stops, entries);
    await page.screenshot('picker-760x480-eleven-profiles.png');

    // The wheel over the column scrolls it back to its first entry.
    const first = await page.find({ title: entries[0] });
    const inView = () => app.driver.executeScript('const r = arguments[0].getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;', first);
    assert.equal(await inView(), false, 'the first entry is scrolled out of view');
    const over = await screenCentre(app.driver, await page.find({ title: 'Create a new profile' }));
    await waitFor('the first entry in view again', async () => {
      clickOnScreen(over, { button: 4 });
      return inView();
    });
    assert.equal(await page.isOnTop(first), true);
  });
});

test('at 760 by 480 with eleven profiles of long names the switcher never covers the unlock column: presses just inside the PIN field and "Open" reach them, the wheel every entry', async () => {
  const names = Array.from({ length: 11 }, (_, i) => `Profile ${String(i + 1).padStart(2, '0')} of the Orvelle holdings team`);
  // The last one made is the most recently used, shown large with its PIN field; the one before it
  // heads the switcher.
  await withProfiles(names.map((name, i) => ({ name, pin: i === 10 ? '2468' : null })), async (app, page) => {
    await page.waitForText('Enter your PIN');
    const pin = await page.find({ placeholder: 'PIN' });
    // Where the room allows, the unlock column is centred in the window.
    const [left, right] = await app.driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.left, innerWidth - r.right];', pin);
    assert.ok(Math.abs(left - right) <= 1, `the PIN field centred at 960 by 640: ${left} and ${right} beside it`);
    await resizeWindow(app);
    const first = `Switch to ${names[9]}`;
    await waitForFocus(app.driver, 'PIN');
    assert.deepEqual(await tabWalk(app.driver, 1), [first]);
    clickOnScreen(await screenCentre(app.driver, pin, { fromLeft: 2 }));
    await waitForFocus(app.driver, 'PIN');
    assert.equal(await page.has(names[10]), true, 'the profile shown is still the one with the PIN');
    await page.screenshot('picker-760x480-long-names.png');

    // The wheel over the switcher brings its last entry into view, and its first one back.
    const inView = (element) =>
      app.driver.executeScript('const r = arguments[0].getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;', element);
    const newProfile = await page.find({ title: 'Create a new profile' });
    const over = await screenCentre(app.driver, await page.find({ title: first }));
    await wheelUntil('the last entry in view', over, WHEEL_DOWN, () => inView(newProfile));
    assert.equal(await page.isOnTop(newProfile), true);
    await wheelUntil('the first entry in view', over, WHEEL_UP, async () => inView(await page.find({ title: first })));
    assert.equal(await page.isOnTop({ title: first }), true);
    for (const part of [{ alt: 'Morvathdeck' }, names[10], { placeholder: 'PIN' }]) {
      assert.ok(await inView(await page.find(part)), `${JSON.stringify(part)} in view`);
    }

    await page.click({ title: first });
    await page.waitForText('No PIN set — click below to enter');
    clickOnScreen(await screenCentre(app.driver, await page.find({ button: 'Open' }), { fromLeft: 2 }));
    await waitForWorkspace(app, page, names[9]);
  });
});

test('a wrong PIN: nothing while typing, "Incorrect PIN" on Enter, and after five failures the lockout', async () => {
  await withProfiles([{ name: 'Vault', pin: '1357' }], async (app, page) => {
    const pin = { placeholder: 'PIN' };
    const calls = await holdCalls(app.driver, {});
    await page.type(pin, '2468');
    await calls.settled();
    assert.equal(await page.has('Incorrect PIN'), false, 'a silent check shows nothing');
    assert.equal(await page.valueOf(pin), '2468');

    // Enter with fewer than four characters does nothing.
    await page.clear(pin);
    await page.type(pin, '24');
    await page.press(pin, Key.ENTER);
    await calls.settled();
    assert.equal(await page.has('Incorrect PIN'), false);
    await page.type(pin, '68');

    await page.press(pin, Key.ENTER);
    await page.waitForText('Incorrect PIN');
    assert.equal(await page.valueOf(pin), '');
    await page.screenshot('pin-error.png');

    // The first keystroke clears the message.
    await page.type(pin, '1');
    await page.waitForGone('Incorrect PIN');
    await page.type(pin, '999');
    await page.press(pin, Key.ENTER);
    await page.waitForText('Incorrect PIN');

    // Each entry was checked once, as it was typed (2468, 1999): Enter on what a check has just
    // refused costs nothing. Three entries more make five failures: the lockout runs, and the
    // next check, made by typing alone, says so and empties the field.
    for (const wrong of ['0000', '1111', '2222']) {
      await page.type(pin, wrong);
      await page.press(pin, Key.ENTER);
      await page.waitForText('Incorrect PIN');
    }
    await page.type(pin, '3333');
    const message = await page.find({ text: 'Too many attempts. Try again in ', exact: false });
    assert.match(await message.getText(), LOCKOUT);
    assert.equal(await page.valueOf(pin), '');
    await page.screenshot('lockout.png');

    // During the lockout even the right PIN, typed, is refused with the same message.
    await page.type(pin, '1357');
    await page.find({ text: 'Too many attempts. Try again in ', exact: false });
    assert.equal(await page.valueOf(pin), '');
    assert.equal((await app.invoke('get_active_profile', {})).value, null);
  });
});

test('a mistyped PIN confirmed with Enter costs one attempt: four of them, and the right PIN still opens', async () => {
  await withProfiles([{ name: 'Vault', pin: '1357' }], async (app, page) => {
    const pin = { placeholder: 'PIN' };
    for (const wrong of ['1111', '2222', '3333', '4444']) {
      await page.type(pin, wrong);
      await page.press(pin, Key.ENTER);
      await page.waitForText('Incorrect PIN');
      assert.equal(await page.valueOf(pin), '', `${wrong}: the field is emptied`);
      assert.equal(await page.has({ text: 'Too many attempts', exact: false }), false, `${wrong}: no lockout`);
    }
    await page.type(pin, '1357');
    await waitForWorkspace(app, page, 'Vault');
  });
});

test('a long PIN typed key by key never reaches the lockout; Enter opens it', async () => {
  const secret = 'correct-horse-battery-staple';
  await withProfiles([{ name: 'Long', pin: secret }], async (app, page) => {
    const pin = { placeholder: 'PIN' };
    // Each key waits for the check it started, so every silent check that may happen does.
    const calls = await holdCalls(app.driver, {});
    await page.type(pin, secret, { delayMs: 120 });
    await calls.settled();
    assert.equal(await page.has({ text: 'Too many attempts', exact: false }), false);
    assert.equal(await page.valueOf(pin), secret);
    await page.press(pin, Key.ENTER);
    await waitForWorkspace(app, page, 'Long');
  });
});

test('every field that chooses, confirms or enters a PIN takes at most 32 characters', async () => {
  const long = '0123456789'.repeat(4);
  await withApp({}, async (app, page) => {
    for (const field of [{ labelText: 'PIN (optional)' }, { placeholder: 'Confirm PIN' }]) {
      await page.type(field, long, { delayMs: 0 });
      assert.equal((await page.valueOf(field)).length, 32);
    }
    await createProfiles(app, [{ name: 'Max', pin: long.slice(0, 32) }]);
    await reloadPage(app);
    await page.waitForText('Enter your PIN');
    await page.click({ title: 'Create a new profile' });
    for (const field of [{ placeholder: 'At least 4 characters' }, { placeholder: 'Confirm PIN' }]) {
      await page.type(field, long, { delayMs: 0 });
      assert.equal((await page.valueOf(field)).length, 32);
    }
    await page.click({ button: 'Back' });
    await page.type({ placeholder: 'PIN' }, long);
    assert.equal(await page.valueOf({ placeholder: 'PIN' }), long.slice(0, 32));
    await page.press({ placeholder: 'PIN' }, Key.ENTER);
    await waitForWorkspace(app, page, 'Max');
  });
});

test('a new profile on the lock screen: suggested colour, the checks, and its toast above the lock screen', async () => {
  await withProfiles([{ name: 'Alpha' }, { name: 'Beta', pin: '1234', color: '#10B981' }], async (app, page) => {
    await page.waitForText('Beta');
    await page.click({ title: 'Create a new profile' });
    await page.waitForText('New Profile');
    // Alpha took the first colour and Beta the second: the third is suggested.
    await waitFor('the suggested colour', async () =>
      (await (await page.find({ label: 'Color #8B5CF6' })).getAttribute('aria-pressed')) === 'true');
    assert.equal(await (await page.find({ label: 'Color #3B82F6' })).getAttribute('aria-pressed'), 'false');
    assert.equal(await (await page.find({ label: 'Color #8B5CF6' })).getAttribute('title'), '#8B5CF6');
    await page.screenshot('create-profile.png');

    const create = { button: 'Create Profile' };
    assert.equal(await page.isEnabled(create), false);
    assert.equal(await page.isEnabled({ placeholder: 'Confirm PIN' }), false);
    await page.type({ labelText: 'Name' }, 'ALPHA');
    await page.click(create);
    await page.waitForText('A profile with that name already exists');

    await page.clear({ labelText: 'Name' });
    await page.type({ labelText: 'Name' }, '  Gamma ');
    await page.type({ placeholder: 'At least 4 characters' }, '12');
    await page.click(create);
    await page.waitForText('PIN must be at least 4 characters');
    await page.type({ placeholder: 'At least 4 characters' }, '34');
    await page.waitForGone('PIN must be at least 4 characters');
    await page.type({ placeholder: 'Confirm PIN' }, '4321');
    await page.click(create);
    await page.waitForText('PINs do not match');
    await page.clear({ placeholder: 'Confirm PIN' });
    await page.type({ placeholder: 'Confirm PIN' }, '1234');
    await page.click(create);

    const toast = await page.waitForToast('Profile "Gamma" created');
    // A notice lets presses through, so what is drawn on top is asked as if it caught them.
    const drawnOnTop = await app.driver.executeScript(
      `const toast = arguments[0];
       const layers = [toast, toast.parentElement];
       for (const el of layers) el.style.pointerEvents = 'auto';
       const r = toast.getBoundingClientRect();
       const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       for (const el of layers) el.style.pointerEvents = '';
       return top === toast || toast.contains(top);`,
      toast,
    );
    assert.ok(drawnOnTop, 'the toast shows above the lock screen');
    assert.equal(await page.isOnTop(toast), false, 'and lets presses through');
    await page.waitForText('Gamma');
    await page.waitForText('Enter your PIN');
    assert.ok(await page.hasFocus({ placeholder: 'PIN' }));
    await page.find({ title: 'Switch to Beta' });
    await page.screenshot('toast-over-lock-screen.png');

    const gamma = (await profilesOnDisk(app)).find((p) => p.name === 'Gamma');
    assert.deepEqual([gamma.color, gamma.has_pin], ['#8B5CF6', true]);
    assert.equal((await app.invoke('get_active_profile', {})).value, null, 'a new profile is not opened');

    // "Back" leaves the form without creating anything.
    await page.click({ title: 'Create a new profile' });
    await page.type({ labelText: 'Name' }, 'Delta');
    await page.click({ button: 'Back' });
    await page.waitForText('Enter your PIN');
    assert.equal((await profilesOnDisk(app)).length, 3);
  });
});

// A home with the data of the single-profile layout, which the upgrade turns into a profile to name.
function singleProfileLayout(home) {
  fs.mkdirSync(configDir(home), { recursive: true });
  fs.writeFileSync(path.join(configDir(home), 'data.json'), '{"schema_version":1,"projects":[],"settings":{}}');
}

test('a migrated profile is named first: prefilled name, "Name is required", "Profile name set"', async () => {
  await withApp({ prepare: singleProfileLayout, env: { USERNAME: 'casey' } }, async (app, page) => {
    const field = { labelText: 'Profile Name' };
    await page.waitForText('Name your profile');
    await page.waitForText('We upgraded your data to support multiple profiles. Pick a name for this one.');
    await page.waitForText('You can rename this profile any time from Settings → Profile.');
    assert.equal(await page.valueOf(field), 'casey');
    assert.ok(await page.hasFocus(field));
    assert.ok(await page.has('CA'), 'the avatar shows the initials of the name');
    await page.screenshot('name-prompt.png');

    await page.clear(field);
    assert.equal(await page.isEnabled({ button: 'Continue' }), false);
    await page.press(field, Key.ENTER);
    await page.waitForText('Name is required');

    await page.type(field, 'Home Base');
    await page.waitForText('HB');
    // Tab goes round the prompt; nothing of the workspace under it takes the focus.
    assert.deepEqual(await tabWalk(app.driver, 3), ['Continue', 'Profile Name', 'Continue']);
    await page.click({ button: 'Continue' });
    await page.waitForToast('Profile name set');
    await page.waitForGone('Name your profile');
    const [profile] = await profilesOnDisk(app);
    assert.deepEqual([profile.name, profile.needs_naming], ['Home Base', false]);
    assert.equal((await app.invoke('get_active_profile', {})).value.name, 'Home Base');
  });
});

test('the name prompt has no way out beside it: a drag from its field to the backdrop, or a press there, keeps it with the name typed', async () => {
  await withApp({ prepare: singleProfileLayout, env: { USERNAME: 'casey' } }, async (app, page) => {
    const field = { labelText: 'Profile Name' };
    await page.waitForText('Name your profile');
    await page.clear(field);
    await page.type(field, 'Home Base', { delayMs: 0 });
    const from = await centreOf(page, field);
    const beside = BESIDE_CARD;
    for (const [what, start] of [
      ['a drag from the field to the backdrop', from],
      ['a press on the backdrop', beside],
    ]) {
      await drag(page, start, beside);
      assert.ok(await page.has('Name your profile'), `${what} leaves the prompt open`);
      assert.equal(await page.valueOf(field), 'Home Base', `${what} keeps the name typed`);
    }
    await page.click({ button: 'Continue' });
    await page.waitForToast('Profile name set');
    await page.waitForGone('Name your profile');
  });
});

test('a press anywhere on the lock screen beside its controls gives the keys to the PIN field: the status line, the name, the avatar, the banner, between the switcher\'s entries; the PIN typed then opens it', async () => {
  await withProfiles([{ name: 'Gamma' }, { name: 'Alpha' }, { name: 'Beta', pin: '5678' }], async (app, page) => {
    await page.waitForText('Enter your PIN');
    await waitForFocus(app.driver, 'PIN');
    const atMiddle = async (query) => screenCentre(app.driver, await page.find(query));
    // Between the first two entries of the switcher, in their 6 pixels' gap.
    const betweenEntries = async () => {
      const [first, second] = [await page.find({ title: 'Switch to Alpha' }), await page.find({ title: 'Switch to Gamma' })];
      const [a, b] = [await screenCentre(app.driver, first), await screenCentre(app.driver, second)];
      const [ra, rb] = [await first.getRect(), await second.getRect()];
      const gap = rb.y - (ra.y + ra.height);
      assert.ok(gap > 2, `a gap between the entries: ${gap}`);
      return { x: a.x, y: Math.round((a.y + ra.height / 2 + b.y - rb.height / 2) / 2) };
    };
    for (const [what, point] of [
      ['the status line', () => atMiddle('Enter your PIN')],
      ['the name', () => atMiddle('Beta')],
      ['the avatar', () => atMiddle('BE')],
      ['the banner', () => atMiddle({ alt: 'Morvathdeck' })],
      ['between the switcher\'s entries', betweenEntries],
    ]) {
      // The keys first on a switcher entry, so that the press is what brings them back.
      await tabWalk(app.driver, 1);
      assert.notEqual(await app.driver.executeScript('return document.activeElement.placeholder'), 'PIN', `${what}: the keys left the field first`);
      clickOnScreen(await point());
      await waitForFocus(app.driver, 'PIN').catch((error) => {
        error.message = `a press on ${what}: ${error.message}`;
        throw error;
      });
    }
    await page.screenshot('picker-press-beside.png');
    assert.equal(await page.has('Enter your PIN'), true);
    await typeKeys('5678');
    await waitForWorkspace(app, page, 'Beta');
  });
});

// A home whose registry cannot be read (a link that points at itself) beside a profile's folder.
function unreadableRegistry(home) {
  const folder = path.join(configDir(home), 'profiles', '3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'data.json'), '{"schema_version":1,"projects":[],"settings":{}}');
  fs.symlinkSync('profiles.json', path.join(configDir(home), 'profiles.json'));
}

test('a registry that cannot be read is told, and neither the first run nor "No profiles yet" shows', async () => {
  await withApp({ prepare: unreadableRegistry }, async (app, page) => {
    const why = 'Failed to read the profiles registry: Too many levels of symbolic links (os error 40)';
    await page.waitForText(`Could not load profiles: ${why}`);
    assert.equal(await page.has('Welcome to Morvathdeck'), false);
    assert.equal(await page.has('No profiles yet — create one to get started.'), false);
    await page.screenshot('picker-registry-unreadable.png');
    assert.ok(app.stderr.includes(`Morvathdeck profile migration failed: ${why}`), app.stderr);
    // Nothing took the registry's place, nothing was set aside, no profile was added.
    assert.ok(fs.lstatSync(path.join(app.configDir, 'profiles.json')).isSymbolicLink());
    assert.deepEqual(fs.readdirSync(app.configDir).filter((name) => name.startsWith('profiles')).sort(), [
      'profiles',
      'profiles.json',
    ]);
    assert.deepEqual(fs.readdirSync(path.join(app.configDir, 'profiles')), ['3f2b8c1e-9a4d-4e7f-b2c5-0d1e2f3a4b5c']);
  });
});
