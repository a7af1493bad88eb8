// The project view's Notes and Links tabs: notes saved by themselves after a pause and never lost,
// reference links added with their required marks, shown, copied to the X clipboard, opened in the
// default handler, edited and removed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import fs from 'node:fs';
import path from 'node:path';
import {
  backupDate,
  clipboardText,
  createProfiles,
  createProjects,
  holdCalls,
  installUrlRecorder,
  makeFolder,
  must,
  pageTimerRuns,
  readProfileData,
  reloadPage,
  waitFor,
  withoutTour,
} from '../lib/app.js';
import { openSoloProfile, withApp } from '../lib/setup.js';
import { clickOnTop } from '../lib/ui.js';
import { pressKeys, waitForFocus } from '../lib/focus.js';
import { describeKeys, holdPageTimers, judgeSaves, recordKeys } from '../lib/typing.js';
import { NOTES_SAVE_DELAY_MS } from '../../../ui/src/lib/notesSave.js';

const NOTES = { placeholder: 'Project notes...' };
const LABEL = { placeholder: 'Label (e.g. GitHub Repo)' };
const URL_FIELD = { placeholder: 'https://...' };
const RED = 'rgb(239, 68, 68)';
const GREY = 'rgb(37, 42, 58)';
const FOCUS_BLUE = 'rgb(59, 130, 246)';

// One profile without PIN and its tour off, two projects, the workspace open.
async function withProjects({ prepare } = {}, body) {
  await withApp({ prepare }, async (app, page) => {
    const profile = await openSoloProfile(app, page);
    const projects = await createProjects(app, [
      { name: 'Alpha', folder: makeFolder(app, 'code/alpha') },
      { name: 'Beta', folder: makeFolder(app, 'code/beta') },
    ]);
    await reloadPage(app);
    await page.find('Beta');
    await body(app, page, profile, projects);
  });
}

function stored(app, profile, project) {
  return readProfileData(app, profile.id).projects.find((p) => p.id === project.id);
}

// Every distinct stored state of one project's notes while it runs: [notes, updated_at] pairs.
function watchNotes(app, profile, project) {
  const seen = [];
  const look = () => {
    try {
      const p = stored(app, profile, project);
      const last = seen.at(-1);
      if (!last || last[0] !== p.notes || last[1] !== p.updated_at) seen.push([p.notes, p.updated_at]);
    } catch {
      // between two writes
    }
  };
  look();
  // Never what keeps the test run alive, also when a test fails before it is stopped.
  const timer = setInterval(look, 10).unref();
  return {
    stop() {
      clearInterval(timer);
      look();
      return seen;
    },
  };
}

// The notes the page sent for a project, in order.
async function sentNotes(calls, project) {
  return (await calls.sent('update_project_notes')).filter((args) => args.id === project.id).map((args) => args.notes);
}

// Whether the stored states seen (watchNotes) are the empty notes and then saves of `saves`, in their
// order, ending with the last: a look at the file may miss a state that a later save replaced.
function storedInOrder(seen, saves) {
  const [first, ...rest] = seen.map(([notes]) => notes);
  let at = 0;
  for (const notes of rest) {
    at = saves.indexOf(notes, at) + 1;
    if (at === 0) return false;
  }
  return first === '' && rest.length > 0 && rest.at(-1) === saves.at(-1) && at === saves.length;
}

async function openTab(page, project, tab) {
  await page.click(project);
  await page.click({ button: tab });
}

// The project names in the sidebar, top to bottom.
function sidebarNames(app) {
  return app.driver.executeScript(
    `return [...document.getElementById('guide-sidebar').querySelectorAll('[aria-pressed]')]
       .map((star) => star.getAttribute('aria-label').replace(/^Favorite /, ''));`,
  );
}

// The labels of the link cards, top to bottom.
function cardLabels(app) {
  return app.driver.executeScript(
    `return [...document.getElementById('guide-content').querySelectorAll('[aria-pressed]')]
       .map((star) => star.getAttribute('aria-label').replace(/^Favorite /, ''));`,
  );
}

// How a field looks and what it tells assistive technology.
async function fieldState(page, query) {
  const field = await page.find(query);
  // Its border colour changes over 0.12 s.
  await page.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; Promise.all(arguments[0].getAnimations().map((a) => a.finished)).then(() => done(), () => done());',
    field,
  );
  return page.driver.executeScript(
    `const f = arguments[0];
     return { invalid: f.getAttribute('aria-invalid'), required: f.getAttribute('aria-required'),
              error: f.classList.contains('has-error'), input: f.classList.contains('link-required-input'),
              border: getComputedStyle(f).borderTopColor };`,
    field,
  );
}

test('notes: saved once after the pause with the whole text, kept across tabs, a reload and a quick switch', async () => {
  await withProjects({}, async (app, page, profile, [alpha, beta]) => {
    await openTab(page, 'Alpha', 'Notes');
    assert.equal(await page.valueOf(NOTES), '');
    await page.screenshot('notes-empty.png');

    const watch = watchNotes(app, profile, alpha);
    const calls = await holdCalls(app.driver, {});
    const keys = await recordKeys(app.driver, await page.find(NOTES), NOTES_SAVE_DELAY_MS);
    const text = 'Ask Dana about the billing export';
    await page.type(NOTES, text);
    await waitFor('the notes to be stored', () => stored(app, profile, alpha).notes === text);
    // A save that should not come would have come by two more pauses, and been answered.
    await pageTimerRuns(app.driver, NOTES_SAVE_DELAY_MS, 2);
    await calls.settled();
    const seen = watch.stop();
    // A save after each pause of at least the save delay (none while keys come faster) and after
    // the last key, the last with the whole text, as the page's own clock saw the keys come.
    const taken = await keys.taken();
    const saves = await sentNotes(calls, alpha);
    assert.equal(taken.at(-1)?.text, text, 'every key reached the notes');
    assert.deepEqual(judgeSaves(taken, saves), [], `the saves ${JSON.stringify(saves)} for the keys ${describeKeys(taken)}`);
    assert.ok(storedInOrder(seen, saves), `stored ${JSON.stringify(seen.map(([notes]) => notes))}, one state a save`);
    await page.screenshot('notes-tab.png');

    // Leaving the tab and coming back shows the text.
    await page.click({ button: 'Links' });
    await page.click({ button: 'Notes' });
    assert.equal(await page.valueOf(NOTES), text);

    // A reload of the list while a save is pending (a star flipped) leaves the typed text; the save
    // then stores it.
    await page.type(NOTES, ' today');
    await page.click({ label: 'Favorite Beta' });
    await waitFor('the list to be read again with Beta first', async () => (await sidebarNames(app))[0] === 'Beta');
    assert.equal(await page.valueOf(NOTES), `${text} today`);
    await waitFor('the longer notes to be stored', () => stored(app, profile, alpha).notes === `${text} today`);

    // Typed, then straight to another project and its notes, then back: nothing is lost.
    await page.type(NOTES, ', and the tax form', { delayMs: 0 });
    await openTab(page, 'Beta', 'Notes');
    assert.equal(await page.valueOf(NOTES), '');
    await page.type(NOTES, 'Beta plans', { delayMs: 0 });
    await openTab(page, 'Alpha', 'Notes');
    assert.equal(await page.valueOf(NOTES), `${text} today, and the tax form`);
    await openTab(page, 'Beta', 'Notes');
    assert.equal(await page.valueOf(NOTES), 'Beta plans');
    await waitFor(
      'both notes to be stored',
      () => stored(app, profile, alpha).notes === `${text} today, and the tax form` && stored(app, profile, beta).notes === 'Beta plans',
    );

    // After a restart of the page the stored notes come back.
    await reloadPage(app);
    await openTab(page, 'Alpha', 'Notes');
    assert.equal(await page.valueOf(NOTES), `${text} today, and the tax form`);
  });
});

test('links: the required marks, a card with its user name, password and notes, copying, opening, editing and removing', async () => {
  let recorder;
  const prepare = (home) => {
    recorder = installUrlRecorder(home);
  };
  await withProjects({ prepare }, async (app, page, profile, [alpha, beta]) => {
    await openTab(page, 'Alpha', 'Links');
    await page.waitForText('0 links');
    await page.waitForText('No reference links yet');
    await page.waitForText('Add links to repos, docs, dashboards, or anything related to this project.');

    // The form with its marks: a label of spaces and no address marks both and sends nothing.
    await page.click({ button: 'Add Link' });
    await page.waitForText('* Required');
    assert.equal(await page.has('No reference links yet'), false);
    assert.deepEqual(await fieldState(page, LABEL), { invalid: 'false', required: 'true', error: false, input: true, border: GREY });
    assert.equal((await page.find({ title: 'Label (required)' })) !== undefined, true);
    assert.equal((await page.find({ title: 'URL (required)' })) !== undefined, true);
    await page.type(LABEL, '   ');
    await page.click({ button: 'Add' });
    assert.deepEqual(await fieldState(page, LABEL), { invalid: 'true', required: 'true', error: true, input: true, border: RED });
    assert.deepEqual(await fieldState(page, URL_FIELD), { invalid: 'true', required: 'true', error: true, input: true, border: RED });
    await page.screenshot('links-add-marks.png');
    assert.deepEqual(readProfileData(app, profile.id).projects.flatMap((p) => p.links), []);
    assert.deepEqual(await page.toasts(), []);

    // Typing in the address clears its mark only.
    await page.type(URL_FIELD, ' example.org/repo ');
    assert.equal((await fieldState(page, URL_FIELD)).invalid, 'false');
    assert.equal((await fieldState(page, LABEL)).invalid, 'true');
    await page.type(LABEL, 'Repo ');
    assert.equal((await fieldState(page, LABEL)).invalid, 'false');
    await page.type({ placeholder: 'Username' }, '  me@example.org ');
    await page.type({ placeholder: 'Password' }, ' hunter2 ');
    await page.type({ placeholder: 'Other notes' }, ' Two-factor on ');
    // Enter in the form's fields does nothing.
    const calls = await holdCalls(app.driver, {});
    await page.press({ placeholder: 'Other notes' }, Key.ENTER);
    await calls.settled();
    assert.deepEqual(stored(app, profile, alpha).links, []);
    await page.click({ button: 'Add' });
    await page.waitForToast('Link added');
    await page.waitForText('1 link');
    assert.equal(await page.has('* Required'), false, 'the form closed');
    const [saved] = stored(app, profile, alpha).links;
    assert.deepEqual(
      [saved.label, saved.url, saved.username, saved.password, saved.other, saved.favorite],
      ['Repo', 'example.org/repo', 'me@example.org', 'hunter2', 'Two-factor on', false],
    );

    // The card: the password hidden as six bullets until the eye is pressed.
    await page.waitForText('Repo');
    await page.waitForText('example.org/repo');
    await page.waitForText('me@example.org');
    await page.waitForText('••••••');
    assert.equal(await page.has('hunter2'), false);
    await page.click({ title: 'Show password' });
    await page.waitForText('hunter2');
    await page.find({ title: 'Hide password' });
    await page.screenshot('links-card.png');
    await page.click({ title: 'Hide password' });
    await page.waitForGone('hunter2');

    // Copies reach the X clipboard, each with its notice.
    for (const [button, notice, text] of [
      ['Copy username', 'Username copied', 'me@example.org'],
      ['Copy password', 'Password copied', 'hunter2'],
      ['Copy notes', 'Notes copied', 'Two-factor on'],
    ]) {
      await page.click({ title: button });
      await page.waitForToast(notice);
      assert.equal(clipboardText(), text, button);
    }

    // Opened in the default handler, with https in front of an address without a scheme.
    await page.click({ title: 'Open link' });
    await waitFor('the address to be opened', () => recorder.recorded().includes('https://example.org/repo'));
    assert.equal(stored(app, profile, alpha).links[0].url, 'example.org/repo');

    // Edit mode: the values filled in; Escape keeps the stored link; Enter saves.
    await page.click({ title: 'Edit link' });
    assert.equal(await page.valueOf({ placeholder: 'Label' }), 'Repo');
    assert.equal(await page.valueOf({ placeholder: 'URL' }), 'example.org/repo');
    assert.equal(await page.valueOf({ placeholder: 'Username' }), 'me@example.org');
    assert.equal(await page.valueOf({ placeholder: 'Password' }), 'hunter2');
    assert.equal(await page.valueOf({ placeholder: 'Other notes' }), 'Two-factor on');
    await page.type({ placeholder: 'Label' }, ' (old)', { delayMs: 0 });
    await page.screenshot('links-edit.png');
    await page.press({ placeholder: 'Label' }, Key.ESCAPE);
    await page.waitForGone({ placeholder: 'Label' });
    await page.waitForText('Repo');
    assert.equal(stored(app, profile, alpha).links[0].label, 'Repo');
    await page.click({ title: 'Edit link' });
    await page.clear({ placeholder: 'Label' });
    await page.type({ placeholder: 'Label' }, '  Repository ', { delayMs: 0 });
    await page.press({ placeholder: 'URL' }, Key.ENTER);
    await page.waitForText('Repository');
    await waitFor('the edit to be stored', () => stored(app, profile, alpha).links[0].label === 'Repository');

    // A second link without extras: no row under its address; the count; the star moves a link up.
    await page.click({ button: 'Add Link' });
    await page.type(LABEL, 'Alpha docs', { delayMs: 0 });
    await page.type(URL_FIELD, 'HTTPS://Docs.Example.org', { delayMs: 0 });
    await page.click({ button: 'Add' });
    await page.waitForText('2 links');
    assert.deepEqual(await cardLabels(app), ['Alpha docs', 'Repository']);
    assert.equal(await page.count({ title: 'Copy username' }), 1);
    await page.click({ label: 'Favorite Repository' });
    await waitFor('the starred link to come first', async () => JSON.stringify(await cardLabels(app)) === '["Repository","Alpha docs"]');
    const [secondOpen] = (await page.findAll({ title: 'Open link' })).slice(1);
    await secondOpen.click();
    // Kept as it is, with no second scheme in front (the opener writes the scheme in lower case).
    await waitFor('the capitalised address', () => recorder.recorded().includes('https://Docs.Example.org'));

    // An emptied label is saved empty (once the notices, over the card's buttons, have gone).
    await waitFor('the notices to go', async () => (await page.toasts()).length === 0);
    await (await page.findAll({ title: 'Edit link' }))[1].click();
    await page.clear({ placeholder: 'Label' });
    await page.click({ button: 'Save' });
    await waitFor('the empty label', () => stored(app, profile, alpha).links.some((l) => l.label === '' && l.url === 'HTTPS://Docs.Example.org'));

    // Removing asks first; Cancel keeps the link.
    await (await page.findAll({ title: 'Delete link' }))[1].click();
    await page.waitForText('Remove this link?');
    await clickOnTop(page, { button: 'Cancel' });
    await page.waitForGone('Remove this link?');
    assert.equal(stored(app, profile, alpha).links.length, 2);
    await (await page.findAll({ title: 'Delete link' }))[1].click();
    await clickOnTop(page, { button: 'Confirm' });
    await page.waitForText('1 link');
    assert.deepEqual(stored(app, profile, alpha).links.map((l) => l.label), ['Repository']);

    // The add form belongs to the view: left open with text, it is still there for another project.
    await page.click({ button: 'Add Link' });
    await page.type(LABEL, 'Shared drive', { delayMs: 0 });
    await openTab(page, 'Beta', 'Links');
    assert.equal(await page.valueOf(LABEL), 'Shared drive');
    await page.type(URL_FIELD, 'drive.example.org', { delayMs: 0 });
    await page.click({ button: 'Add' });
    await page.waitForToast('Link added');
    assert.deepEqual(stored(app, profile, beta).links.map((l) => l.label), ['Shared drive']);
    assert.deepEqual(stored(app, profile, alpha).links.map((l) => l.label), ['Repository']);
    await page.waitForText('1 link');
    assert.equal(await page.has('Repository'), false);
  });
});

test('a link in edit mode and the add form draw a field as focused only while it has the keys', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const [alpha] = await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'alpha') }]);
    await must(app, 'add_link', { projectId: alpha.id, label: 'Repo', url: 'https://example.org', username: 'u', password: 'p', other: 'o' });
    await reloadPage(app);
    await openTab(page, 'Alpha', 'Links');
    await page.click({ title: 'Edit link' });
    const edit = ['Label', 'URL', 'Username', 'Password', 'Other notes'];
    // Each field's border colour once its change of colour (0.12 s on the required ones) is over.
    const borders = async (names) => {
      const fields = await Promise.all(names.map((name) => page.find({ placeholder: name })));
      return app.driver.executeAsyncScript(
        `const fields = [...arguments].slice(0, -1);
         const done = arguments[arguments.length - 1];
         Promise.all(fields.flatMap((f) => f.getAnimations().map((a) => a.finished)))
           .catch(() => {})
           .then(() => done(fields.map((f) => getComputedStyle(f).borderTopColor)));`,
        ...fields,
      );
    };
    await page.find({ placeholder: 'Label' });
    assert.deepEqual(await borders(edit), edit.map(() => GREY), 'none drawn focused while none has the focus');
    await page.click({ placeholder: 'URL' });
    await waitForFocus(app.driver, 'URL');
    assert.deepEqual(await borders(edit), edit.map((name) => (name === 'URL' ? FOCUS_BLUE : GREY)));
    await pressKeys('Tab');
    await waitForFocus(app.driver, 'Username');
    assert.deepEqual(await borders(edit), edit.map((name) => (name === 'Username' ? FOCUS_BLUE : GREY)));
    await page.screenshot('link-edit-focus.png');
    await page.click({ button: 'Cancel' });

    // The add form's plain fields too.
    await page.click({ button: 'Add Link' });
    const plain = ['Username', 'Password', 'Other notes'];
    for (const name of plain) {
      await page.click({ placeholder: name });
      await waitForFocus(app.driver, name);
      assert.deepEqual(await borders(plain), plain.map((other) => (other === name ? FOCUS_BLUE : GREY)), name);
    }
  });
});

test('notes typed just before a lock are saved before the profile locks', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const [profile] = await createProfiles(app, [{ name: 'Guarded', pin: '1234' }]);
    await withoutTour(app, [profile], ['1234']);
    await must(app, 'unlock_profile', { profileId: profile.id, pin: '1234' });
    await createProjects(app, [{ name: 'Alpha', folder: makeFolder(app, 'code/alpha') }]);
    await must(app, 'lock_app');
    await reloadPage(app);
    await page.type({ placeholder: 'PIN' }, '1234');
    await openTab(page, 'Alpha', 'Notes');

    // The lock comes well within the pause after the last key.
    await page.type(NOTES, 'Rotate the deploy key', { delayMs: 0 });
    await page.click({ title: 'Lock app' });
    await page.waitForText('Enter your PIN');
    await must(app, 'unlock_profile', { profileId: profile.id, pin: '1234' });
    const [alpha] = await must(app, 'list_projects');
    assert.equal(alpha.notes, 'Rotate the deploy key');
    await must(app, 'lock_app');
  });
});

test('notes typed just before the window is closed are saved by the close, and are in the backup made at exit', async () => {
  await withProjects({}, async (app, page, profile, [alpha]) => {
    await openTab(page, 'Alpha', 'Notes');
    const text = 'Renew the TLS certificate';
    const watch = watchNotes(app, profile, alpha);
    const calls = await holdCalls(app.driver, {});
    const keys = await recordKeys(app.driver, await page.find(NOTES), NOTES_SAVE_DELAY_MS);
    await page.type(NOTES, text.slice(0, -1), { delayMs: 0 });
    // The pause after the last key never runs out: only the close can save it.
    const timers = await holdPageTimers(app.driver, NOTES_SAVE_DELAY_MS);
    await page.type(NOTES, text.slice(-1));
    const taken = await keys.taken();
    const sentBefore = await sentNotes(calls, alpha);
    assert.equal(taken.at(-1)?.text, text, 'every key reached the notes');
    assert.equal(await timers.held(), 1, 'the save of the pause after the last key is pending');
    // No save of the whole text before the close: the pause did not save it.
    assert.notEqual(sentBefore.at(-1), text, 'the pause after the last key saved');
    await app.closeWindow();
    const seen = watch.stop();
    // The whole text stored once the program has ended: the close saved it.
    assert.equal(stored(app, profile, alpha).notes, text, 'the close did not save the notes typed within the pause');
    // The saves of the pauses the page saw while the keys came, then the close's.
    const saves = [...sentBefore, text];
    assert.deepEqual(judgeSaves(taken, saves), [], `the saves ${JSON.stringify(saves)} for the keys ${describeKeys(taken)}`);
    assert.ok(storedInOrder(seen, saves), `stored ${JSON.stringify(seen.map(([notes]) => notes))}, one state a save`);
    const folder = path.join(app.configDir, 'profiles', profile.id);
    const backup = JSON.parse(fs.readFileSync(path.join(folder, `data.backup.${backupDate()}.json`), 'utf8'));
    assert.equal(backup.projects.find((p) => p.id === alpha.id).notes, text);
  });
});
