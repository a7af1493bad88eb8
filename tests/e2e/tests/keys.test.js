// Where the keys go across the program: a user who only has the keyboard walks the first run, the
// tour, the settings dialog, the lock screen and the workspace's forms and lists, and after every
// step the keys are on a control (the one named), never on the page's body.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fakeTerminal, makeFolder, openFile, sendKeys, waitFor, waitForChooser, writeTranscript } from '../lib/app.js';
import { withApp } from '../lib/setup.js';
import { focusedName, pressKeys, showsFocusRing, tabTo, typeKeys, waitForFocus } from '../lib/focus.js';

const IMPORTED = '5e0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b';
const TYPED = '6f1d2b3c-4d5e-4f60-9b0c-1d2e3f4a5b6c';
const RESTORED = 'Data restored successfully. Restart the app to finish migration.';

test('with the keyboard alone, every action leaves the keys on a control: the one that opened it, the first field of what opened, or what took its place', async () => {
  const terminal = fakeTerminal();
  try {
    await withApp({ env: { PATH: `${terminal.bin}:${process.env.PATH}` } }, async (app, page) => {
      const onBody = () => app.driver.executeScript('return document.activeElement === document.body || document.activeElement === null');
      const fieldHasKeys = () => app.driver.executeScript('return document.activeElement.matches("input, select, textarea")');
      // Presses the control named so, reached with Tab (or Shift+Tab).
      const press = async (name, key = 'Tab') => {
        await tabTo(app.driver, name, key);
        await pressKeys('Return');
      };
      // After a step: the keys on `name`, never on the body.
      const keysOn = async (name) => {
        await waitForFocus(app.driver, name);
        assert.equal(await onBody(), false, `after the keys reached ${name}`);
        if (await app.driver.executeScript('return document.activeElement.tagName === "BUTTON"')) {
          assert.equal(await showsFocusRing(app.driver), true, `${name} shows the focus`);
        }
      };

      // The first run's screen: its name field from the start. The first profile opens with the tour.
      await page.waitForText('Welcome to Morvathdeck');
      await keysOn('Profile Name');
      await typeKeys('Walker');
      await press('Create Profile & Continue');
      await page.waitForText('1 / 8');
      await keysOn('Next');

      // The tour's end, with "Don't show this on startup" ticked: the keys in the workspace.
      await tabTo(app.driver, "Don't show this on startup", 'shift+Tab');
      await pressKeys('space', 'Tab');
      await keysOn('Skip');
      await pressKeys('Return');
      await page.waitForGone('1 / 8');
      await keysOn('Search projects...');

      // The settings dialog: a PIN set and changed leaves the keys in the PIN form's first field.
      await press('Settings', 'shift+Tab');
      await page.waitForText('PIN Lock');
      await tabTo(app.driver, 'Set PIN');
      assert.ok(await fieldHasKeys(), 'the "Set PIN" field');
      await typeKeys('2468');
      await pressKeys('Tab');
      await typeKeys('2468');
      await press('Set PIN');
      await page.waitForToast('PIN updated');
      await keysOn('Current PIN');
      await page.screenshot('keys-settings-after-set-pin.png');
      await typeKeys('2468');
      await pressKeys('Tab');
      await typeKeys('1357');
      await pressKeys('Tab');
      await typeKeys('1357');
      await press('Update PIN');
      await page.waitForText('PIN updated');
      await waitFor('the PIN form emptied', async () => (await page.valueOf({ labelText: 'New PIN' })) === '');
      await keysOn('Current PIN');

      // An encrypted backup to restore later.
      await press('Export Backup');
      sendKeys(await waitForChooser('Save File'), [['key', 'ctrl+a'], ['type', 'walk-backup.json'], ['key', 'Return']]);
      await page.waitForText('Backup exported successfully');
      await keysOn('Export Backup');

      // Opening the remove form puts the keys into its field; a removed PIN leaves them in the form
      // that takes its place.
      await press('Remove PIN', 'shift+Tab');
      await keysOn('Enter current PIN to remove');
      await typeKeys('1357');
      await press('Remove PIN');
      await page.waitForText('PIN removed');
      await keysOn('Set PIN');
      assert.ok(await fieldHasKeys(), 'the "Set PIN" field');

      // The restore's PIN box takes the keys; the restore gives them back to its button.
      await press('Restore from Backup');
      await openFile(path.join(app.home, 'walk-backup.json'));
      await keysOn('Backup PIN');
      await page.screenshot('keys-settings-restore-box.png');
      await typeKeys('1357');
      await press('Restore');
      await page.waitForText(RESTORED);
      await page.waitForGone({ placeholder: 'Backup PIN' });
      await keysOn('Restore from Backup');
      await press('Close');
      await page.waitForGone('PIN Lock');
      await keysOn('Settings');

      // The lock screen: "New Profile" opens its form with the keys in the name field; the profile
      // made is shown with its "Open"; an unlock leaves them in the workspace.
      await page.find({ title: 'Lock app' });
      await press('Lock app', 'shift+Tab');
      await page.waitForText('Enter your PIN');
      await keysOn('PIN');
      await press('Create a new profile');
      await keysOn('Name');
      await page.screenshot('keys-lock-screen-new-profile.png');
      await typeKeys('Second');
      await press('Create Profile');
      await page.waitForText('No PIN set — click below to enter');
      await keysOn('Open');
      await press('Switch to Walker');
      await keysOn('PIN');
      await typeKeys('1357');
      await page.waitForText('No projects yet');
      await keysOn('Search projects...');

      // A project made in the form: the keys back on "+ Add Project".
      const folder = makeFolder(app, 'walk/alpha');
      writeTranscript(app, folder, IMPORTED, 60000);
      await press('+ Add Project');
      await keysOn('Project Name');
      await typeKeys('Alpha');
      await pressKeys('Tab');
      await typeKeys(folder);
      await press('Create');
      await page.waitForText('Launch Options');
      await keysOn('+ Add Project');

      // Import: the panel goes with the last entry, the keys go back to "Discover".
      await press('Discover');
      await page.waitForText('Found 1 untracked session');
      await press('Import');
      await page.waitForText('1 session');
      await keysOn('Discover');

      // "Add Manual" puts the keys into the session id; Add gives them back to "Add Manual".
      await press('Add Manual');
      await keysOn('Session ID (UUID)');
      await page.screenshot('keys-manual-session-form.png');
      await typeKeys(TYPED);
      await press('Add');
      await page.waitForText('2 sessions');
      await keysOn('Add Manual');

      // A label saved with Enter: the keys back on its "Edit label".
      await press('Edit label');
      await tabTo(app.driver, IMPORTED, 'shift+Tab');
      await typeKeys('Main');
      await pressKeys('Return');
      await page.waitForText('Main');
      await keysOn('Edit label');

      // A removed session: the keys on the "Remove session" of the card in its place.
      await press('Remove session');
      await keysOn('Cancel');
      await pressKeys('Tab', 'Return');
      await page.waitForText('1 session');
      await keysOn('Remove session');

      // New Session: the keys wait on the launching layer and come back to the button.
      await app.driver.executeScript(
        `window.__keysLog = [];
         document.addEventListener('focusin', (e) => window.__keysLog.push(e.target.innerText.trim()), true);`,
      );
      await press('New Session', 'shift+Tab');
      await page.waitForText('Launched!');
      await page.waitForGone('Launching session...');
      await keysOn('New Session');
      assert.deepEqual(
        (await app.driver.executeScript('return window.__keysLog')).slice(-2),
        ['Launching session...', 'New Session'],
        'on the layer while the launch runs, then back',
      );

      // Links: "Add Link" opens its form with the keys in the label; Add, and Escape out of an edit,
      // give them back.
      await press('Links');
      await page.waitForText('0 links');
      await press('Add Link');
      await keysOn('Label (e.g. GitHub Repo)');
      await page.screenshot('keys-add-link-form.png');
      await typeKeys('Docs');
      await pressKeys('Tab');
      await typeKeys('example.com/docs');
      await press('Add');
      await page.waitForText('1 link');
      await keysOn('Add Link');
      await press('Edit link');
      await keysOn('Label');
      await page.screenshot('keys-link-edit.png');
      await pressKeys('Escape');
      await keysOn('Edit link');

      // Deleting the project: the keys go to the project list, here empty, so to "+ Add Project".
      await press('Delete project', 'shift+Tab');
      await keysOn('Cancel');
      await pressKeys('Tab', 'Return');
      await page.waitForText('No projects yet');
      await keysOn('+ Add Project');
      await page.screenshot('keys-after-project-deleted.png');
      assert.equal(await focusedName(app.driver), '+ Add Project');
    });
  } finally {
    terminal.remove();
  }
});
