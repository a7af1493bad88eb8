// The project view: tracked sessions with their health, discovery and import, manual sessions and
// labels, the launch options, and launching in a fake terminal with the new session tracked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';
import {
  createProjects,
  fakeTerminal,
  holdCalls,
  makeFolder,
  pageTimerRuns,
  readProfileData,
  reloadPage,
  resizeWindow,
  waitFor,
  writeTranscript,
} from '../lib/app.js';
import { openSoloProfile, withApp } from '../lib/setup.js';
import { focusLook, pressKeys, waitForFocus } from '../lib/focus.js';
import { drawnText } from '../lib/ui.js';

const DAY_MS = 86400000;
const NOT_DETECTED = 'Could not auto-detect session. Try Discover.';
// The tracker's waits (3 s to its first check, 5 s to each next one) under the tests' time scale.
const TIME_SCALE = 20;
const FIRST_CHECK_MS = 3000 / TIME_SCALE;
const NEXT_CHECK_MS = 5000 / TIME_SCALE;
const SID = {
  fresh: '3f2a9c1e-0b7d-4e8a-9c61-5d0f3b2a7e94',
  old: '7b1d4e2f-9a3c-4b5d-8e6f-1a2b3c4d5e6f',
  elsewhere: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee',
  launched: 'c0ffee00-1234-4abc-9def-0123456789ab',
  missing: '99999999-8888-4777-8666-555555555555',
};

// Each start of the fake terminal: { args, cwd, env } in order.
function terminalStarts(app) {
  const log = path.join(app.home, 'terminal-log');
  if (!fs.existsSync(log)) return [];
  return fs
    .readdirSync(log)
    .filter((n) => /^\d+$/.test(n))
    .sort((a, b) => Number(a) - Number(b))
    .map((n) => {
      const read = (name) => fs.readFileSync(path.join(log, n, name), 'utf8');
      const env = Object.fromEntries(
        read('env')
          .split('\0')
          .filter(Boolean)
          .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]),
      );
      return { args: read('args').split('\0').slice(0, -1), cwd: read('cwd').trim(), env };
    });
}

// The PATH the tab's command sets, the first word after the keep-open shell's script.
function tabPath(start) {
  return start.args[start.args.indexOf('sh', start.args.indexOf('-c') + 2) + 1];
}

// The folder the tab's command enters, the word after that PATH.
function tabFolder(start) {
  return start.args[start.args.indexOf('sh', start.args.indexOf('-c') + 2) + 2];
}

// The words of the assistant's command line within a start's arguments (after the keep-open shell,
// the PATH it sets and the folder it enters).
function assistantWords(start) {
  return start.args.slice(start.args.indexOf('sh', start.args.indexOf('-c') + 2) + 3);
}

async function withWorkspace({ env = {}, terminal = null } = {}, body) {
  const fake = terminal ? fakeTerminal(terminal) : null;
  try {
    await withApp({ env: { ...(fake ? { PATH: `${fake.bin}:${process.env.PATH}` } : {}), ...env } }, async (app, page) => {
      await body(app, page, await openSoloProfile(app, page));
    });
  } finally {
    fake?.remove();
  }
}

// A project made through the command, the page reloaded, and the project opened from the sidebar.
async function openProject(app, page, wanted) {
  const [project] = await createProjects(app, [wanted]);
  await reloadPage(app);
  await page.click(wanted.name);
  await page.waitForText('Launch Options');
  return project;
}

function storedProject(app, profile, projectId) {
  return readProfileData(app, profile.id).projects.find((p) => p.id === projectId);
}

// The health dots' tooltips and the Resume buttons' colours, card by card.
function cardLooks(app) {
  return app.driver.executeScript(
    `const content = document.getElementById('guide-content');
     const dots = [...content.querySelectorAll('[title="Valid"],[title="Stale"],[title="Expired"],[title="Unknown"]')];
     const resumes = [...content.querySelectorAll('button')].filter((b) => b.innerText.trim() === 'Resume');
     return dots.map((dot, i) => [dot.title, getComputedStyle(dot).backgroundColor, getComputedStyle(resumes[i]).backgroundColor]);`,
  );
}

const GREEN = 'rgb(34, 197, 94)';
const FOCUS_BLUE = 'rgb(59, 130, 246)';
const YELLOW = 'rgb(234, 179, 8)';
const RED = 'rgb(239, 68, 68)';

test('discover and import: the panel, the counts, cards with their health dots and Resume colours', async () => {
  await withWorkspace({}, async (app, page) => {
    await page.waitForText('Select a project or create one to get started');
    const folder = makeFolder(app, 'code/orvelle');
    writeTranscript(app, folder, SID.fresh, 60000);
    writeTranscript(app, folder, SID.old, 10 * DAY_MS);
    writeTranscript(app, folder, 'not-a-session-id');
    writeTranscript(app, makeFolder(app, 'code/other'), SID.elsewhere);
    await openProject(app, page, { name: 'Orvelle', folder, description: 'Billing API' });

    await page.waitForText(folder);
    await page.waitForText('Billing API');
    for (const tab of ['Sessions', 'Notes', 'Links']) await page.find({ button: tab });
    await page.waitForText('0 sessions');
    await page.waitForText('No sessions tracked yet');
    await page.waitForText('Click "Discover" to find existing Claude Code sessions, or launch a new session.');
    await page.find({ placeholder: 'Hello Claude, its time to work on Orvelle' });
    await page.waitForText('Initial message — required for auto session tracking');

    await page.click({ button: 'Discover' });
    await page.waitForText('Found 2 untracked sessions');
    await page.waitForText('3f2a9c1e...');
    await page.waitForText('7b1d4e2f...');
    assert.equal(await page.has('aaaaaaaa...'), false, "another folder's transcript is not this project's");
    await page.screenshot('sessions-discovery.png');

    // Newest first: the fresh transcript's row holds the first Import.
    const imports = await page.findAll({ button: 'Import' });
    await imports[0].click();
    await page.waitForToast('Session imported');
    await page.waitForText('Found 1 untracked session');
    await page.waitForText(SID.fresh);
    await page.waitForText('1 session');
    await page.click({ button: 'Import' });
    await page.waitForText('2 sessions');
    await page.waitForGone({ text: 'Found ', exact: false });
    await page.waitForText(SID.old);

    await page.click({ button: 'Add Manual' });
    await page.type({ placeholder: 'Session ID (UUID)' }, SID.missing, { delayMs: 0 });
    await page.click({ button: 'Add' });
    await page.waitForToast('Session added');
    await page.waitForText('3 sessions');
    assert.deepEqual(await cardLooks(app), [
      ['Valid', GREEN, GREEN],
      ['Stale', YELLOW, GREEN],
      ['Expired', RED, YELLOW],
    ]);
    await page.waitForText('3f2a9c1e...');
    assert.equal((await page.findAll({ text: 'Last: ', exact: false })).length, 3);
    await page.screenshot('sessions-cards.png');

    await page.click({ button: 'Discover' });
    await page.waitForToast('No untracked sessions found');
    assert.equal(await page.has({ text: 'Found ', exact: false }), false);
  });
});

test('a manual session and its label: Cancel keeps the texts, Enter saves once, Escape nothing, leaving the field saves', async () => {
  await withWorkspace({}, async (app, page, profile) => {
    const project = await openProject(app, page, { name: 'Labels', folder: makeFolder(app, 'labels') });
    const idField = { placeholder: 'Session ID (UUID)' };
    await page.click({ button: 'Add Manual' });
    assert.equal(await page.isEnabled({ button: 'Add' }), false);
    await page.type(idField, '   ');
    assert.equal(await page.isEnabled({ button: 'Add' }), false, 'blanks only');
    await page.type(idField, 'my-own-id ');
    await page.type({ placeholder: 'Label (optional)' }, ' first ');
    const calls = await holdCalls(app.driver, {});
    await page.press(idField, Key.ENTER);
    await calls.settled();
    assert.equal(await page.has('No sessions tracked yet'), true, 'Enter in the fields does nothing');
    await page.click({ button: 'Cancel' });
    await page.waitForGone(idField);
    await page.click({ button: 'Add Manual' });
    assert.equal(await page.valueOf(idField), '   my-own-id ');
    await page.click({ button: 'Add' });
    await page.waitForToast('Session added');
    await page.waitForText('first');
    await page.waitForGone(idField);
    const stored = () => storedProject(app, profile, project.id).sessions;
    assert.deepEqual(stored().map((s) => [s.session_id, s.label]), [['my-own-id', 'first']]);

    const labelField = { placeholder: 'my-own-id' };
    await page.click({ title: 'Edit label' });
    assert.equal(await page.valueOf(labelField), 'first');
    assert.equal(await page.hasFocus(labelField), false, 'the field does not take the focus by itself');
    const border = async () => app.driver.executeScript('return getComputedStyle(arguments[0]).borderTopColor', await page.find(labelField));
    assert.notEqual(await border(), FOCUS_BLUE, 'nor is it drawn focused');
    await page.clear(labelField);
    assert.equal(await border(), FOCUS_BLUE, 'until it has the focus');
    await page.type(labelField, '  renamed ');
    await page.press(labelField, Key.ENTER);
    await page.waitForText('renamed');
    await waitFor('the label saved', () => stored()[0].label === 'renamed');

    await page.click({ title: 'Edit label' });
    await page.clear(labelField);
    await page.type(labelField, 'thrown away');
    await page.press(labelField, Key.ESCAPE);
    await page.waitForText('renamed');
    await calls.settled();
    assert.equal(stored()[0].label, 'renamed');

    await page.click({ title: 'Edit label' });
    await page.clear(labelField);
    await page.type(labelField, 'by leaving');
    await page.click('1 session');
    await page.waitForText('by leaving');
    await waitFor('the label saved on leaving', () => stored()[0].label === 'by leaving');

    // An empty label shows the session id.
    await page.click({ title: 'Edit label' });
    await page.clear(labelField);
    await page.press(labelField, Key.ENTER);
    await waitFor('the empty label saved', () => stored()[0].label === '');
    await waitFor('the id as title and below it', async () => (await page.count('my-own-id')) === 2);

    await page.click({ title: 'Copy session ID' });
    await page.waitForToast('Session ID copied');

    const question = 'Remove this session from tracking? (Claude Code data is not affected.)';
    await page.click({ title: 'Remove session' });
    await page.waitForText(question);
    await page.click({ button: 'Cancel' });
    await page.waitForGone(question);
    assert.equal(stored().length, 1);
    await page.click({ title: 'Remove session' });
    await page.click({ button: 'Confirm' });
    await page.waitForText('No sessions tracked yet');
    assert.equal(stored().length, 0);
  });
});

test('launch options are stored at once; a change closes the discovery panel; tabs keep what was typed', async () => {
  await withWorkspace({}, async (app, page, profile) => {
    const folder = makeFolder(app, 'opts');
    writeTranscript(app, folder, SID.fresh);
    const project = await openProject(app, page, { name: 'Options', folder });
    const stored = () => storedProject(app, profile, project.id);
    const model = new Select(await page.find({ labelText: 'Model' }));
    const turns = { labelText: 'Max turns' };
    const skip = { button: 'Skip permissions' };
    assert.equal(await (await model.getFirstSelectedOption()).getText(), 'Default');
    assert.equal(await page.valueOf(turns), '');
    assert.equal(await (await page.find(skip)).getAttribute('aria-checked'), 'false');

    await page.click({ button: 'Discover' });
    await page.waitForText('Found 1 untracked session');
    await model.selectByVisibleText('Opus');
    await waitFor('the model stored', () => stored().model === 'opus');
    await page.waitForGone('Found 1 untracked session');

    const cases = [
      ['12', 12],
      ['80', 80],
      ['7.9', 7],
      ['', null],
    ];
    for (const [typed, value] of cases) {
      await page.clear(turns);
      if (typed) await page.type(turns, typed, { delayMs: 0 });
      await page.press(turns, Key.TAB);
      await waitFor(`max turns ${typed}`, () => stored().max_turns === value);
    }

    await page.click(skip);
    await waitFor('skip permissions stored', () => stored().skip_permissions === true);
    await waitFor('the box ticked', async () => (await (await page.find(skip)).getAttribute('aria-checked')) === 'true');
    await page.waitForText('✓');

    await model.selectByVisibleText('Default');
    await waitFor('no model stored', () => stored().model === null);
    await model.selectByVisibleText('Haiku');
    await waitFor('haiku stored', () => stored().model === 'haiku');

    // The typed message and an open manual form survive a visit to another tab.
    await page.type({ placeholder: 'Hello Claude, its time to work on Options' }, 'keep me');
    await page.click({ button: 'Add Manual' });
    await page.type({ placeholder: 'Session ID (UUID)' }, 'half typed');
    await page.click({ button: 'Notes' });
    await page.waitForGone('Launch Options');
    await page.click({ button: 'Sessions' });
    assert.equal(await page.valueOf({ placeholder: 'Hello Claude, its time to work on Options' }), 'keep me');
    assert.equal(await page.valueOf({ placeholder: 'Session ID (UUID)' }), 'half typed');
    await page.screenshot('sessions-launch-options.png');
  });
});

test('New Session: the overlay, the greeting and the options in the terminal, the transcript tracked, then Resume', async () => {
  const env = { MORVATHDECK_TEST_TIME_SCALE: String(TIME_SCALE), CLAUDECODE: '1' };
  await withWorkspace({ env, terminal: {} }, async (app, page, profile) => {
    const folder = makeFolder(app, 'code/orvelle');
    writeTranscript(app, folder, SID.old, 60000);
    const [project] = await createProjects(app, [{ name: 'Orvelle', folder }]);
    await app.invoke('set_project_model', { id: project.id, model: 'opus' });
    await app.invoke('set_project_max_turns', { id: project.id, maxTurns: 5 });
    await app.invoke('toggle_skip_permissions', { id: project.id });
    await reloadPage(app);
    await page.click('Orvelle');
    await page.waitForText('Launch Options');

    // Launch answers come back at once; this run holds the launch back to see the overlay, and the
    // tracker's second check, so that the assistant's transcript appears between two checks: the
    // first finds nothing, a later one finds it. (Calls: the list before the launch, then each check.)
    const gate = await holdCalls(app.driver, { launch_session: [1], discover_sessions: [3] });
    await page.click({ button: 'New Session' });
    await gate.waitHeld('launch_session');
    await page.waitForText('Launching session...');
    assert.equal(await page.isEnabled({ button: 'New Session' }), false);
    assert.equal(await page.isOnTop({ button: 'New Session' }), false, 'the overlay covers the view');
    assert.equal(await page.isOnTop({ button: 'Discover' }), false);
    assert.equal(await page.isOnTop({ placeholder: 'Search projects...' }), true, 'but not the sidebar');
    await page.screenshot('sessions-launching.png');
    await gate.release('launch_session');
    await page.waitForToast('Launched!');
    await page.waitForGone('Launching session...');
    await gate.waitHeld('discover_sessions');
    writeTranscript(app, folder, SID.launched);
    await gate.release('discover_sessions');

    await waitFor('the terminal start', () => terminalStarts(app).length === 1);
    const [start] = terminalStarts(app);
    assert.deepEqual(start.args.slice(0, 4), ['--tab', '--title=Orvelle', `--working-directory=${folder}`, '--']);
    assert.equal(tabFolder(start), folder, 'the tab enters the folder itself');
    assert.equal(tabPath(start), start.env.PATH, 'the tab runs the assistant by the PATH it was found on');
    assert.deepEqual(assistantWords(start), [
      'claude',
      '--dangerously-skip-permissions',
      '--model',
      'opus',
      '--max-turns',
      '5',
      '--',
      'Hello Claude, its time to work on Orvelle',
    ]);
    assert.equal('CLAUDECODE' in start.env, false, 'CLAUDECODE is removed');
    assert.equal(start.env.HOME, app.home);

    await page.waitForToast('New session tracked');
    await page.waitForText(SID.launched);
    await page.waitForText('1 session');
    const sessions = storedProject(app, profile, project.id).sessions;
    assert.deepEqual(sessions.map((s) => [s.session_id, s.label]), [[SID.launched, '']], 'the transcript before the launch stays untracked');
    assert.notEqual(storedProject(app, profile, project.id).last_launched_at, null);

    // Resume: the tracked session's id after --resume, no message, no search afterwards.
    const resumedBefore = sessions[0].last_resumed_at;
    const afterResume = await page.recordToasts();
    await page.click({ button: 'Resume' });
    await page.waitForToast('Launched!');
    await waitFor('the second start', () => terminalStarts(app).length === 2);
    assert.deepEqual(assistantWords(terminalStarts(app)[1]), [
      'claude',
      '--resume',
      SID.launched,
      '--dangerously-skip-permissions',
      '--model',
      'opus',
      '--max-turns',
      '5',
    ]);
    assert.notEqual(storedProject(app, profile, project.id).sessions[0].last_resumed_at, resumedBefore);
    writeTranscript(app, folder, SID.fresh);
    // A tracker would have made its first check, and had it answered, by then.
    await pageTimerRuns(app.driver, FIRST_CHECK_MS, 2);
    await gate.settled();
    const texts = await afterResume.texts();
    assert.deepEqual(texts, ['Launched!'], 'no tracker after Resume');
    assert.equal(await gate.calls('discover_sessions'), 3, 'no look for new sessions after Resume');
    assert.equal(storedProject(app, profile, project.id).sessions.length, 1);
  });
});

test('a typed message is sent trimmed; five empty checks end with "Could not auto-detect session. Try Discover."', async () => {
  await withWorkspace({ env: { MORVATHDECK_TEST_TIME_SCALE: String(TIME_SCALE) }, terminal: {} }, async (app, page, profile) => {
    const folder = makeFolder(app, 'quiet');
    const project = await openProject(app, page, { name: 'Quiet', folder });
    const prompt = { placeholder: 'Hello Claude, its time to work on Quiet' };
    await page.type(prompt, '  fix the build  ');
    const gate = await holdCalls(app.driver, {});
    const shown = await page.recordToasts();
    await page.click({ button: 'New Session' });
    await page.waitForToast('Launched!');
    await waitFor('the terminal start', () => terminalStarts(app).length === 1);
    assert.equal(assistantWords(terminalStarts(app)[0]).at(-1), 'fix the build');
    assert.equal(await page.valueOf(prompt), '  fix the build  ', 'the field keeps its text');

    await page.waitForToast(NOT_DETECTED);
    // No sixth check: a transcript written now stays untracked.
    writeTranscript(app, folder, SID.fresh);
    await pageTimerRuns(app.driver, NEXT_CHECK_MS, 2);
    await gate.settled();
    // The list before the launch and five checks.
    assert.equal(await gate.calls('discover_sessions'), 6);
    assert.deepEqual(await shown.texts(), ['Launched!', NOT_DETECTED]);
    assert.equal(storedProject(app, profile, project.id).sessions.length, 0);
  });
});

test('text that reads as an option stays text: an id beginning with "-" is refused, such a message goes after "--"', async () => {
  await withWorkspace({ terminal: {} }, async (app, page, profile) => {
    const optionLike = '--dangerously-skip-permissions';
    const project = await openProject(app, page, { name: 'Guarded', folder: makeFolder(app, 'guarded') });
    await page.click({ button: 'Add Manual' });
    await page.type({ placeholder: 'Session ID (UUID)' }, optionLike);
    await page.click({ button: 'Add' });
    await page.waitForToast(`Failed to add session: A session id cannot begin with "-": ${optionLike}`);
    assert.deepEqual(storedProject(app, profile, project.id).sessions, []);
    await page.click({ button: 'Cancel' });

    await page.type({ placeholder: 'Hello Claude, its time to work on Guarded' }, optionLike);
    await page.click({ button: 'New Session' });
    await page.waitForToast('Launched!');
    await waitFor('the terminal start', () => terminalStarts(app).length === 1);
    assert.deepEqual(assistantWords(terminalStarts(app)[0]), ['claude', '--', optionLike]);
  });
});

// Whether a program of this name is on the PATH the tests run with.
function onPath(name) {
  return (process.env.PATH ?? '').split(':').some((folder) => {
    try {
      fs.accessSync(path.join(folder, name), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

for (const { what, terminal, env, reason } of [
  {
    what: 'the terminal refuses',
    terminal: { broken: true },
    env: {},
    reason: 'Failed to launch terminal: No such file or directory (os error 2)',
  },
  {
    what: 'claude is found nowhere',
    terminal: { assistant: false },
    env: { SHELL: '/bin/true' },
    reason: 'Claude Code was not found: install it, or make claude reachable on the PATH of your login shell',
  },
]) {
  test(`a launch refused (${what}): "Launch failed: " with the reason, the overlay gone, no tracker`, async (t) => {
    if (terminal.assistant === false && onPath('claude')) {
      t.skip('claude is installed on this machine');
      return;
    }
    await withWorkspace({ env: { MORVATHDECK_TEST_TIME_SCALE: String(TIME_SCALE), ...env }, terminal }, async (app, page) => {
      await openProject(app, page, { name: 'Broken', folder: makeFolder(app, 'broken') });
      const gate = await holdCalls(app.driver, {});
      const shown = await page.recordToasts();
      await page.click({ button: 'New Session' });
      await page.waitForToast(`Launch failed: ${reason}`);
      await page.waitForGone('Launching session...');
      assert.equal(await page.isEnabled({ button: 'New Session' }), true);
      await pageTimerRuns(app.driver, FIRST_CHECK_MS, 2);
      await gate.settled();
      assert.deepEqual(await shown.texts(), [`Launch failed: ${reason}`]);
      assert.equal(await gate.calls('discover_sessions'), 1, 'only the list before the launch');
      assert.deepEqual(terminalStarts(app), [], 'no terminal started');
    });
  });
}

// A terminal that opens its window and waits there until the test lets it go, then hands the tab
// over (ends with 0): a launch watches it all that time. It ends too once its folder is removed, so
// that it never outlives the test (it holds the program's error stream while it runs).
function waitingTerminal() {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-waiting-'));
  const waiting = path.join(bin, 'waiting');
  const go = path.join(bin, 'go');
  fs.writeFileSync(
    path.join(bin, 'gnome-terminal'),
    `#!/bin/sh\n: > '${waiting}'\nwhile [ ! -e '${go}' ] && [ -d '${bin}' ]; do sleep 0.05; done\nexit 0\n`,
    { mode: 0o755 },
  );
  // The assistant a launch looks for before the terminal starts; the tab never runs it here.
  fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\n', { mode: 0o755 });
  return {
    bin,
    isWaiting: () => fs.existsSync(waiting),
    letGo: () => fs.writeFileSync(go, ''),
    remove: () => fs.rmSync(bin, { recursive: true, force: true }),
  };
}

test('while a launch waits for its terminal the window goes on answering; "Launched!" comes when the terminal hands over', async () => {
  const terminal = waitingTerminal();
  // The test build watches the terminal far longer than the program does (three times the patience
  // of any step), so that nothing but the terminal's end ends the launch here.
  const env = { PATH: `${terminal.bin}:${process.env.PATH}`, MORVATHDECK_TEST_TERMINAL_WATCH_MS: '180000' };
  try {
    await withApp({ env }, async (app, page) => {
      await openSoloProfile(app, page);
      await openProject(app, page, { name: 'Patient', folder: makeFolder(app, 'patient') });
      const shown = await page.recordToasts();
      await page.click({ button: 'New Session' });
      await page.waitForText('Launching session...');
      await waitFor('the terminal to open', () => terminal.isWaiting());

      // The window answers other calls and the page goes on working while the launch waits.
      const answer = await app.invoke('get_lock_timeout', {});
      assert.deepEqual([answer.ok, answer.value], [true, 5]);
      await page.type({ placeholder: 'Search projects...' }, 'nothing like it');
      await page.waitForText('No matching projects');
      assert.equal(await page.has('Launching session...'), true, 'the launch still waits for its terminal');
      assert.deepEqual(await shown.texts(), []);

      terminal.letGo();
      await page.waitForToast('Launched!');
      await page.waitForGone('Launching session...');
      assert.deepEqual(await shown.texts(), ['Launched!']);
    });
  } finally {
    terminal.letGo();
    terminal.remove();
  }
});

test('a launch holds only its own project: another is free meanwhile, going back shows it launching, its answer and its session stay its own', async () => {
  const terminal = waitingTerminal();
  // The terminal is watched until the test lets it go, as above; the tracker runs at the tests' scale.
  const env = {
    PATH: `${terminal.bin}:${process.env.PATH}`,
    MORVATHDECK_TEST_TERMINAL_WATCH_MS: '180000',
    MORVATHDECK_TEST_TIME_SCALE: String(TIME_SCALE),
  };
  const greetingOf = (name) => ({ placeholder: `Hello Claude, its time to work on ${name}` });
  // Picks a project in the sidebar, as a user does, and waits for its view.
  const pick = async (page, name) => {
    await page.click(name);
    await page.waitForText(greetingOf(name));
  };
  try {
    await withApp({ env }, async (app, page) => {
      // A failing step lets the terminal go at once, so that the program can end and the failure shows.
      try {
        const profile = await openSoloProfile(app, page);
        const alphaFolder = makeFolder(app, 'alpha');
        const [alpha, bravo] = await createProjects(app, [
          { name: 'Alpha', folder: alphaFolder },
          { name: 'Bravo', folder: makeFolder(app, 'bravo') },
        ]);
        await reloadPage(app);
        await pick(page, 'Alpha');
        const shown = await page.recordToasts();
        await page.click({ button: 'New Session' });
        await page.waitForText('Launching session...');
        await waitFor('the terminal to open', () => terminal.isWaiting());
        // Alpha's new session writes its transcript while its launch is still watched.
        writeTranscript(app, alphaFolder, SID.launched);

        // Bravo, picked meanwhile, is free to use.
        await pick(page, 'Bravo');
        await page.waitForGone('Launching session...');
        assert.equal(await page.isEnabled({ button: 'New Session' }), true);
        assert.equal(await page.isOnTop({ button: 'New Session' }), true, 'no overlay over Bravo');
        await page.click({ button: 'Discover' });
        await page.waitForToast('No untracked sessions found');

        // Back to Alpha while its launch is watched: it shows launching.
        await pick(page, 'Alpha');
        await page.waitForText('Launching session...');
        assert.equal(await page.isEnabled({ button: 'New Session' }), false);
        assert.equal(await page.isOnTop({ button: 'New Session' }), false, 'the overlay covers Alpha');

        // Alpha's answer comes while Bravo is shown, and its session is tracked for Alpha.
        await pick(page, 'Bravo');
        await page.waitForGone('Launching session...');
        terminal.letGo();
        await page.waitForToast('Launched!');
        await page.waitForToast('New session tracked');
        assert.equal(await page.has(greetingOf('Bravo')), true, 'Bravo is still the project shown');
        assert.equal(await page.has('Launching session...'), false);
        assert.deepEqual(storedProject(app, profile, alpha.id).sessions.map((s) => s.session_id), [SID.launched]);
        assert.deepEqual(storedProject(app, profile, bravo.id).sessions, []);
        await page.waitForText('0 sessions');
        assert.equal(await page.has(SID.launched), false, "Bravo's list is not replaced");
        assert.equal(await page.isEnabled({ button: 'New Session' }), true);

        await pick(page, 'Alpha');
        await page.waitForText(SID.launched);
        await page.waitForText('1 session');
        assert.equal(await page.isEnabled({ button: 'New Session' }), true);
        assert.deepEqual(await shown.texts(), ['No untracked sessions found', 'Launched!', 'New session tracked']);
      } finally {
        terminal.letGo();
      }
    });
  } finally {
    terminal.letGo();
    terminal.remove();
  }
});

// The text of the sidebar row's last launch for a project.
function rowLaunched(app, name) {
  return app.driver.executeScript(
    `const lines = (el) => el.innerText.trim().split('\\n');
     const row = [...document.querySelectorAll('#guide-sidebar button')].find((b) => lines(b)[0] === arguments[0]);
     return row ? lines(row).at(-1).trim() : null;`,
    name,
  );
}

test('after New Session the sidebar row and after Resume the card\'s "Last:" show the times the launch stored', async () => {
  await withWorkspace({ env: { MORVATHDECK_TEST_TIME_SCALE: String(TIME_SCALE) }, terminal: {} }, async (app, page, profile) => {
    const folder = makeFolder(app, 'dated');
    const [project] = await createProjects(app, [{ name: 'Dated', folder }]);
    const added = await app.invoke('add_session', { projectId: project.id, sessionId: SID.old, label: 'older work' });
    await reloadPage(app);
    await page.click('Dated');
    await page.waitForText('older work');
    const shownAs = (time) => app.driver.executeScript('return "Last: " + new Date(arguments[0]).toLocaleString();', time);
    await page.waitForText(await shownAs(added.value.last_resumed_at));
    assert.equal(await rowLaunched(app, 'Dated'), 'Never');
    // The next resume falls in a later second than the one the session was added in.
    await waitFor('a later second', () => Date.now() > Date.parse(added.value.last_resumed_at) + 1000);

    await page.click({ button: 'New Session' });
    await page.waitForToast('Launched!');
    await waitFor('the row to show the launch', async () => (await rowLaunched(app, 'Dated')) === 'Today');
    assert.notEqual(storedProject(app, profile, project.id).last_launched_at, null);

    await page.click({ button: 'Resume' });
    await waitFor('the second start', () => terminalStarts(app).length === 2);
    const resumed = storedProject(app, profile, project.id).sessions[0].last_resumed_at;
    assert.notEqual(resumed, added.value.last_resumed_at);
    await page.waitForText(await shownAs(resumed));
    assert.equal(await page.has(await shownAs(added.value.last_resumed_at)), false, 'the old time is gone');
  });
});

test('with no terminal on PATH the launch says which five terminals it looked for', async () => {
  // PATH holds nothing but the driver that starts the program.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-bare-'));
  const driver = process.env.PATH.split(':').map((dir) => path.join(dir, 'WebKitWebDriver')).find((file) => fs.existsSync(file));
  fs.symlinkSync(driver, path.join(bin, 'WebKitWebDriver'));
  try {
    await withWorkspace({ env: { PATH: bin } }, async (app, page) => {
      await openProject(app, page, { name: 'Bare', folder: makeFolder(app, 'bare') });
      await page.click({ button: 'New Session' });
      await page.waitForToast(
        'Launch failed: Failed to launch terminal: no terminal found on PATH (looked for gnome-terminal, konsole, xfce4-terminal, x-terminal-emulator, xterm)',
      );
      await page.waitForGone('Launching session...');
      await page.screenshot('sessions-no-terminal.png');
    });
  } finally {
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

test('the Model list and the Max turns field show the focus while the keys are on them, and only then', async () => {
  await withWorkspace({}, async (app, page) => {
    await openProject(app, page, { name: 'Keys', folder: makeFolder(app, 'keys') });
    const model = await page.find({ labelText: 'Model' });
    const turns = await page.find({ labelText: 'Max turns' });
    const idle = [await focusLook(app.driver, model), await focusLook(app.driver, turns)];
    await page.click({ placeholder: 'Hello Claude, its time to work on Keys' });
    await pressKeys('Tab');
    await waitForFocus(app.driver, 'Model');
    assert.notEqual(await focusLook(app.driver, model), idle[0]);
    assert.equal(await app.driver.executeScript('return getComputedStyle(arguments[0]).borderTopColor', model), FOCUS_BLUE);
    await pressKeys('Tab');
    await waitForFocus(app.driver, 'Max turns');
    assert.notEqual(await focusLook(app.driver, turns), idle[1]);
    assert.equal(await focusLook(app.driver, model), idle[0], 'the list is drawn as before once the keys left it');
    await page.screenshot('sessions-max-turns-focused.png');
  });
});

test('the header cuts a folder path too long for it at its start: at 760 px the last folders stay in view', async () => {
  await withWorkspace({}, async (app, page) => {
    await resizeWindow(app);
    const long = makeFolder(app, 'clients/orvelle-holdings/archive/code/gamma');
    await createProjects(app, [{ name: 'Gamma', folder: long }, { name: 'Short', folder: '/usr/lib' }]);
    await reloadPage(app);
    for (const [name, folder] of [
      ['Gamma', long],
      ['Short', '/usr/lib'],
    ]) {
      await page.click(name);
      const drawn = await drawnText(page, await page.find(folder));
      if (folder === long) {
        assert.ok(drawn.textLeft < drawn.boxLeft - 1, `the start is cut off: ${JSON.stringify(drawn)}`);
        assert.ok(drawn.textRight <= drawn.boxRight + 0.5, `the end is in view: ${JSON.stringify(drawn)}`);
        assert.ok(drawn.shown.endsWith('/code/gamma'), `the folder's own name shows: ${drawn.shown}`);
        await page.screenshot('project-header-long-path-760.png');
      } else {
        assert.equal(drawn.shown, folder, 'a path that fits shows whole');
        assert.ok(Math.abs(drawn.textLeft - drawn.boxLeft) < 0.5, `from the left: ${JSON.stringify(drawn)}`);
      }
    }
  });
});
