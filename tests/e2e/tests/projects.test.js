// The workspace's project list and the project form: the sidebar with its search, stars and lock
// button, creating, editing and deleting projects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  clickOnScreen,
  createProfiles,
  createProjects,
  holdCalls,
  makeFolder,
  must,
  reloadPage,
  resizeWindow,
  screenCentre,
  sendKeys,
  waitFor,
  waitForChooser,
  WHEEL_DOWN,
  WHEEL_UP,
  wheelUntil,
  windowsTitled,
  withoutTour,
} from '../lib/app.js';
import { openSoloProfile, withApp } from '../lib/setup.js';
import { shortenPath } from '../../../ui/src/lib/projects.js';
import { focusLook, pressKeys, showsFocusRing, tabTo, tabWalk, waitForFocus } from '../lib/focus.js';
import { BESIDE_CARD as BESIDE, centreOf, clickAt, clickOnTop, drag, drawnText } from '../lib/ui.js';

const SEARCH = { placeholder: 'Search projects...' };
const NAME = { labelText: 'Project Name' };
const FOLDER = { labelText: 'Folder Path' };
const DESCRIPTION = { labelText: 'Description' };
const TAKEN =
  'Failed to create project: A project already exists for this folder. To manage multiple sessions in the same folder, use the Sessions tab on the existing project.';
const EMPTY_VIEW = 'Select a project or create one to get started';

// The project names in the sidebar, top to bottom; null while no sidebar shows (a page still
// loading).
async function sidebarNames(app) {
  return app.driver.executeScript(
    `const list = document.getElementById('guide-sidebar');
     return list && [...list.querySelectorAll('[aria-pressed]')].map((star) => star.getAttribute('aria-label').replace(/^Favorite /, ''));`,
  );
}

// The name in the project view's header, or null while it shows no project.
function shownProject(app) {
  return app.driver.executeScript(
    `const header = document.getElementById('guide-header');
     return header ? header.innerText.split('\\n')[0].trim() : null;`,
  );
}

async function waitForShown(app, name) {
  await waitFor(`the project view to show ${name}`, async () => (await shownProject(app)) === name);
}

// The page read again with the projects made through the backend, and `name` chosen in it.
async function reloadAndShow(app, page, name) {
  await reloadPage(app);
  await page.click(name);
  await waitForShown(app, name);
}

async function pressed(page, query) {
  return (await page.find(query)).getAttribute('aria-pressed');
}

// A press on the dark backdrop beside the form's card.
async function pressBackdrop(app) {
  await app.driver.actions().move({ x: 5, y: 5, origin: 'viewport' }).click().perform();
}

async function waitForNames(app, names) {
  await waitFor(`the sidebar to list ${names.join(', ')}`, async () => JSON.stringify(await sidebarNames(app)) === JSON.stringify(names));
}

test('the sidebar: heading, settings and no lock button without a PIN, the empty texts, rows with path and last launch', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.waitForText('Morvathdeck');
    await page.find({ title: 'Settings' });
    assert.equal(await page.has({ title: 'Lock app' }), false, 'no lock button without a PIN');
    await page.waitForText('No projects yet');
    await page.find({ button: '+ Add Project' });
    await page.screenshot('workspace-empty.png');

    // A search of spaces alone shows every project; with none at all it says "No matching projects".
    await page.type(SEARCH, '  ');
    await page.waitForText('No matching projects');
    await page.clear(SEARCH);
    await page.waitForText('No projects yet');

    const long = makeFolder(app, 'code/clients/orvelle/backend-services/api');
    const short = makeFolder(app, 'w');
    await createProjects(app, [
      { name: 'zeta tools', folder: short },
      { name: 'Alpha', folder: long, description: 'Billing API', color: '#10B981' },
      { name: 'beta', folder: makeFolder(app, 'b') },
    ]);
    await app.invoke('toggle_favorite', { id: (await app.invoke('list_projects', {})).value.find((p) => p.name === 'zeta tools').id });
    await reloadPage(app);
    await waitForNames(app, ['zeta tools', 'Alpha', 'beta']);
    await page.waitForText(`...${long.slice(-32)}`);
    await page.waitForText(short);
    assert.equal((await page.findAll('Never')).length, 3);
    await page.screenshot('workspace-projects.png');
  });
});

test('search: name, description and folder in any case, not the notes; the text is not trimmed', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const [alpha] = await createProjects(app, [
      { name: 'Alpha API', folder: makeFolder(app, 'srv/alpha'), description: 'billing service' },
      { name: 'Beta', folder: makeFolder(app, 'Code/FrontEnd') },
      { name: 'Gamma', folder: makeFolder(app, 'g') },
    ]);
    await app.invoke('update_project_notes', { id: alpha.id, notes: 'the secret plan' });
    await reloadPage(app);
    await waitForNames(app, ['Alpha API', 'Beta', 'Gamma']);

    const cases = [
      ['alpha', ['Alpha API']],
      ['BILLING', ['Alpha API']],
      ['code/front', ['Beta']],
      ['secret', []],
      ['api ', []],
      [' api', ['Alpha API']],
      ['   ', ['Alpha API', 'Beta', 'Gamma']],
    ];
    for (const [query, names] of cases) {
      await page.clear(SEARCH);
      await page.type(SEARCH, query, { delayMs: 20 });
      await waitForNames(app, names);
      if (names.length === 0) await page.waitForText('No matching projects');
    }
    await page.clear(SEARCH);
    await waitForNames(app, ['Alpha API', 'Beta', 'Gamma']);
  });
});

test('the star flips a favourite, which moves to the top, and leaves the selection alone', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [
      { name: 'Alpha', folder: makeFolder(app, 'a') },
      { name: 'Beta', folder: makeFolder(app, 'b') },
    ]);
    await reloadPage(app);
    await waitForNames(app, ['Alpha', 'Beta']);
    await page.click({ label: 'Favorite Beta' });
    await waitForNames(app, ['Beta', 'Alpha']);
    assert.equal(await (await page.find({ label: 'Favorite Beta' })).getAttribute('aria-pressed'), 'true');
    const stored = (await app.invoke('list_projects', {})).value;
    assert.deepEqual(stored.map((p) => [p.name, p.favorite]), [['Beta', true], ['Alpha', false]]);
    await page.click({ label: 'Favorite Beta' });
    await waitForNames(app, ['Alpha', 'Beta']);
  });
});

// What a row's button says to assistive technology: the name, the folder as the row shows it and
// the last launch.
// Two projects, Alpha and Beta, each in a folder of its own; answers the folders.
async function makeAlphaBeta(app) {
  const alpha = makeFolder(app, 'a');
  const beta = makeFolder(app, 'b');
  await createProjects(app, [
    { name: 'Alpha', folder: alpha },
    { name: 'Beta', folder: beta },
  ]);
  return { alpha, beta };
}

function rowSaid(name, folder) {
  return `${name} ${shortenPath(folder)} Never`;
}

test('the keyboard opens a project: Tab reaches every row after its star, the row shows the focus ring, Enter and Space open it', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const { alpha, beta } = await makeAlphaBeta(app);
    await reloadPage(app);
    await waitForNames(app, ['Alpha', 'Beta']);
    await page.click(SEARCH);
    const stops = await tabWalk(app.driver, 5);
    assert.deepEqual(stops, ['Favorite Alpha', rowSaid('Alpha', alpha), 'Favorite Beta', rowSaid('Beta', beta), '+ Add Project']);

    // Each stop of the list draws the ring while it has the keys, and Enter and Space each open
    // the row's project, whose row then says it is the current one.
    const current = () => app.driver.executeScript('return document.activeElement.getAttribute("aria-current")');
    for (const [key, name, back] of [
      ['Return', 'Beta', 1],
      ['space', 'Alpha', 2],
    ]) {
      await tabWalk(app.driver, back, 'shift+Tab');
      assert.equal(await showsFocusRing(app.driver), true, `the row of ${name} shows the focus`);
      assert.equal(await current(), null);
      if (name === 'Beta') await page.screenshot('sidebar-row-focused.png');
      await pressKeys(key);
      await waitForShown(app, name);
      assert.equal(await current(), 'true', `${key} leaves the keys on the row of ${name}`);
    }
    assert.equal(await shownProject(app), 'Alpha');
    assert.deepEqual(await tabWalk(app.driver, 1, 'shift+Tab'), ['Favorite Alpha']);
    assert.equal(await showsFocusRing(app.driver), true, 'the star shows the focus');
    await page.screenshot('sidebar-star-focused.png');

    // The star stays a control of its own: pressed with the keys, it flips the favourite only.
    await pressKeys('space');
    await waitFor('Alpha to be a favourite', async () => (await pressed(page, { label: 'Favorite Alpha' })) === 'true');
    assert.equal(await shownProject(app), 'Alpha');
  });
});

test('a search typed with the list scrolled down shows its matches from the top, and so does each change of its text', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const names = Array.from({ length: 40 }, (_, i) => `Project ${String(i + 1).padStart(2, '0')}`);
    await createProjects(app, names.map((name, i) => ({ name, folder: makeFolder(app, `p${i + 1}`) })));
    await reloadPage(app);
    await waitForNames(app, names);
    // How far the list is scrolled, and whether its first row lies inside the list's box.
    const listState = () =>
      app.driver.executeScript(
        `const star = document.querySelector('#guide-sidebar [aria-pressed]');
         let list = star.parentElement;
         while (getComputedStyle(list).overflowY !== 'auto') list = list.parentElement;
         return { scrolled: list.scrollTop, firstInView: star.getBoundingClientRect().top >= list.getBoundingClientRect().top };`,
      );
    // As the wheel leaves it: the last rows in view.
    const scrollDown = () => app.driver.executeScript(`[...document.querySelectorAll('#guide-sidebar [aria-pressed]')].at(-1).scrollIntoView();`);

    // Every project matches "Project" and "Projec": the list stays as long, and still goes back up.
    for (const [what, key] of [
      ['a search typed', 'Project'],
      ['a Backspace', Key.BACK_SPACE],
    ]) {
      await scrollDown();
      assert.ok((await listState()).scrolled > 0, `the list is scrolled before ${what}`);
      await (await page.find(SEARCH)).sendKeys(key);
      await waitFor(`the list at its top after ${what}`, async () => JSON.stringify(await listState()) === JSON.stringify({ scrolled: 0, firstInView: true }));
      await waitForNames(app, names);
    }
  });
});

test('the lock button: the lock screen, and after another profile is opened nothing of the first shows', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const [other, guarded] = await createProfiles(app, [{ name: 'Other' }, { name: 'Guarded', pin: '1234' }]);
    await withoutTour(app, [other, guarded], [null, '1234']);
    await app.invoke('unlock_profile', { profileId: guarded.id, pin: '1234' });
    await createProjects(app, [{ name: 'Secret Project', folder: makeFolder(app, 'secret') }]);
    await app.invoke('lock_app', {});
    await reloadPage(app);
    await page.type({ placeholder: 'PIN' }, '1234');
    await waitForNames(app, ['Secret Project']);
    await page.type(SEARCH, 'sec');

    await page.click({ title: 'Lock app' });
    await page.waitForText('Enter your PIN');
    assert.equal((await app.invoke('get_active_profile', {})).value, null);

    await page.click({ title: 'Switch to Other' });
    await page.click({ button: 'Open' });
    await page.find(SEARCH);
    await page.waitForText('No projects yet');
    assert.equal(await page.valueOf(SEARCH), '');
    assert.equal(await page.has('Secret Project'), false);
    assert.equal(await page.has({ title: 'Lock app' }), false, 'this profile has no PIN');
  });
});

test('a new project: blanks keep "Create" disabled, a missing and a taken folder keep the form with the whole text', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.waitForText(EMPTY_VIEW);
    await page.click({ button: '+ Add Project' });
    await page.waitForText('New Project');
    const create = { button: 'Create' };
    assert.equal(await page.isEnabled(create), false);
    assert.equal(await pressed(page, { title: 'No color' }), 'true', 'no colour to begin with');

    await page.type(NAME, '   ');
    await page.type(FOLDER, '  ');
    assert.equal(await page.isEnabled(create), false, 'blanks only');
    const calls = await holdCalls(app.driver, {});
    await page.press(NAME, Key.ENTER);
    await calls.settled();
    assert.equal(await page.has('New Project'), true, 'Enter does nothing either');

    const missing = path.join(app.home, 'not-there');
    await page.clear(NAME);
    await page.type(NAME, ' Orvelle ');
    await page.clear(FOLDER);
    await page.type(FOLDER, missing);
    await page.click({ label: 'Select color #10B981' });
    assert.equal(await pressed(page, { label: 'Select color #10B981' }), 'true');
    assert.equal(await pressed(page, { title: 'No color' }), 'false');
    await page.type(DESCRIPTION, '  Billing API  ');
    await page.screenshot('project-form.png');
    await page.click(create);
    await page.waitForToast(`Failed to create project: Folder not found: ${missing}`);
    assert.equal(await page.valueOf(NAME), ' Orvelle ', 'the form stays with its values');

    const folder = makeFolder(app, 'code/orvelle');
    await page.clear(FOLDER);
    await page.type(FOLDER, `  ${folder} `);
    await page.press(FOLDER, Key.ENTER);
    await page.waitForToast('Project "Orvelle" created');
    await page.waitForGone('New Project');
    await waitForShown(app, 'Orvelle');
    const [stored] = (await app.invoke('list_projects', {})).value;
    assert.deepEqual(
      [stored.name, stored.folder_path, stored.description, stored.color],
      ['Orvelle', folder, 'Billing API', '#10B981'],
      'name, folder and description trimmed, the colour as chosen',
    );

    // The same folder with a trailing "/" belongs to that project already.
    await page.click({ button: '+ Add Project' });
    await page.type(NAME, 'Second');
    await page.type(FOLDER, `${folder}/`);
    await page.click(create);
    await page.waitForToast(TAKEN);
    await page.screenshot('project-form-taken.png');
    await page.waitForText('New Project');
    await page.click({ button: 'Cancel' });
    await page.waitForGone('New Project');
    assert.equal((await app.invoke('list_projects', {})).value.length, 1);
    // The long notice lies over "+ Add Project" for its three seconds.
    await page.waitForGone(TAKEN);

    // A press on the backdrop discards what was typed; the next form starts empty.
    await page.click({ button: '+ Add Project' });
    await page.type(NAME, 'Thrown away');
    await pressBackdrop(app);
    await page.waitForGone('New Project');
    await page.click({ button: '+ Add Project' });
    assert.equal(await page.valueOf(NAME), '');
    await page.click({ button: 'Cancel' });
    await waitForShown(app, 'Orvelle');
  });
});

test('editing: the form shows the current values and colour; the backend accepts any folder on an edit', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const folder = makeFolder(app, 'a');
    await createProjects(app, [
      { name: 'Alpha', folder, description: 'first', color: '#8B5CF6' },
      { name: 'Beta', folder: makeFolder(app, 'b') },
    ]);
    await reloadAndShow(app, page, 'Alpha');
    await page.click({ title: 'Edit project' });
    await page.waitForText('Edit Project');
    assert.deepEqual(
      [await page.valueOf(NAME), await page.valueOf(FOLDER), await page.valueOf(DESCRIPTION)],
      ['Alpha', folder, 'first'],
    );
    assert.equal(await pressed(page, { label: 'Select color #8B5CF6' }), 'true');
    await page.find({ button: 'Save' });

    const elsewhere = path.join(app.home, 'b');
    await page.clear(NAME);
    await page.type(NAME, 'Alpha Renamed');
    await page.clear(FOLDER);
    await page.type(FOLDER, elsewhere);
    await page.click({ title: 'No color' });
    await page.click({ button: 'Save' });
    await page.waitForToast('Project updated');
    await page.waitForGone('Edit Project');
    await waitForShown(app, 'Alpha Renamed');
    const stored = (await app.invoke('list_projects', {})).value.find((p) => p.name === 'Alpha Renamed');
    assert.deepEqual([stored.folder_path, stored.color, stored.description], [elsewhere, null, 'first']);

    // Saving without a change still saves.
    await page.click({ title: 'Edit project' });
    await page.click({ button: 'Save' });
    await page.waitForToast('Project updated');
    const again = (await app.invoke('list_projects', {})).value.find((p) => p.id === stored.id);
    assert.notEqual(again.updated_at, stored.updated_at);
  });
});

test('deleting asks first with the name; "Cancel" keeps it, "Confirm" deletes it and empties the view', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [
      { name: 'Alpha', folder: makeFolder(app, 'a') },
      { name: 'Beta', folder: makeFolder(app, 'b') },
    ]);
    await reloadAndShow(app, page, 'Beta');
    const question = 'Delete "Beta" from Morvathdeck? No files on disk will be affected.';
    await page.click({ title: 'Delete project' });
    await page.waitForText(question);
    await page.click({ button: 'Cancel' });
    await page.waitForGone(question);
    await waitForShown(app, 'Beta');
    assert.equal((await app.invoke('list_projects', {})).value.length, 2);

    await page.click({ title: 'Delete project' });
    await page.click({ button: 'Confirm' });
    await page.waitForToast('Project deleted');
    await page.waitForText(EMPTY_VIEW);
    await waitForNames(app, ['Alpha']);
    assert.equal(await shownProject(app), null);
  });
});

test('the selection: a row opens its project, a star or a search that hides it leaves it shown', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [
      { name: 'Alpha', folder: makeFolder(app, 'a') },
      { name: 'Beta', folder: makeFolder(app, 'b') },
    ]);
    await reloadAndShow(app, page, 'Alpha');
    await page.click('Notes');
    await page.click('Alpha');
    await page.waitForText('0 sessions');
    await page.click({ label: 'Favorite Beta' });
    await waitForNames(app, ['Beta', 'Alpha']);
    assert.equal(await shownProject(app), 'Alpha');
    await page.type(SEARCH, 'beta');
    await waitForNames(app, ['Beta']);
    assert.equal(await shownProject(app), 'Alpha', 'hidden by the search, still shown');
  });
});

test('an idle lock with the form open: after another profile is opened no form and no project of the first show', async () => {
  await withApp({ env: { MORVATHDECK_TEST_TIME_SCALE: '60' } }, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const [other, guarded] = await createProfiles(app, [{ name: 'Other' }, { name: 'Guarded', pin: '1234' }]);
    await withoutTour(app, [other, guarded], [null, '1234']);
    await app.invoke('unlock_profile', { profileId: guarded.id, pin: '1234' });
    await app.invoke('set_lock_timeout', { minutes: 1 });
    await createProjects(app, [{ name: 'Secret Project', folder: makeFolder(app, 'secret') }]);
    await app.invoke('lock_app', {});
    await reloadPage(app);
    // The idle poll learns nothing until the form is open (a second of idle time comes soon).
    const gate = await holdCalls(app.driver, { get_idle_seconds: true });
    await page.type({ placeholder: 'PIN' }, '1234');
    await page.click('Secret Project');
    await page.click({ title: 'Edit project' });
    await page.waitForText('Edit Project');
    await gate.releaseAll('get_idle_seconds');

    await page.waitForText('Enter your PIN');
    await page.click({ title: 'Switch to Other' });
    await page.click({ button: 'Open' });
    await page.waitForText('No projects yet');
    assert.equal(await page.has('Edit Project'), false);
    assert.equal(await page.has('Secret Project'), false);
    await page.waitForText(EMPTY_VIEW);
  });
});

test('"Browse": the chosen folder replaces what was typed; cancelling the chooser keeps it', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const folder = makeFolder(app, 'chosen/by-dialog');
    await page.click({ button: '+ Add Project' });
    await page.type(FOLDER, '/typed/before');
    await page.click({ button: 'Browse' });
    sendKeys(await waitForChooser('Open Folder'), [['key', 'ctrl+l'], ['type', `${folder}/`], ['key', 'Return']]);
    await waitFor('the chosen folder in the field', async () => (await page.valueOf(FOLDER)) === folder);
    await waitFor('the chooser to close', () => windowsTitled('Open Folder').length === 0);

    const calls = await holdCalls(app.driver, {});
    await page.click({ button: 'Browse' });
    sendKeys(await waitForChooser('Open Folder'), [['key', 'Escape']]);
    await waitFor('the chooser to close', () => windowsTitled('Open Folder').length === 0);
    await calls.settled();
    assert.equal(await page.valueOf(FOLDER), folder);

    await page.type(NAME, 'Chosen');
    await page.click({ button: 'Create' });
    await page.waitForToast('Project "Chosen" created');
    assert.equal((await app.invoke('list_projects', {})).value[0].folder_path, folder);
  });
});

const TAB_COLORS = ['#EF4444', '#F97316', '#F59E0B', '#10B981', '#06B6D4', '#3B82F6', '#8B5CF6', '#EC4899'];

test('the form holds the keys: its first field has the focus, Tab goes round inside, Shift+Tab and Enter press its own Cancel, the focus comes back', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'alpha') }]);
    await reloadAndShow(app, page, 'Alpha');
    await page.click({ button: '+ Add Project' });
    await page.waitForText('New Project');
    await waitForFocus(app.driver, 'Project Name');

    // Round the form and back to its first field; "Create" is no stop while it is disabled. The
    // chosen "No color" shows when the keys are on it.
    const noColor = await page.find({ title: 'No color' });
    const chosenLook = await focusLook(app.driver, noColor);
    const round = ['Folder Path', 'Browse', 'No color', ...TAB_COLORS.map((c) => `Select color ${c}`), 'Description', 'Cancel', 'Project Name'];
    let shown = null;
    const stops = await tabWalk(app.driver, round.length, 'Tab', async (name) => {
      if (name === 'No color') shown = await focusLook(app.driver, noColor);
    });
    assert.deepEqual(stops, round);
    assert.notEqual(shown, chosenLook, 'the chosen swatch shows the focus');
    assert.equal(await focusLook(app.driver, noColor), chosenLook, 'and only while it has it');
    assert.deepEqual(await tabWalk(app.driver, 3, 'shift+Tab'), ['Cancel', 'Description', `Select color ${TAB_COLORS.at(-1)}`]);
    await page.type(NAME, 'Beta', { delayMs: 0 });
    await page.type(FOLDER, makeFolder(app, 'beta'), { delayMs: 0 });
    await page.click(DESCRIPTION);
    assert.deepEqual(await tabWalk(app.driver, 3), ['Cancel', 'Create', 'Project Name']);

    // Shift+Tab and Enter from its first field reach its own last control, not "New Session" behind it.
    await page.clear(NAME);
    await waitForFocus(app.driver, 'Project Name');
    await pressKeys('shift+Tab');
    await waitForFocus(app.driver, 'Cancel');
    const calls = await holdCalls(app.driver, {});
    await pressKeys('Return');
    await page.waitForGone('New Project');
    await waitForFocus(app.driver, '+ Add Project');
    await calls.settled();
    assert.equal(await page.has('Launching session...'), false);
    assert.deepEqual((await page.toasts()).filter((t) => t.startsWith('Launch')), []);
    assert.equal((await app.invoke('list_projects', {})).value[0].last_launched_at, null, 'nothing was launched');

    // Opened from the project view, it gives the focus back there.
    await page.click({ title: 'Edit project' });
    await waitForFocus(app.driver, 'Project Name');
    await page.click({ button: 'Cancel' });
    await waitForFocus(app.driver, 'Edit project');
  });
});

test('a folder path too long for its row is cut at its start: the last folder stays in view', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const folder = makeFolder(app, 'clients/orvelle-holdings/archive/home/code/alpha-service');
    const short = '/usr/lib';
    await createProjects(app, [{ name: 'Alpha', folder }, { name: 'Short', folder: short }]);
    await reloadPage(app);
    const text = `...${folder.slice(-32)}`;
    const long = await drawnText(page, await page.find(text));
    assert.ok(long.textLeft < long.boxLeft - 1, `the start is cut off: ${JSON.stringify(long)}`);
    assert.ok(long.textRight <= long.boxRight + 0.5, `the end is in view: ${JSON.stringify(long)}`);
    assert.ok(long.shown.endsWith('/home/code/alpha-service'), `the last folder shows: ${long.shown}`);
    assert.ok(!long.shown.startsWith('...'), `the start does not: ${long.shown}`);
    // A path that fits shows whole, from the left like the name above it.
    const fits = await drawnText(page, await page.find(short));
    assert.equal(fits.shown, short);
    assert.ok(Math.abs(fits.textLeft - fits.boxLeft) < 0.5 && fits.textRight <= fits.boxRight + 0.5, JSON.stringify(fits));
    const nameLeft = await app.driver.executeScript('return arguments[0].getBoundingClientRect().left', await page.find('Short'));
    assert.ok(Math.abs(fits.boxLeft - nameLeft) < 1, `under the name, from its left: ${fits.boxLeft - nameLeft}`);
    await page.screenshot('sidebar-long-path.png');
  });
});

test('a name or folder cut to fit shows its whole value as its tooltip, in the rows and in the header; one shown whole has none', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const longName = 'Quarterly reconciliation of the Orvelle holdings archive';
    const folder = makeFolder(app, 'clients/orvelle-holdings/archive/home/code/reconciliation-service');
    const shortFolder = makeFolder(app, 'b');
    await createProjects(app, [
      { name: longName, folder },
      { name: 'Beta', folder: shortFolder },
    ]);
    await resizeWindow(app);
    await reloadAndShow(app, page, 'Beta');
    // The tooltip of a text under the pointer, once the pointer has come over it.
    const tooltipOver = async (element) => {
      await app.driver.actions().move({ origin: element }).perform();
      return app.driver.executeScript('return arguments[0].getAttribute("title")', element);
    };
    const [rowName] = await page.findAll(longName);
    const rowPath = await page.find(shortenPath(folder));
    for (const [what, element, whole] of [
      ['the row\'s cut name', rowName, longName],
      ['the row\'s shortened folder', rowPath, folder],
      ['the row\'s whole name', (await page.findAll('Beta'))[0], null],
    ]) {
      assert.equal(await tooltipOver(element), whole, what);
    }
    await rowName.click();
    await waitForShown(app, longName);
    const header = async (text) => app.driver.executeScript(
      `return [...document.getElementById('guide-header').querySelectorAll('*')].find((el) => el.children.length === 0 && el.textContent === arguments[0]);`,
      text,
    );
    assert.equal(await tooltipOver(await header(longName)), longName, 'the header\'s cut name');
    assert.equal(await tooltipOver(await header(folder)), folder, 'the header\'s cut folder');
    await reloadAndShow(app, page, 'Beta');
    assert.equal(await tooltipOver(await header('Beta')), null, 'the header\'s whole name');
  });
});

// Two colours look alike when they are this close (in RGB, with their alpha as written).
function alike(a, b) {
  const parts = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
  const [x, y] = [parts(a), parts(b)];
  return Math.hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]) < 60;
}

// The colours that frame a control: its outline and its border, '' where it draws none.
function frames(app, element) {
  return app.driver.executeScript(
    `const s = getComputedStyle(arguments[0]);
     const drawn = (style, width, colour) => style !== 'none' && parseFloat(width) > 0 && !/, 0\\)$/.test(colour) && colour !== 'transparent';
     return { outline: drawn(s.outlineStyle, s.outlineWidth, s.outlineColor) ? s.outlineColor : '',
              border: drawn(s.borderTopStyle, s.borderTopWidth, s.borderTopColor) ? s.borderTopColor : '' };`,
    element,
  );
}

test('the keys\' focus is drawn apart from the selection: a focused row that is not selected, and a focused colour that is not chosen, never show the selected one\'s ring', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const { alpha, beta } = await makeAlphaBeta(app);
    await reloadAndShow(app, page, 'Alpha');
    const selected = await frames(app, await page.find({ button: rowSaid('Alpha', alpha) }));
    assert.notEqual(selected.border, '', 'the selected row has its frame');
    await page.click(SEARCH);
    assert.deepEqual(await tabWalk(app.driver, 4), ['Favorite Alpha', rowSaid('Alpha', alpha), 'Favorite Beta', rowSaid('Beta', beta)]);
    const focused = await frames(app, await page.find({ button: rowSaid('Beta', beta) }));
    assert.equal(focused.border, '', 'a row that is not selected has no frame of its own');
    assert.notEqual(focused.outline, '', 'the focused row shows the focus');
    assert.ok(!alike(focused.outline, selected.border), `the focus ${focused.outline} is not the selection's ${selected.border}`);
    await page.screenshot('sidebar-focus-and-selection.png');

    await page.click({ button: '+ Add Project' });
    await waitForFocus(app.driver, 'Project Name');
    const chosen = await frames(app, await page.find({ title: 'No color' }));
    assert.notEqual(chosen.outline, '', '"No color" is the chosen one');
    assert.deepEqual(await tabWalk(app.driver, 4), ['Folder Path', 'Browse', 'No color', 'Select color #EF4444']);
    const swatch = await frames(app, await page.find({ label: 'Select color #EF4444' }));
    assert.notEqual(swatch.outline, '', 'the focused colour shows the focus');
    assert.ok(!alike(swatch.outline, chosen.outline), `the focus ${swatch.outline} is not the choice's ${chosen.outline}`);
    await page.screenshot('project-form-swatch-focused.png');
  });
});

// The rectangles of elements in the window, and whether two of them overlap.
const rectOf = (app, element) => app.driver.executeScript('const r = arguments[0].getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };', element);
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// What shows of an element: its box cut to the area that scrolls it, and whether all of it shows.
const shownOf = (app, element) =>
  app.driver.executeScript(
    `const el = arguments[0];
     let box = el.parentElement;
     while (box && getComputedStyle(box).overflowY === 'visible') box = box.parentElement;
     const r = el.getBoundingClientRect(), c = box.getBoundingClientRect();
     return { left: r.left, right: r.right, top: Math.max(r.top, c.top), bottom: Math.min(r.bottom, c.bottom), whole: r.top >= c.top && r.bottom <= c.bottom };`,
    element,
  );

// Turns the wheel over the form's fields until all of the field `query` finds shows.
async function wheelIntoView(app, page, query, wheel) {
  const [over, element] = [await screenCentre(app.driver, await page.find(FOLDER)), await page.find(query)];
  await wheelUntil(`all of ${JSON.stringify(query)} in view`, over, wheel, async () => (await shownOf(app, element)).whole);
}

test('at 760 by 480 the form stays inside the window as its description grows, and presses go through the error notices to Create and Cancel', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await resizeWindow(app);
    await page.click({ button: '+ Add Project' });
    await page.waitForText('New Project');
    const missing = path.join(app.home, 'not-there');
    await page.type(NAME, 'Orvelle', { delayMs: 0 });
    await page.type(FOLDER, missing, { delayMs: 0 });

    // The description, scrolled into view, dragged taller by its corner down to the window's edge:
    // the form scrolls, its buttons stay in view.
    const area = await page.find(DESCRIPTION);
    await wheelIntoView(app, page, DESCRIPTION, WHEEL_DOWN);
    const before = await rectOf(app, area);
    const corner = { x: Math.round(before.right - 3), y: Math.round(before.bottom - 3) };
    assert.ok(corner.y < 440, `the corner is in view: ${corner.y}`);
    await app.driver.actions().move({ ...corner, origin: 'viewport' }).press().move({ x: corner.x, y: 476, origin: 'viewport' }).release().perform();
    const height = async () => {
      const r = await rectOf(app, area);
      return r.bottom - r.top;
    };
    await waitFor('the description to grow', async () => (await height()) > before.bottom - before.top + 40);
    const create = await page.find({ button: 'Create' });
    const cancel = await page.find({ button: 'Cancel' });
    for (const [name, button] of [['Create', create], ['Cancel', cancel]]) {
      const r = await rectOf(app, button);
      assert.ok(r.top >= 0 && r.bottom <= 480 && r.right <= 760, `${name} inside the window: ${JSON.stringify(r)}`);
      assert.ok(await page.isOnTop(button), `${name} can be pressed`);
    }
    const card = await rectOf(app, await page.find('New Project'));
    assert.ok(card.top >= 0, 'the title stays in view');

    // Three refusals: each press at Create's place, the later ones through the notices over it.
    const refused = `Failed to create project: Folder not found: ${missing}`;
    const at = async (button) => {
      const r = await rectOf(app, button);
      return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];
    };
    for (let n = 1; n <= 3; n += 1) {
      await clickAt(page, ...(await at(create)));
      await waitFor(`notice ${n}`, async () => (await page.toasts()).filter((t) => t === refused).length >= n);
    }
    await page.screenshot('project-form-760x480-three-toasts.png');
    const notices = await app.driver.executeScript('return [...document.querySelector(\'[role="status"]\').children]');
    const covered = [];
    for (const notice of notices) {
      const r = await rectOf(app, notice);
      if (overlap(r, await rectOf(app, create))) covered.push('Create');
      if (overlap(r, await rectOf(app, cancel))) covered.push('Cancel');
    }
    assert.ok(covered.includes('Create') && covered.includes('Cancel'), `the notices lie over both buttons: ${covered}`);
    assert.ok(await page.isOnTop(create), 'Create is what a press there reaches');
    await clickAt(page, ...(await at(cancel)));
    await page.waitForGone('New Project');
    assert.deepEqual((await app.invoke('list_projects', {})).value, []);
  });
});

test('the New Project form\'s buttons stand below the Description box, within the fields\' width; at 760 by 480 the fields scroll between its title and its buttons, the wheel reaching both ends', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.click({ button: '+ Add Project' });
    await page.waitForText('New Project');
    const area = await page.find(DESCRIPTION);
    const buttons = [await page.find({ button: 'Cancel' }), await page.find({ button: 'Create' })];
    const check = async (where) => {
      const description = await shownOf(app, area);
      for (const button of buttons) {
        const r = await rectOf(app, button);
        assert.ok(r.top >= description.bottom, `${where}: a button clear of the Description box: ${JSON.stringify({ button: r, description })}`);
        assert.ok(r.bottom <= (await app.driver.executeScript('return innerHeight')), `${where}: a button in the window: ${JSON.stringify(r)}`);
        assert.ok(await page.isOnTop(button), `${where}: a button can be pressed`);
      }
      // The fields end where the buttons may: Project Name, Browse and the Description box.
      const edges = [];
      for (const field of [NAME, { button: 'Browse' }, DESCRIPTION]) edges.push((await rectOf(app, await page.find(field))).right);
      for (const button of buttons) {
        const r = await rectOf(app, button);
        assert.ok(r.right <= Math.min(...edges) + 0.5, `${where}: a button within the fields' width: ${r.right} past ${edges}`);
      }
    };
    await check('at 960 by 640');
    await resizeWindow(app);
    await check('at the top');
    assert.equal(await page.isOnTop('New Project'), true);
    assert.equal(await page.isOnTop(NAME), true);

    await wheelIntoView(app, page, DESCRIPTION, WHEEL_DOWN);
    await check('at the bottom');
    assert.equal(await page.isOnTop(area), true);
    await page.screenshot('project-form-760x480-bottom.png');
    await wheelIntoView(app, page, NAME, WHEEL_UP);
    await check('back at the top');
  });
});

test('the project form closes only on a press that begins and ends beside it: a drag out of a field or into the card keeps what was typed', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.click({ button: '+ Add Project' });
    await page.waitForText('New Project');
    const folder = makeFolder(app, 'orvelle');
    await page.type(NAME, 'Orvelle', { delayMs: 0 });
    await page.type(FOLDER, folder, { delayMs: 0 });
    await page.type(DESCRIPTION, 'Kept while the mouse wanders', { delayMs: 0 });
    const typed = async () => [await page.valueOf(NAME), await page.valueOf(FOLDER), await page.valueOf(DESCRIPTION)];
    const wanted = ['Orvelle', folder, 'Kept while the mouse wanders'];

    // Selecting a field's text past the card's edge, and a press that began beside the card and
    // was let go inside it: neither is a press on the backdrop.
    for (const [what, from, to] of [
      ['a drag from the name field', await centreOf(page, NAME), BESIDE],
      ['a drag from the description', await centreOf(page, DESCRIPTION), BESIDE],
      ['a drag from beside the card into it', BESIDE, await centreOf(page, 'New Project')],
    ]) {
      await drag(page, from, to);
      assert.ok(await page.has('New Project'), `${what} leaves the form open`);
      assert.deepEqual(await typed(), wanted, `${what} keeps what was typed`);
    }
    assert.deepEqual((await app.invoke('list_projects', {})).value, []);

    // A press beside the card, let go there, discards the form without asking.
    await drag(page, BESIDE, BESIDE);
    await page.waitForGone('New Project');
    assert.deepEqual((await app.invoke('list_projects', {})).value, []);
  });
});

test('the delete question is answered "no" only by a press that begins and ends beside it, not by a drag out of its text', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'a') }]);
    await reloadAndShow(app, page, 'Alpha');
    const question = 'Delete "Alpha" from Morvathdeck? No files on disk will be affected.';
    await page.click({ title: 'Delete project' });
    const text = await page.waitForText(question);
    for (const [what, from, to] of [
      ['a drag selecting the question', await centreOf(page, text), BESIDE],
      ['a drag from beside the question into it', BESIDE, await centreOf(page, text)],
    ]) {
      await drag(page, from, to);
      assert.ok(await page.has(question), `${what} leaves the question open`);
    }
    await drag(page, BESIDE, BESIDE);
    await page.waitForGone(question);
    assert.deepEqual((await app.invoke('list_projects', {})).value.map((p) => p.name), ['Alpha'], 'a press beside it answers "no"');
  });
});

// A description of 730 characters: many lines at any window size.
const LONG_DESCRIPTION = (
  'Billing and reconciliation service for the Orvelle holdings: nightly imports of the ledger exports, ' +
  'matching of card settlements against bank statements, the dunning letters and their schedule, ' +
  'the quarterly archive that auditors ask for, and the small admin screens around all of it. ' +
  'Deployed by hand from the release branch; the staging copy runs on the old database server ' +
  'until the migration is signed off. Ask before touching the exchange-rate tables, which two other ' +
  'teams read directly, and keep the settlement matcher backwards compatible with last year\'s files. ' +
  'The test data lives in the fixtures folder and is regenerated by the seed script every Monday; ' +
  'never commit real account numbers, and run the full import suite before every release tag.'
).slice(0, 730);

// Whether a user can reach an element where it is now: all of it inside the window and inside
// every area that scrolls it, and nothing over its middle.
function reachable(app, element) {
  return app.driver.executeScript(
    `const el = arguments[0];
     const r = el.getBoundingClientRect();
     if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
     for (let box = el.parentElement; box; box = box.parentElement) {
       if (getComputedStyle(box).overflowY === 'visible') continue;
       const c = box.getBoundingClientRect();
       if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) return false;
     }
     const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return top !== null && (top === el || el.contains(top));`,
    element,
  );
}

// A real press at an element's middle, once a user can reach it there.
async function pressReachable(app, element, what) {
  assert.ok(await reachable(app, element), `${what} can be reached`);
  clickOnScreen(await screenCentre(app.driver, element));
}

test('a description of 730 characters leaves the tabs and their content room at 960 by 640 and 760 by 480: the wheel reaches its end, a press each tab and a control in it', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const [project] = await createProjects(app, [{ name: 'Orvelle', folder: makeFolder(app, 'orvelle'), description: LONG_DESCRIPTION }]);
    for (let n = 1; n <= 8; n += 1) await must(app, 'add_session', { projectId: project.id, sessionId: `session-${n}`, label: `Session ${n}` });
    await must(app, 'add_link', { projectId: project.id, label: 'Ledger', url: 'https://example.com/ledger', username: 'ops', password: 'quill-73', other: '' });

    for (const size of [{ width: 960, height: 640 }, { width: 760, height: 480 }]) {
      const at = `at ${size.width} by ${size.height}`;
      await resizeWindow(app, size);
      await reloadAndShow(app, page, 'Orvelle');

      // The tab bar in the window, and the content below it at least half the window high.
      const room = await app.driver.executeScript(
        `const bar = document.getElementById('guide-tabs').getBoundingClientRect();
         const content = document.getElementById('guide-content').getBoundingClientRect();
         return { barBottom: bar.bottom, content: Math.min(content.bottom, innerHeight) - Math.max(content.top, 0) };`,
      );
      assert.ok(room.barBottom <= size.height, `${at} the tab bar is in the window: ${JSON.stringify(room)}`);
      assert.ok(room.content >= size.height / 2, `${at} the content has room: ${JSON.stringify(room)}`);

      // The wheel over the description brings its last words into view.
      const text = await page.find({ text: LONG_DESCRIPTION.slice(0, 40), exact: false });
      const endShows = () =>
        app.driver.executeScript(
          `const el = arguments[0];
           const node = el.firstChild;
           const range = document.createRange();
           range.setStart(node, node.data.length - 8);
           range.setEnd(node, node.data.length);
           const r = range.getBoundingClientRect(), c = el.getBoundingClientRect();
           return r.bottom <= Math.min(c.bottom, innerHeight) + 0.5 && r.top >= c.top - 0.5;`,
          text,
        );
      await wheelUntil(`${at} the description's end in view`, await screenCentre(app.driver, text), WHEEL_DOWN, endShows);

      // Sessions: the last card's "Remove session", reached by the wheel over the content.
      await pressReachable(app, await page.find({ button: 'Sessions' }), `${at} "Sessions"`);
      const removeButtons = await page.findAll({ title: 'Remove session' });
      assert.equal(removeButtons.length, 8);
      const content = await screenCentre(app.driver, await page.find({ text: 'Launch Options' }));
      await wheelUntil(`${at} the last session in reach`, content, WHEEL_DOWN, () => reachable(app, removeButtons.at(-1)));
      await pressReachable(app, removeButtons.at(-1), `${at} the last "Remove session"`);
      await page.waitForText('Remove this session from tracking? (Claude Code data is not affected.)');
      await clickOnTop(page, { button: 'Cancel' });
      await page.waitForGone('Remove this session from tracking? (Claude Code data is not affected.)');

      // Notes: the notes box, taller than the room at 760 by 480, takes the keys by a press on what
      // shows of it.
      await pressReachable(app, await page.find({ button: 'Notes' }), `${at} "Notes"`);
      const notes = await page.find({ placeholder: 'Project notes...' });
      const shown = await app.driver.executeScript(
        `const el = arguments[0];
         let { top, bottom } = el.getBoundingClientRect();
         for (let box = el.parentElement; box; box = box.parentElement) {
           if (getComputedStyle(box).overflowY === 'visible') continue;
           const c = box.getBoundingClientRect();
           top = Math.max(top, c.top);
           bottom = Math.min(bottom, c.bottom);
         }
         return { top, bottom: Math.min(bottom, innerHeight), whole: el.getBoundingClientRect() };`,
        notes,
      );
      assert.ok(shown.bottom - shown.top >= 200, `${at} the notes have room: ${JSON.stringify(shown)}`);
      const middle = await screenCentre(app.driver, notes);
      clickOnScreen({ x: middle.x, y: Math.round(middle.y - (shown.whole.top + shown.whole.bottom) / 2 + (shown.top + shown.bottom) / 2) });
      await waitForFocus(app.driver, 'Project notes...');

      // Links: the link's password shown.
      await pressReachable(app, await page.find({ button: 'Links' }), `${at} "Links"`);
      await pressReachable(app, await page.find({ title: 'Show password' }), `${at} "Show password"`);
      await page.waitForText('quill-73');
      await page.screenshot(`project-long-description-${size.width}x${size.height}.png`);
    }
  });
});

test('at 760 by 480 the New Project form\'s Description box reached by Tab is scrolled wholly into view with its label, its corner in reach', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await resizeWindow(app);
    await page.click({ button: '+ Add Project' });
    await waitForFocus(app.driver, 'Project Name');
    await tabTo(app.driver, 'Description');
    const area = await page.find(DESCRIPTION);
    const label = await page.find({ text: 'Description' });
    await waitFor('the Description box and its label wholly in view', async () => (await shownOf(app, area)).whole && (await shownOf(app, label)).whole);
    assert.ok(await reachable(app, area), 'nothing lies over the box');
    await page.screenshot('project-form-760x480-description-by-tab.png');
  });
});
