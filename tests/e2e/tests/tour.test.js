// The guided tour: its eight steps over a sample project of its own, the spotlight and the dark
// panels, the keys, ending it (Skip, the close button, Escape, "Get Started"), "Don't show this on
// startup" across a restart, a lock during the tour that takes the sample away first, and the
// sample a tour whose program was killed left, which the next tour takes away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  clickOnScreen,
  createProfiles,
  holdCalls,
  isRunning,
  must,
  projectNames,
  readProfileData,
  reloadPage,
  restartWithItsData,
  screenCentre,
  sleep,
  startApp,
  startWindowManager,
  waitFor,
  waitForWindowsTitled,
  xdotool,
} from '../lib/app.js';
import { clickAt, ui } from '../lib/ui.js';
import { pressKeys, showsFocusRing, tabWalk, typeKeys, waitForFocus, waitForFocusDrawn } from '../lib/focus.js';
import { openSoloProfile, withApp } from '../lib/setup.js';

const SAMPLE = 'Sample Project';
const TOUR = { title: 'Skip tour' };
const SEARCH = { placeholder: 'Search projects...' };
// The tick box row; its text follows the check mark while ticked.
const DONT_SHOW = { button: "Don't show this on startup", exact: false };
const STEPS = [
  ['Welcome to Morvathdeck', "Let's take a quick tour of the app. We've created a sample project so you can see how everything works."],
  ['Projects Sidebar', 'All your projects live here. Star favorites to pin them to the top. Use the search bar to filter. Click "+ Add Project" to register a new Claude Code project folder.'],
  ['Project Header', 'Shows the project name, path, and description. Use the buttons to edit, delete, or launch a new Claude Code session.'],
  ['Sessions Tab', 'Track and manage Claude Code sessions. Launch new ones, resume existing ones, or Discover sessions that Claude Code created. Configure model, max turns, and initial prompt in Launch Options.'],
  ['Notes Tab', 'A scratchpad for each project. Jot down context, reminders, or instructions. Notes auto-save as you type.'],
  ['Links Tab', 'Store reference links \u2014 repos, dashboards, docs. Each link can hold a username, password, and extra notes. Use the eye icon to reveal passwords and copy icons to grab credentials.'],
  ['Settings', 'Access Settings from the gear icon. Set a PIN to encrypt your data, configure auto-lock timeout, and export or restore backups. You can also reopen this guide from Settings.'],
  ["You're All Set!", 'That covers the basics. The sample project will be removed when you close this guide. Happy coding!'],
];
const SAMPLE_NOTES = 'This is a sample note.\n\nYou can write anything here \u2014 reminders, context, or instructions for Claude Code sessions.';

// The tooltip's step: its title, description and counter, as shown.
async function shownStep(page, index) {
  const [title, description] = STEPS[index];
  await page.waitForText(title);
  await page.waitForText(description);
  await page.waitForText(`${index + 1} / 8`);
}

// The lit box and the dark panels as drawn, in window pixels.
function overlay(app) {
  return app.driver.executeScript(
    `const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, left: r.left, width: r.width, height: r.height }; };
     const frame = document.querySelector('.guide-spotlight-border');
     const panels = [...document.querySelectorAll('.guide-overlay')];
     return { frame: frame && box(frame), panels: panels.map(box),
              z: panels.map((p) => getComputedStyle(p).zIndex), tooltipZ: getComputedStyle(document.querySelector('.guide-tooltip')).zIndex,
              window: { width: innerWidth, height: innerHeight } };`,
  );
}

// The box of elements named by id, joined, grown by `padding`.
function litBox(app, ids, padding) {
  return app.driver.executeScript(
    `const rs = arguments[0].map((id) => document.getElementById(id).getBoundingClientRect());
     const top = Math.min(...rs.map((r) => r.top)), left = Math.min(...rs.map((r) => r.left));
     const right = Math.max(...rs.map((r) => r.right)), bottom = Math.max(...rs.map((r) => r.bottom));
     const p = arguments[1];
     return { top: top - p, left: left - p, width: right - left + 2 * p, height: bottom - top + 2 * p };`,
    ids,
    padding,
  );
}

async function expectLit(app, ids, padding) {
  const expected = await litBox(app, ids, padding);
  const drawn = await waitFor(`the frame around ${ids.join(' and ')}`, async () => {
    const now = await overlay(app);
    return now.frame && JSON.stringify(now.frame) === JSON.stringify(expected) ? now : null;
  });
  const b = expected;
  assert.deepEqual(drawn.panels, [
    { top: 0, left: 0, width: drawn.window.width, height: Math.max(0, b.top) },
    { top: b.top + b.height, left: 0, width: drawn.window.width, height: Math.max(0, drawn.window.height - b.top - b.height) },
    { top: b.top, left: 0, width: Math.max(0, b.left), height: b.height },
    { top: b.top, left: b.left + b.width, width: Math.max(0, drawn.window.width - b.left - b.width), height: b.height },
  ]);
  assert.deepEqual([...new Set(drawn.z), drawn.tooltipZ], ['200', '201']);
}

async function expectWholeWindowDark(app) {
  const now = await waitFor('one panel over the window', async () => {
    const o = await overlay(app);
    return o.panels.length === 1 && o.frame === null ? o : null;
  });
  assert.deepEqual(now.panels, [{ top: 0, left: 0, width: now.window.width, height: now.window.height }]);
}

// The tour's tick box, by its text.
async function dontShowTicked(page) {
  const row = await page.find(DONT_SHOW);
  return (await row.getAttribute('aria-checked')) === 'true';
}

test('after the first run: eight steps over the sample project, the spotlight, the tabs, the keys; the sample goes at the end', async () => {
  const app = await startApp();
  try {
    const page = ui(app.driver);
    await page.type({ labelText: 'Profile Name' }, 'Personal');
    await page.click({ button: 'Create Profile & Continue' });

    // Step 1: the sample is made and selected first; the whole window is dark.
    await shownStep(page, 0);
    await page.find({ button: 'Skip' });
    await page.find({ button: 'Next' });
    assert.equal(await page.has({ button: 'Back' }), false);
    await expectWholeWindowDark(app);
    assert.equal(await dontShowTicked(page), false);
    const [profile] = (await app.invoke('list_profiles', {})).value;
    const [sample] = readProfileData(app, profile.id).projects;
    assert.equal(sample.name, SAMPLE);
    assert.equal(sample.folder_path, os.tmpdir());
    assert.equal(sample.description, 'This is a demo project for the guided tour.');
    assert.equal(sample.color, null);
    assert.equal(sample.notes, SAMPLE_NOTES);
    assert.deepEqual(sample.sessions, []);
    assert.deepEqual(
      sample.links.map((l) => [l.label, l.password, l.other]),
      [['Project Repository', 'plum482', 'Two-factor enabled']],
    );
    await page.screenshot('tour-step-1.png');

    // The temporary folder came through the path chunk: a module of its own, the only one that
    // asks the path service, whose hash is in the page's policy.
    const chunk = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const text = (r) => r.text();
      fetch(document.scripts[0].src).then(text).then((main) => {
        const name = main.match(/path-[A-Za-z0-9_-]{8}\\.js/)[0];
        return Promise.all([fetch('/').then((r) => r.headers.get('content-security-policy')), fetch('/assets/' + name).then(text)])
          .then(([csp, source]) => done({ name, csp, source, mainAsks: main.includes('plugin:path|resolve_directory') }));
      }).catch((e) => done(String(e)));`);
    assert.match(chunk.name, /^path-[A-Za-z0-9_-]{8}\.js$/);
    assert.equal(chunk.mainAsks, false);
    assert.ok(chunk.source.includes('plugin:path|resolve_directory'));
    const hash = crypto.createHash('sha256').update(chunk.source, 'utf8').digest('base64');
    assert.ok(chunk.csp.endsWith(` 'sha256-${hash}'`), chunk.csp);
    assert.equal(chunk.csp.match(/'sha256-/g).length, 2);

    // Step 2: the whole sidebar, no padding; it stays usable, the dark panels take clicks and do nothing.
    await page.click({ button: 'Next' });
    await shownStep(page, 1);
    await page.find({ button: 'Back' });
    assert.equal(await page.has({ button: 'Skip' }), false);
    await expectLit(app, ['guide-sidebar'], 0);
    assert.ok(await page.isOnTop({ placeholder: 'Search projects...' }));
    assert.ok(await page.isOnTop({ button: '+ Add Project' }));
    assert.equal(await page.isOnTop({ title: 'Delete project' }), false);
    const deleteButton = await (await page.find({ title: 'Delete project' })).getRect();
    let calls = await holdCalls(app.driver, {});
    await clickAt(page, Math.round(deleteButton.x + deleteButton.width / 2), Math.round(deleteButton.y + deleteButton.height / 2));
    await calls.settled();
    assert.equal(await page.has('Delete "Sample Project" from Morvathdeck? No files on disk will be affected.'), false);

    // Step 3: the header with 6 around it.
    await page.click({ button: 'Next' });
    await shownStep(page, 2);
    await expectLit(app, ['guide-header'], 6);
    await page.screenshot('tour-step-3.png');

    // Steps 4 to 6 show their tab, the bar and the content lit together.
    await page.click({ button: 'Next' });
    await shownStep(page, 3);
    await page.waitForText('Launch Options');
    await expectLit(app, ['guide-tabs', 'guide-content'], 6);
    // Back from "Sessions Tab" leaves the Sessions tab showing.
    await page.click({ button: 'Back' });
    await shownStep(page, 2);
    await page.waitForText('Launch Options');
    await page.click({ button: 'Next' });
    await page.click({ button: 'Next' });
    await shownStep(page, 4);
    await waitFor('the sample notes', async () => (await page.valueOf({ placeholder: 'Project notes...' })) === SAMPLE_NOTES);
    await expectLit(app, ['guide-tabs', 'guide-content'], 6);
    // The keys work in a field too: the notes, lit and usable, take the arrow and the tour moves on.
    await page.press({ placeholder: 'Project notes...' }, Key.ARROW_RIGHT);
    await shownStep(page, 5);
    await page.waitForText('Project Repository');
    await page.waitForText('••••••');
    await page.waitForText('Two-factor enabled');
    await expectLit(app, ['guide-tabs', 'guide-content'], 6);
    await page.screenshot('tour-step-6.png');

    // Step 7: the gear button with 12 around it; back to "Links Tab" shows the Links tab again.
    await page.click({ button: 'Next' });
    await shownStep(page, 6);
    await expectLit(app, ['guide-settings-btn'], 12);
    // The keys work on the whole window; a field under the dark panels cannot take them.
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await shownStep(page, 5);
    await page.waitForText('Project Repository');
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await shownStep(page, 6);
    // Enter on the tour's own focused "Next" moves one step, not two.
    calls = await holdCalls(app.driver, {});
    await page.press({ button: 'Next' }, Key.ENTER);

    // Step 8: "Get Started" without icon; the whole window dark again.
    await shownStep(page, 7);
    await calls.settled();
    assert.ok(await page.has(TOUR), 'still on the last step');
    const getStarted = await page.find({ button: 'Get Started' });
    assert.equal(await app.driver.executeScript('return arguments[0].querySelectorAll("svg").length', getStarted), 0);
    assert.equal(await app.driver.executeScript('return arguments[0].querySelectorAll("svg").length', await page.find({ button: 'Back' })), 1);
    await expectWholeWindowDark(app);
    await page.screenshot('tour-step-8.png');
    assert.deepEqual(await projectNames(app), [SAMPLE]);
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await shownStep(page, 6);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await shownStep(page, 7);
    await page.click({ button: 'Get Started' });
    await page.waitForGone(TOUR);
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);
    await page.waitForText('No projects yet');
    await page.waitForText('Select a project or create one to get started');
    assert.equal(await page.count({ text: SAMPLE }), 0);
    // Not ticked: the flag was not written.
    assert.equal(readProfileData(app, profile.id).settings.show_intro_on_launch, true);
  } finally {
    await app.stop();
  }
});

test('Skip, the close button and Escape end the tour and remove the sample; "Don\'t show this on startup" holds across a restart', async () => {
  let app = await startApp();
  try {
    let page = ui(app.driver);
    await page.waitForText('Welcome to Morvathdeck');
    const [profile] = await createProfiles(app, [{ name: 'Solo' }]);
    const flag = () => readProfileData(app, profile.id).settings.show_intro_on_launch;

    // The flag is set: every opening shows the tour.
    const ends = [
      ['Skip', async () => page.click({ button: 'Skip' })],
      ['Escape on step 3', async () => {
        await page.click({ button: 'Next' });
        await page.click({ button: 'Next' });
        await shownStep(page, 2);
        await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      }],
      ['the close button, ticked and unticked', async () => {
        await page.click(DONT_SHOW);
        assert.equal(await dontShowTicked(page), true);
        await page.waitForText('\u2713');
        await page.click("Don't show this on startup");
        assert.equal(await dontShowTicked(page), false);
        await page.click({ button: 'Next' });
        await page.click(TOUR);
      }],
    ];
    for (const [how, end] of ends) {
      await reloadPage(app);
      await shownStep(page, 0);
      await waitFor('the sample', async () => (await projectNames(app)).includes(SAMPLE));
      await end();
      await page.waitForGone(TOUR);
      await waitFor(`the sample to go after ${how}`, async () => (await projectNames(app)).length === 0);
      assert.equal(flag(), true, how);
    }

    // Ticked: the tour ends with the flag stored off.
    await reloadPage(app);
    await shownStep(page, 0);
    await page.click(DONT_SHOW);
    await page.screenshot('tour-ticked.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await page.waitForGone(TOUR);
    await waitFor('the flag to be stored', () => flag() === false);
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);

    // A restart of the program with the same data shows no tour.
    await app.closeWindow();
    app = await restartWithItsData(app);
    page = ui(app.driver);
    await page.waitForText('No projects yet');
    await sleep(1500);
    assert.equal(await page.has(TOUR), false);
    assert.equal(await page.has('Welcome to Morvathdeck'), false);
    assert.deepEqual(await projectNames(app), []);

    // The settings dialog's "Show Intro Guide" starts it again.
    await page.click({ title: 'Settings' });
    await page.click({ button: 'Show Intro Guide' });
    await shownStep(page, 0);
    await waitFor('the sample', async () => (await projectNames(app)).includes(SAMPLE));
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await page.waitForGone(TOUR);
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);
  } finally {
    await app.stop();
  }
});

test('an idle lock or the lock button during the tour removes the sample first; the next tour makes its own', async () => {
  const app = await startApp({ env: { MORVATHDECK_TEST_TIME_SCALE: '60' } });
  try {
    const page = ui(app.driver);
    await page.waitForText('Welcome to Morvathdeck');
    const [profile] = await createProfiles(app, [{ name: 'Guarded', pin: '1234' }]);
    await must(app, 'unlock_profile', { profileId: profile.id, pin: '1234' });
    await must(app, 'set_lock_timeout', { minutes: 1 });
    await must(app, 'lock_app');
    // What the locked profile holds, read through the commands behind the lock screen's back.
    const namesWhileLocked = async () => {
      await must(app, 'unlock_profile', { profileId: profile.id, pin: '1234' });
      const names = (await must(app, 'list_projects')).map((p) => p.name);
      return names;
    };

    await reloadPage(app);
    // The idle poll learns nothing until the sample is there (a second of idle time comes soon).
    const gate = await holdCalls(app.driver, { get_idle_seconds: true });
    await page.type({ placeholder: 'PIN' }, '1234');
    await shownStep(page, 0);
    const first = await waitFor('the sample', async () => (await must(app, 'list_projects')).find((p) => p.name === SAMPLE));
    assert.ok(first, 'the tour made its sample');
    await gate.releaseAll('get_idle_seconds');

    // Left idle (a minute is a second here): the lock screen, and no sample left behind.
    await page.waitForText('Enter your PIN');
    assert.deepEqual(await namesWhileLocked(), []);
    // No more idle locks from here on; the next opening shows the tour again.
    await must(app, 'set_lock_timeout', { minutes: 0 });
    await must(app, 'lock_app');
    await page.type({ placeholder: 'PIN' }, '1234');
    await shownStep(page, 0);
    const samples = await waitFor('the new sample', async () => {
      const found = (await must(app, 'list_projects')).filter((p) => p.name === SAMPLE);
      return found.length > 0 ? found : null;
    });
    assert.equal(samples.length, 1);
    assert.notEqual(samples[0].id, first.id, 'a sample of its own: the temporary folder was free');

    // The lock button, usable in the lit sidebar of step 2, takes the sample away too.
    await page.click({ button: 'Next' });
    await shownStep(page, 1);
    await expectLit(app, ['guide-sidebar'], 0);
    await page.click({ title: 'Lock app' });
    await page.waitForText('Enter your PIN');
    assert.deepEqual(await namesWhileLocked(), []);
    await must(app, 'lock_app');
  } finally {
    await app.stop();
  }
});

test('closing the window during the tour removes the sample first; the next start makes its own', async () => {
  // The window manager's Close (Alt+F4) is how a user closes the window.
  const wm = await startWindowManager();
  let app = await startApp();
  try {
    let page = ui(app.driver);
    await page.waitForText('Welcome to Morvathdeck');
    const [profile] = await createProfiles(app, [{ name: 'Solo' }]);
    await reloadPage(app);
    await shownStep(page, 0);
    await page.click({ button: 'Next' });
    await shownStep(page, 1);
    const first = readProfileData(app, profile.id).projects.find((p) => p.name === SAMPLE);
    assert.ok(first, 'the tour made its sample');

    const [main] = await waitForWindowsTitled('Morvathdeck', 'the window to be mapped');
    xdotool('windowactivate', '--sync', main);
    xdotool('key', '--clearmodifiers', 'alt+F4');
    await waitFor('the program to exit', () => !isRunning(app.pid));
    assert.deepEqual(readProfileData(app, profile.id).projects, []);
    assert.equal(readProfileData(app, profile.id).settings.show_intro_on_launch, true);

    // Started again with the same data: the tour shows over a sample of its own.
    app = await restartWithItsData(app);
    page = ui(app.driver);
    await shownStep(page, 0);
    const samples = await waitFor('the new sample', async () => {
      const answer = await app.invoke('list_projects', {});
      const found = answer.ok ? answer.value.filter((p) => p.name === SAMPLE) : [];
      return found.length ? found : null;
    });
    assert.equal(samples.length, 1);
    assert.notEqual(samples[0].id, first.id, 'a sample of its own: the temporary folder was free');
  } finally {
    await app.stop();
    await wm.stop();
  }
});

test('the tour holds the keys: "Next" has the focus, Tab stays in the tooltip, Enter moves one step; what was opened on the sample goes with it', async () => {
  const app = await startApp();
  try {
    const page = ui(app.driver);
    await page.waitForText('Welcome to Morvathdeck');
    await createProfiles(app, [{ name: 'Solo' }]);
    await reloadPage(app);
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Next');
    assert.deepEqual(await tabWalk(app.driver, 4), ['Skip tour', "Don't show this on startup", 'Skip', 'Next']);
    assert.deepEqual(await tabWalk(app.driver, 1, 'shift+Tab'), ['Skip']);
    await pressKeys('Tab', 'Return');
    await shownStep(page, 1);
    const calls = await holdCalls(app.driver, {});
    await pressKeys('Return');
    await shownStep(page, 2);
    await calls.settled();
    assert.ok(await page.has('3 / 8'), 'one step per Enter');
    for (const behind of ['Edit Project', 'PIN Lock', 'Delete "Sample Project" from Morvathdeck? No files on disk will be affected.']) {
      assert.equal(await page.has(behind), false, `nothing behind the tour was pressed: ${behind}`);
    }

    // The lit header stays usable: its "Edit project" opens the form on the sample. The end of the
    // tour takes the sample away, and its form with it.
    await expectLit(app, ['guide-header'], 6);
    await page.click({ title: 'Edit project' });
    await page.waitForText('Edit Project');
    await page.click(TOUR);
    await page.waitForGone(TOUR);
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);
    await page.waitForGone('Edit Project');

    // A question about the sample, asked from the lit header, goes too.
    await reloadPage(app);
    await shownStep(page, 0);
    await page.click({ button: 'Next' });
    await page.click({ button: 'Next' });
    await shownStep(page, 2);
    await expectLit(app, ['guide-header'], 6);
    await page.click({ title: 'Delete project' });
    const question = 'Delete "Sample Project" from Morvathdeck? No files on disk will be affected.';
    await page.waitForText(question);
    const escaped = await holdCalls(app.driver, {});
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await page.waitForGone(TOUR);
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);
    await page.waitForGone(question);
    await escaped.settled();
    assert.deepEqual((await page.toasts()).filter((t) => t.startsWith('Failed')), []);
  } finally {
    await app.stop();
  }
});

test('the tour opened with the mouse from the settings: its first stop by Tab, "Skip tour", shows the focus ring', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.click({ title: 'Settings' });
    await page.click({ button: 'Show Intro Guide' });
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Next');
    assert.deepEqual(await tabWalk(app.driver, 1), ['Skip tour']);
    assert.equal(await showsFocusRing(app.driver), true, '"Skip tour" shows the focus');
    assert.deepEqual(await tabWalk(app.driver, 1), ["Don't show this on startup"]);
    assert.equal(await showsFocusRing(app.driver), true);
    await pressKeys('Escape');
    await page.waitForGone(TOUR);
  });
});

test('locked with the mouse, then opened by typing the PIN: the tour\'s "Next" has the keys and alone looks focused', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    await createProfiles(app, [{ name: 'Guarded', pin: '2468' }]);
    await reloadPage(app);
    await page.type({ placeholder: 'PIN' }, '2468');
    await shownStep(page, 0);
    await page.click(TOUR);
    await page.waitForGone(TOUR);
    clickOnScreen(await screenCentre(app.driver, await page.find({ title: 'Lock app' })));
    await page.waitForText('Enter your PIN');
    await waitForFocus(app.driver, 'PIN');
    await typeKeys('2468');
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Next');
    await waitForFocusDrawn(app.driver, ['Next']);
    assert.equal(await showsFocusRing(app.driver), true, '"Next" draws the focus ring');
    await page.screenshot('tour-next-after-typed-pin.png');
  });
});

test('Enter on a focused button of the tour does what that button says ("Back", "Skip", "Skip tour"); elsewhere Enter and the right arrow go on', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    await createProfiles(app, [{ name: 'Solo' }]);
    await reloadPage(app);
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Next');
    const onBody = () => app.driver.executeScript('return document.activeElement === document.body');

    // "Next" goes one step, "Back" one step back, and the keys stay in the tooltip: on "Skip",
    // which takes the place of "Back" on the first step.
    await pressKeys('Return');
    await shownStep(page, 1);
    assert.deepEqual(await tabWalk(app.driver, 1, 'shift+Tab'), ['Back']);
    await pressKeys('Return');
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Skip');
    await pressKeys('Tab', 'Return');
    await shownStep(page, 1);

    // With the keys in the lit sidebar, Enter and the right arrow go on. The sidebar is lit two
    // frames after the step shows; a user presses in it once it is.
    await expectLit(app, ['guide-sidebar'], 0);
    await page.click(SEARCH);
    await pressKeys('Return');
    await shownStep(page, 2);
    await pressKeys('Right');
    await shownStep(page, 3);

    // "Skip tour" ends the tour on any step, and the keys go back to the workspace.
    assert.deepEqual(await tabWalk(app.driver, 1), ['Skip tour']);
    await pressKeys('Return');
    await page.waitForGone(TOUR);
    await waitForFocus(app.driver, 'Search projects...');
    assert.equal(await onBody(), false);

    // "Skip" ends it on the first step.
    await reloadPage(app);
    await shownStep(page, 0);
    await waitForFocus(app.driver, 'Next');
    assert.deepEqual(await tabWalk(app.driver, 1, 'shift+Tab'), ['Skip']);
    await pressKeys('Return');
    await page.waitForGone(TOUR);
    await waitForFocus(app.driver, 'Search projects...');
    await waitFor('the sample to go', async () => (await projectNames(app)).length === 0);
  });
});

test('a tour whose program is killed leaves its sample; the next start\'s tour takes it away, shows its own at step 1 and leaves none after it, and a project of the user\'s own stays', async () => {
  let app = await startApp();
  try {
    let page = ui(app.driver);
    await page.waitForText('Welcome to Morvathdeck');
    const [profile] = await createProfiles(app, [{ name: 'Solo' }]);
    // The user's own "Sample Project" with the sample's description, in a folder of its own.
    const own = path.join(app.home, 'own-sample');
    fs.mkdirSync(own);
    await must(app, 'unlock_profile', { profileId: profile.id, pin: null });
    const mine = await must(app, 'create_project', { name: SAMPLE, folderPath: own, description: 'This is a demo project for the guided tour.', color: null });
    await must(app, 'lock_app');
    await reloadPage(app);
    await shownStep(page, 0);
    const left = readProfileData(app, profile.id).projects.find((p) => p.folder_path === os.tmpdir());
    assert.ok(left, 'the tour made its sample');

    // Killed: no page code runs any more, and the sample stays in the profile.
    process.kill(app.pid, 'SIGKILL');
    await waitFor('the program to end', () => !isRunning(app.pid));
    assert.deepEqual(readProfileData(app, profile.id).projects.map((p) => p.id).sort(), [left.id, mine.id].sort());

    app = await restartWithItsData(app);
    page = ui(app.driver);
    await shownStep(page, 0);
    const samples = (await must(app, 'list_projects')).filter((p) => p.folder_path === os.tmpdir());
    assert.equal(samples.length, 1, 'one sample in the temporary folder');
    assert.notEqual(samples[0].id, left.id, 'a sample of its own');
    assert.equal(samples[0].notes, SAMPLE_NOTES);
    assert.deepEqual((await must(app, 'list_links', { projectId: samples[0].id })).map((l) => l.label), ['Project Repository']);
    // Its sample is the project shown under step 1.
    await waitFor('the sample shown', async () =>
      app.driver.executeScript(
        `const header = document.getElementById('guide-header');
         return header !== null && header.innerText.includes(arguments[0]);`,
        os.tmpdir(),
      ),
    );
    await page.screenshot('tour-after-kill-step-1.png');

    await page.click({ button: 'Skip' });
    await page.waitForGone(TOUR);
    await waitFor('the sample to go', async () => (await must(app, 'list_projects')).every((p) => p.folder_path !== os.tmpdir()));
    assert.deepEqual((await must(app, 'list_projects')).map((p) => [p.id, p.name, p.folder_path]), [[mine.id, SAMPLE, own]]);
  } finally {
    await app.stop();
  }
});
