import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { cmds, fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { api } from '../src/lib/api.js';
import { onBeforeLock } from '../src/lib/beforeLock.js';
import { profileStore } from '../src/lib/profileStore.svelte.js';
import { projectStore } from '../src/lib/projectStore.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';
import { IDLE_TICK_MS, UnlockStore } from '../src/lib/unlockStore.svelte.js';

const work = { id: 'w', name: 'Work', color: '#3B82F6', has_pin: true, needs_naming: false };
const alpha = { id: 'a', name: 'Alpha', favorite: false };

// The backend of one profile, unlocked; `table` answers otherwise.
function backend(table = {}) {
  return fakeBackend({
    list_profiles: [work],
    unlock_profile: work,
    has_pin: true,
    get_active_profile: work,
    list_projects: [alpha],
    get_lock_timeout: 5,
    get_show_intro: false,
    get_idle_seconds: 0,
    ...table,
  });
}

// The page's own idle time, as the test sets it.
function pageInput(seconds = 100000) {
  return { seconds, idleSeconds() { return this.seconds; }, stop() {} };
}

// Every store made here stops its poll when its test ends, so no timer outlives the tests.
const made = [];
function newStore() {
  const store = new UnlockStore();
  made.push(store);
  return store;
}
afterEach(() => {
  for (const store of made.splice(0)) store.stop();
});

let clock;

// Mocked timers (the idle poll, the toasts, the before-lock bound); the steps they start settle.
function mockTime(t) {
  t.mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
  clock = t.mock.timers;
}

async function advance(ms) {
  for (let left = ms; left > 0; left -= 1000) {
    clock.tick(Math.min(left, 1000));
    await flush(10);
  }
}

// A store shown the lock screen, as after start-up with a PIN profile.
async function onLockScreen(table = {}, input = pageInput()) {
  backend(table);
  const store = newStore();
  await store.start(input);
  assert.equal(store.screen, 'picker');
  return store;
}

// Unlocked through the lock screen (which has opened the profile), with the steps after it done.
async function unlocked(table = {}, input = pageInput()) {
  const store = await onLockScreen(table, input);
  const calls = backend(table);
  await store.afterUnlock();
  await flush(5);
  return { store, calls };
}

const count = (calls, cmd) => calls.filter((c) => c.cmd === cmd).length;

test('start-up: the first run, the lock screen, or the one profile without PIN opened at once', async (t) => {
  const open = { ...work, has_pin: false };
  const cases = [
    // profiles, more answers, screen, commands
    [[], {}, 'first-run', ['list_profiles']],
    [[work], {}, 'picker', ['list_profiles']],
    [[open, { ...open, id: 'o2' }], {}, 'picker', ['list_profiles']],
    [[open], {}, 'unlocked', ['list_profiles', 'unlock_profile', 'has_pin', 'get_active_profile', 'get_lock_timeout', 'get_show_intro', 'list_projects']],
    [[open], { unlock_profile: refuse('Decryption failed') }, 'picker', ['list_profiles', 'unlock_profile']],
    [[open], { has_pin: refuse('No profile is unlocked') }, 'picker', ['list_profiles', 'unlock_profile', 'has_pin', 'get_active_profile']],
    [[open], { get_active_profile: refuse('boom') }, 'picker', ['list_profiles', 'unlock_profile', 'has_pin', 'get_active_profile']],
  ];
  for (const [profiles, table, screen, commands] of cases) {
    profileStore.setActive(null);
    const calls = backend({ list_profiles: profiles, unlock_profile: open, get_active_profile: open, ...table });
    const store = newStore();
    const starting = store.start(pageInput());
    assert.equal(store.screen, 'loading');
    await starting;
    await flush(5);
    const label = JSON.stringify([profiles.length, table]);
    assert.equal(store.screen, screen, label);
    assert.deepEqual(cmds(calls).sort(), [...commands].sort(), label);
    if (commands.includes('unlock_profile')) assert.deepEqual(calls[1].args, { profileId: work.id, pin: null });
    store.stop();
  }

  const logged = t.mock.method(console, 'error', () => {});
  backend({ list_profiles: refuse('IO error: gone') });
  const store = newStore();
  await store.start(pageInput());
  assert.equal(store.screen, 'picker');
  assert.deepEqual(logged.mock.calls.map((c) => c.arguments), [['Startup routing failed:', 'IO error: gone']]);
});

test('after an unlock the short reads go out before the list is drawn; what they decide follows the list', async () => {
  const store = await onLockScreen();
  const list = held();
  const calls = backend({ list_projects: list.reply, get_show_intro: true, get_lock_timeout: 1 });
  const steps = store.afterUnlock();
  assert.equal(store.screen, 'unlocked', 'the workspace shows at once');
  await flush(5);
  assert.deepEqual(cmds(calls), ['has_pin', 'get_active_profile', 'get_lock_timeout', 'get_show_intro', 'list_projects']);
  assert.deepEqual([store.hasPinSet, profileStore.active, store.needsNaming], [true, work, false]);
  assert.equal(store.lockMinutes, 5, 'the timeout counts once the list is there');
  assert.equal(store.guideOpen, false, 'no tour before the list');
  list.answer([alpha]);
  await steps;
  await flush(5);
  assert.deepEqual(projectStore.projects, [alpha]);
  assert.deepEqual([store.lockMinutes, store.guideOpen], [1, true]);
});

test('after an unlock: the tour by get_show_intro, never before a migrated profile is named', async () => {
  const cases = [
    // get_show_intro, needs naming, tour after the unlock, reads get_show_intro
    [true, false, true, true],
    [false, false, false, true],
    [refuse('IO error: gone'), false, false, true],
    [true, true, false, false],
  ];
  for (const [intro, naming, tour, asked] of cases) {
    const { store, calls } = await unlocked({ get_show_intro: intro, get_active_profile: { ...work, needs_naming: naming } });
    const label = JSON.stringify([intro, naming]);
    assert.deepEqual([store.needsNaming, store.guideOpen], [naming, tour], label);
    assert.equal(cmds(calls).includes('get_show_intro'), asked, label);
    if (!naming) continue;
    // Once named, get_show_intro decides.
    store.named();
    await flush(5);
    assert.deepEqual([store.needsNaming, store.guideOpen, count(calls, 'get_show_intro')], [false, true, 1], label);
  }
});

test('a failing has_pin or get_active_profile ends the steps there: no list, no poll, no tour', async (t) => {
  mockTime(t);
  for (const failing of ['has_pin', 'get_active_profile']) {
    const store = await onLockScreen();
    profileStore.setActive(null);
    projectStore.reset();
    const calls = backend({ [failing]: refuse('No profile is unlocked'), get_show_intro: true });
    await assert.rejects(store.afterUnlock(), (error) => error === 'No profile is unlocked');
    await advance(2 * IDLE_TICK_MS);
    assert.deepEqual(cmds(calls).sort(), ['get_active_profile', 'has_pin'], failing);
    assert.deepEqual([profileStore.active, projectStore.projects, store.guideOpen], [null, [], false], failing);
  }
});

test('the idle poll: every 15 s, locking a PIN profile idle for its timeout, never at 0 minutes or without a PIN', async (t) => {
  mockTime(t);
  const cases = [
    // PIN, minutes, desktop idle, page idle, locks
    [true, 1, 60, 600, true],
    [true, 1, 59, 600, false],
    [true, 1, 600, 59, false],
    [true, 5, 300, 300, true],
    [true, 5, 299, 100000, false],
    [true, 0, 100000, 100000, false],
    [false, 1, 100000, 100000, false],
  ];
  for (const [pin, minutes, desktopIdle, pageIdle, locks] of cases) {
    const label = JSON.stringify([pin, minutes, desktopIdle, pageIdle]);
    const { store, calls } = await unlocked({ has_pin: pin, get_lock_timeout: minutes, get_idle_seconds: desktopIdle }, pageInput(pageIdle));
    await advance(IDLE_TICK_MS - 1000);
    assert.equal(count(calls, 'get_idle_seconds'), 0, `${label}: nothing before 15 s`);
    await advance(1000);
    const polls = pin && minutes > 0 ? 1 : 0;
    assert.equal(count(calls, 'get_idle_seconds'), polls, label);
    assert.equal(count(calls, 'lock_app'), locks ? 1 : 0, label);
    assert.equal(store.screen, locks ? 'picker' : 'unlocked', label);
    await advance(IDLE_TICK_MS);
    assert.equal(count(calls, 'get_idle_seconds'), locks ? 1 : 2 * polls, `${label}: a lock stops the poll`);
    store.stop();
  }
});

test('one poll at a time: a lock stops it, the next unlock starts one, and failures are ignored', async (t) => {
  mockTime(t);
  const { store, calls } = await unlocked({ get_idle_seconds: refuse('X11 is gone'), get_lock_timeout: refuse('boom') });
  await advance(3 * IDLE_TICK_MS);
  assert.equal(count(calls, 'get_idle_seconds'), 3, 'a failed timeout keeps 5 minutes, a failed poll tries again');
  assert.equal(store.lockMinutes, 5);
  await store.lockNow();
  await advance(3 * IDLE_TICK_MS);
  assert.equal(count(calls, 'get_idle_seconds'), 3);
  const again = backend({ get_idle_seconds: 10 });
  await store.afterUnlock();
  await advance(2 * IDLE_TICK_MS);
  assert.equal(count(again, 'get_idle_seconds'), 2);
  store.stop();
  await advance(2 * IDLE_TICK_MS);
  assert.equal(count(again, 'get_idle_seconds'), 2, 'none once App has gone');
});

test('a PIN or timeout changed in the settings counts for the lock button and the poll once the dialog has closed', async (t) => {
  mockTime(t);
  let pinSet = false;
  let minutes = 5;
  const { store, calls } = await unlocked({ has_pin: () => pinSet, get_lock_timeout: () => minutes, get_idle_seconds: 100000 });
  store.openSettings();
  // The dialog sets a PIN and a timeout of one minute.
  pinSet = true;
  minutes = 1;
  store.hasPin = true;
  store.lockMinutes = 1;
  assert.equal(store.hasPinSet, false, 'no lock button while the dialog is open');
  await advance(2 * IDLE_TICK_MS);
  assert.equal(count(calls, 'get_idle_seconds'), 0);
  calls.length = 0;
  store.closeSettings();
  assert.equal(store.settingsOpen, false);
  assert.deepEqual(cmds(calls), ['has_pin', 'get_lock_timeout']);
  assert.deepEqual([store.hasPinSet, store.idleLockMinutes], [true, 1]);
  await advance(IDLE_TICK_MS);
  assert.equal(store.screen, 'picker');

  // "Disabled" chosen in a dialog still open keeps the timeout there was until it closes.
  const next = backend({ get_lock_timeout: 1, get_idle_seconds: 100000 });
  await store.afterUnlock();
  await flush(5);
  store.openSettings();
  store.lockMinutes = 0;
  await advance(IDLE_TICK_MS);
  assert.equal(count(next, 'lock_app'), 1);
  store.stop();
});

test('an unlock while the settings dialog is open (it was at the lock) answers for the workspace too', async (t) => {
  mockTime(t);
  const { store } = await unlocked({ has_pin: false });
  store.openSettings();
  await store.lockNow();
  assert.equal(store.settingsOpen, true, 'it opens again after the next unlock');
  backend({ has_pin: true, get_lock_timeout: 1, get_idle_seconds: 100000 });
  await store.afterUnlock();
  await flush(5);
  assert.deepEqual([store.hasPinSet, store.idleLockMinutes], [true, 1]);
  await advance(IDLE_TICK_MS);
  assert.equal(store.screen, 'picker');
  store.stop();
});

test('an answer that arrives after a lock acts on nothing, whichever step it belongs to', async (t) => {
  mockTime(t);
  const late = {
    has_pin: true,
    get_active_profile: work,
    list_projects: [alpha],
    get_lock_timeout: 1,
    get_show_intro: true,
  };
  for (const [cmd, answer] of Object.entries(late)) {
    const store = await onLockScreen();
    Object.assign(store, { hasPin: false, lockMinutes: 5 });
    const gate = held();
    // The tour does not wait for the timeout: with the timeout held, it has opened before the lock.
    const intro = cmd !== 'get_lock_timeout';
    const calls = backend({ get_show_intro: intro, [cmd]: gate.reply, get_idle_seconds: 100000 });
    const steps = store.afterUnlock();
    await flush(5);
    assert.ok(cmds(calls).includes(cmd), cmd);
    await store.lockNow();
    const sent = calls.length;
    gate.answer(answer);
    await steps;
    await advance(4 * IDLE_TICK_MS);
    assert.deepEqual(calls.slice(sent), [], `${cmd}: nothing is sent after the lock`);
    assert.deepEqual(
      [store.screen, profileStore.active, projectStore.projects, store.guideOpen, store.lockMinutes],
      ['picker', null, [], false, 5],
      cmd,
    );
    if (cmd === 'has_pin') assert.equal(store.hasPin, false);
  }
});

test('a lock that begins while an idle tick waits for its answer locks once', async (t) => {
  mockTime(t);
  const idle = held();
  const { store, calls } = await unlocked({ get_lock_timeout: 1, get_idle_seconds: idle.reply });
  await advance(IDLE_TICK_MS);
  assert.equal(count(calls, 'get_idle_seconds'), 1);
  const locking = store.lockNow();
  store.lockNow();
  await locking;
  idle.answer(100000);
  await advance(IDLE_TICK_MS);
  assert.equal(count(calls, 'lock_app'), 1);
  assert.equal(store.screen, 'picker');
});

test('the re-reads after the settings and the tour question of a named profile act on nothing after a lock', async () => {
  const cases = [
    ['has_pin', (store) => store.closeSettings(), true, (store) => store.hasPin],
    ['get_lock_timeout', (store) => store.closeSettings(), 30, (store) => store.lockMinutes],
    ['get_show_intro', (store) => store.named(), true, (store) => store.guideOpen],
  ];
  for (const [cmd, run, answer, value] of cases) {
    const { store } = await unlocked({ has_pin: false });
    const before = value(store);
    const gate = held();
    backend({ [cmd]: gate.reply });
    store.openSettings();
    run(store);
    await store.lockNow();
    gate.answer(answer);
    await flush(5);
    assert.equal(value(store), before, cmd);
  }
});

test('locking: the work before the lock first, the open question answered no, lock_app, the page forgotten', async () => {
  for (const lockFails of [false, true]) {
    const { store } = await unlocked();
    const calls = backend({ lock_app: lockFails ? refuse('bridge gone') : null });
    Object.assign(projectStore, { selectedProjectId: 'a', searchQuery: 'al', activeTab: 'notes', showProjectForm: true, editingProject: alpha });
    const question = toastStore.confirm('Delete project "Alpha"?');
    let late;
    const unregister = onBeforeLock(async () => {
      await api.updateProjectNotes('a', 'last words');
      late = toastStore.confirm('Remove this link?');
    });
    await store.lockNow();
    unregister();
    const label = `lock_app failing: ${lockFails}`;
    assert.deepEqual(cmds(calls), ['update_project_notes', 'lock_app'], label);
    assert.equal(await question, false, label);
    assert.equal(await late, false, `${label}: a question asked while the work runs is answered no too`);
    assert.equal(toastStore.confirmVisible, false);
    assert.equal(store.screen, 'picker', label);
    assert.equal(profileStore.active, null);
    assert.deepEqual(
      [projectStore.projects, projectStore.selectedProjectId, projectStore.searchQuery, projectStore.activeTab, projectStore.showProjectForm, projectStore.editingProject],
      [[], null, '', 'sessions', false, null],
    );
  }
});

test('the work before a lock still counts for the open profile: a failed notes save is told', async () => {
  const { store } = await unlocked();
  fakeBackend({ update_project_notes: refuse('IO error: disk full') });
  const toasts = toastsSince();
  const unregister = onBeforeLock(() => projectStore.updateNotes('a', 'last words'));
  await store.lockNow();
  unregister();
  assert.deepEqual(toasts(), ['error: Failed to save notes: IO error: disk full']);
});

test('the overlays: settings, the tour from the settings, a profile switch; a lock leaves them as they were', async () => {
  const { store, calls } = await unlocked({ has_pin: false });
  store.openSettings();
  store.showGuide();
  assert.deepEqual([store.settingsOpen, store.guideOpen], [false, true]);
  store.closeGuide();
  assert.equal(store.guideOpen, false);

  store.openSettings();
  calls.length = 0;
  await store.switchProfile();
  assert.deepEqual(cmds(calls), ['lock_app']);
  assert.deepEqual([store.settingsOpen, store.screen], [false, 'picker']);

  backend();
  await store.afterUnlock();
  store.openSettings();
  store.guideOpen = true;
  await store.lockNow();
  assert.deepEqual([store.settingsOpen, store.guideOpen], [true, true]);
});

test('the first run routes again: a profile without PIN opens with the tour whatever get_show_intro says', async () => {
  const cases = [
    [{ ...work, has_pin: false }, 'unlocked', true],
    [work, 'picker', false],
  ];
  for (const [profile, screen, tour] of cases) {
    backend({ list_profiles: [], get_show_intro: false });
    const store = newStore();
    await store.start(pageInput());
    assert.equal(store.screen, 'first-run');
    backend({ list_profiles: [profile], unlock_profile: profile, get_active_profile: profile, get_show_intro: false });
    await store.afterFirstRun();
    assert.deepEqual([store.screen, store.guideOpen], [screen, tour], profile.name);
    store.stop();
  }
});

test('a lock stops the poll for good: the next unlock polls only once its own steps have started a poll', async (t) => {
  mockTime(t);
  const { store } = await unlocked({ get_lock_timeout: 1, get_idle_seconds: 0 });
  await advance(IDLE_TICK_MS);
  await store.lockNow();
  const list = held();
  const calls = backend({ list_projects: list.reply, get_lock_timeout: 1, get_idle_seconds: 100000 });
  const steps = store.afterUnlock();
  await advance(3 * IDLE_TICK_MS);
  assert.equal(count(calls, 'get_idle_seconds'), 0, 'no tick of the old poll in the next unlock');
  list.answer([alpha]);
  await steps;
  await advance(IDLE_TICK_MS);
  assert.deepEqual([count(calls, 'get_idle_seconds'), store.screen], [1, 'picker']);
});
