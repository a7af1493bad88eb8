import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { ProjectStore } from '../src/lib/projectStore.svelte.js';
import { ProjectDetailState } from '../src/lib/projectDetail.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';
import { FIRST_CHECK_MS, waitingTrackers } from '../src/lib/tracker.js';

const alpha = { id: 'a', name: 'Alpha', description: '', folder_path: '/srv/a', favorite: false };
const beta = { id: 'b', name: 'Beta', description: '', folder_path: '/srv/b', favorite: false };
const session = (id, label = '') => ({ id: `rec-${id}`, session_id: id, label, health: 'valid', last_resumed_at: '2024-01-01T00:00:00Z' });

const backend = (replies = {}) => fakeBackend(replies);

async function viewOn(projectId, replies = {}) {
  backend({ list_projects: [alpha, beta], ...replies });
  const store = new ProjectStore();
  await store.loadProjects();
  store.selectProject(projectId);
  return { store, view: new ProjectDetailState(store) };
}

// Answers the open question once it has been asked.
async function answer(yes) {
  await flush();
  assert.equal(toastStore.confirmVisible, true);
  toastStore.resolveConfirm(yes);
}

test('the selection follow-up reads the sessions again and hides the discovery panel; none empties', async () => {
  const { store, view } = await viewOn('a');
  const calls = backend({ check_all_sessions_health: [session('s1')], list_links: [{ id: 'l1', label: 'Repo' }] });
  Object.assign(view, { showDiscovered: true, discoveredSessions: [{ session_id: 'x' }], showManualAdd: true, manualSessionId: 'kept', launchPrompt: 'kept' });
  view.followSelection(store.selectedProject);
  assert.deepEqual([view.showDiscovered, view.discoveredSessions], [false, []]);
  await flush();
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
    ['check_all_sessions_health', { projectId: 'a' }],
    ['list_links', { projectId: 'a' }],
  ]);
  assert.deepEqual(view.trackedSessions.map((s) => s.session_id), ['s1']);
  assert.deepEqual(view.linksTab.links.map((l) => l.id), ['l1']);
  assert.deepEqual([view.showManualAdd, view.manualSessionId, view.launchPrompt], [true, 'kept', 'kept'], 'the rest stays');

  store.selectProject(null);
  view.followSelection(store.selectedProject);
  assert.deepEqual([view.trackedSessions, view.linksTab.links], [[], []]);
});

test('answers for a project that is no longer selected are dropped', async () => {
  const cases = [
    ['loadSessions', (view) => view.loadSessions('a'), 'check_all_sessions_health', [session('s1')], (view) => view.trackedSessions],
    ['refreshHealth', (view) => view.refreshHealth(), 'check_all_sessions_health', [session('s1')], (view) => view.trackedSessions],
    ['discoverUntracked', (view) => view.discoverUntracked(), 'discover_sessions', [{ session_id: 'd1' }], (view) => view.discoveredSessions],
    ['a failed loadSessions', (view) => view.loadSessions('a'), 'check_all_sessions_health', refuse('boom'), (view) => view.trackedSessions],
    ['loadLinks', (view) => view.linksTab.load('a'), 'list_links', [{ id: 'l1' }], (view) => view.linksTab.links],
  ];
  for (const [name, run, command, reply, list] of cases) {
    let release;
    const { store, view } = await viewOn('a', { [command]: () => new Promise((resolve) => (release = resolve)) });
    view.trackedSessions = [session('b-own')];
    const before = list(view);
    const running = run(view);
    await flush();
    store.selectProject('b');
    release(reply);
    await running;
    assert.deepEqual(list(view), before, name);
    assert.equal(view.showDiscovered, false, name);
  }
});

test('discover: the panel shows what was found; nothing found says so and shows no panel; a failure says why', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a', { discover_sessions: [{ session_id: 'd1', modified_at: '' }] });
  await view.discoverUntracked();
  assert.deepEqual([view.showDiscovered, view.discoveredSessions.length], [true, 1]);
  backend({ discover_sessions: [] });
  await view.discoverUntracked();
  assert.deepEqual([view.showDiscovered, view.discoveredSessions.length], [true, 0]);
  view.discoveredSessions = [{ session_id: 'd1' }];
  backend({ discover_sessions: refuse('Project not found: a') });
  await view.discoverUntracked();
  assert.deepEqual(view.discoveredSessions, [{ session_id: 'd1' }]);
  assert.deepEqual(said(), ['info: No untracked sessions found', 'error: Discovery failed: Project not found: a']);
});

test('import tracks the session with an empty label, takes it off the panel and reads the list again', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a');
  view.discoveredSessions = [{ session_id: 'd1' }, { session_id: 'd2' }];
  view.showDiscovered = true;
  let calls = backend({ check_all_sessions_health: [session('d1')] });
  await view.importSession('d1');
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
    ['add_session', { projectId: 'a', sessionId: 'd1', label: '' }],
    ['check_all_sessions_health', { projectId: 'a' }],
  ]);
  assert.deepEqual(view.discoveredSessions, [{ session_id: 'd2' }]);
  assert.deepEqual(view.trackedSessions.map((s) => s.session_id), ['d1']);
  calls = backend({ add_session: refuse('No profile is unlocked') });
  await view.importSession('d2');
  assert.deepEqual(view.discoveredSessions, [{ session_id: 'd2' }]);
  assert.deepEqual(said(), ['success: Session imported', 'error: Import failed: No profile is unlocked']);
});

test('manual add: both texts trimmed; success empties and closes the form, failure keeps it', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a');
  Object.assign(view, { showManualAdd: true, manualSessionId: '  not-a-uuid ', manualLabel: ' my label ' });
  let calls = backend({ add_session: refuse('IO error: disk full') });
  await view.addManualSession();
  assert.deepEqual([view.showManualAdd, view.manualSessionId, view.manualLabel], [true, '  not-a-uuid ', ' my label ']);
  calls = backend();
  await view.addManualSession();
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
    ['add_session', { projectId: 'a', sessionId: 'not-a-uuid', label: 'my label' }],
    ['check_all_sessions_health', { projectId: 'a' }],
  ]);
  assert.deepEqual([view.showManualAdd, view.manualSessionId, view.manualLabel], [false, '', '']);
  view.manualSessionId = '   ';
  calls = backend();
  await view.addManualSession();
  assert.equal(calls.length, 0, 'an id of blanks is never sent');
  assert.deepEqual(said(), ['error: Failed to add session: IO error: disk full', 'success: Session added']);
});

test('removing a session asks first; "no" calls nothing; a failure says "Failed: "', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a');
  let calls = backend();
  let removing = view.removeSession('rec-s1');
  await answer(false);
  await removing;
  assert.equal(calls.length, 0);
  assert.equal(toastStore.confirmMessage, 'Remove this session from tracking? (Claude Code data is not affected.)');
  removing = view.removeSession('rec-s1');
  await answer(true);
  await removing;
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [
    ['delete_session', { projectId: 'a', sessionId: 'rec-s1' }],
    ['check_all_sessions_health', { projectId: 'a' }],
  ]);
  calls = backend({ delete_session: refuse('Session not found: rec-s1') });
  removing = view.removeSession('rec-s1');
  await answer(true);
  await removing;
  assert.deepEqual(said(), ['error: Failed: Session not found: rec-s1']);
});

test('label editing saves the trimmed text once, Escape saves nothing, a failure keeps the old label', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a');
  view.trackedSessions = [session('s1', 'old')];
  let calls = backend();
  view.startLabelEdit(view.trackedSessions[0]);
  assert.deepEqual([view.editingSessionId, view.editingLabel], ['rec-s1', 'old']);
  view.editingLabel = '  new  ';
  await Promise.all([view.saveLabel('rec-s1'), view.saveLabel('rec-s1')]);
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['update_session_label', { projectId: 'a', sessionId: 'rec-s1', label: 'new' }]]);
  assert.equal(view.trackedSessions[0].label, 'new', 'the local copy, without a reload');

  view.startLabelEdit(view.trackedSessions[0]);
  view.cancelLabelEdit();
  await view.saveLabel('rec-s1');
  calls = backend({ update_session_label: refuse('Session not found: rec-s1') });
  view.startLabelEdit(view.trackedSessions[0]);
  view.editingLabel = 'other';
  await view.saveLabel('rec-s1');
  assert.equal(view.trackedSessions[0].label, 'new');
  assert.equal(calls.length, 1);
  assert.deepEqual(said(), ['error: Failed: Session not found: rec-s1']);
});

test('refresh is ignored while one runs and says "Health check failed: " when it fails', async (t) => {
  const said = toastsSince();
  let release;
  const { view } = await viewOn('a', { check_all_sessions_health: () => new Promise((resolve) => (release = resolve)) });
  const first = view.refreshHealth();
  await flush();
  assert.equal(view.checkingHealth, true);
  await view.refreshHealth();
  release([session('s1')]);
  await first;
  assert.equal(view.checkingHealth, false);
  assert.deepEqual(view.trackedSessions.map((s) => s.session_id), ['s1']);
  backend({ check_all_sessions_health: refuse('No profile is unlocked') });
  await view.refreshHealth();
  assert.deepEqual(view.trackedSessions.map((s) => s.session_id), ['s1']);
  assert.equal(view.checkingHealth, false);
  assert.deepEqual(said(), ['error: Health check failed: No profile is unlocked']);
});

test('deleting the project asks with its name, and deletes only on "yes"', async () => {
  const { view } = await viewOn('a');
  let calls = backend({ list_projects: [beta] });
  let deleting = view.confirmDeleteProject();
  await answer(false);
  await deleting;
  assert.equal(toastStore.confirmMessage, 'Delete "Alpha" from Morvathdeck? No files on disk will be affected.');
  assert.equal(calls.length, 0);
  deleting = view.confirmDeleteProject();
  await answer(true);
  await deleting;
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['delete_project', { id: 'a' }], ['list_projects', {}]]);
  assert.equal(view.project, null);
});

test('launching: a snapshot and the greeting for a new session, the record id alone to resume; the list read again', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const said = toastsSince();
  const reload = ['list_projects', {}];
  const cases = [
    { name: 'new, blank message', record: null, typed: '   ', calls: [['discover_sessions', { projectId: 'a' }], ['launch_session', { projectId: 'a', sessionId: null, initialPrompt: 'Hello Claude, its time to work on Alpha' }], reload], tracker: 1 },
    { name: 'new, typed message', record: null, typed: '  go on \n', calls: [['discover_sessions', { projectId: 'a' }], ['launch_session', { projectId: 'a', sessionId: null, initialPrompt: 'go on' }], reload], tracker: 1 },
    { name: 'resume', record: 'rec-s1', typed: 'ignored', calls: [['launch_session', { projectId: 'a', sessionId: 'rec-s1', initialPrompt: null }], reload], tracker: 0 },
  ];
  for (const { name, record, typed, calls: expected, tracker } of cases) {
    const { view, store } = await viewOn('a');
    const launched = { ...alpha, last_launched_at: '2025-03-01T10:00:00Z' };
    const calls = backend({ discover_sessions: [{ session_id: 'old' }], list_projects: [launched, beta] });
    view.launchPrompt = typed;
    const trackersBefore = waitingTrackers();
    await view.startLaunch(record);
    assert.deepEqual(calls.map((c) => [c.cmd, c.args]), expected, name);
    assert.equal(store.selectedProject.last_launched_at, '2025-03-01T10:00:00Z', `${name}: the stored launch time shows`);
    assert.equal(view.launchPrompt, typed, `${name}: the field keeps its text`);
    assert.equal(view.launching, false);
    assert.equal(waitingTrackers() - trackersBefore, tracker, `${name}: trackers started`);
  }
  assert.deepEqual(said(), ['success: Launched!', 'success: Launched!', 'success: Launched!']);
});

test('launching: one at a time; a failing snapshot or launch says "Launch failed: " and starts no tracker', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const said = toastsSince();
  let release;
  const { view, store } = await viewOn('a', { launch_session: () => new Promise((resolve) => (release = resolve)) });
  const calls = backend({ list_projects: [alpha, beta], launch_session: () => new Promise((resolve) => (release = resolve)) });
  const first = view.startLaunch('rec-s1');
  await flush();
  assert.equal(view.launching, true);
  await view.startLaunch(null);
  await view.startLaunch('rec-s2');
  store.selectProject('b');
  release(null);
  await first;
  assert.deepEqual(calls.filter((c) => c.cmd === 'launch_session').map((c) => c.args.sessionId), ['rec-s1']);
  assert.equal(view.launching, false);

  store.selectProject('a');
  const trackersBefore = waitingTrackers();
  for (const failing of ['discover_sessions', 'launch_session']) {
    const failed = backend({ discover_sessions: [], [failing]: refuse('Failed to launch terminal: No such file or directory (os error 2)') });
    await view.startLaunch(null);
    assert.equal(failed.at(-1).cmd, failing, 'nothing follows the failing call');
  }
  assert.equal(waitingTrackers(), trackersBefore);
  assert.deepEqual(said(), [
    'success: Launched!',
    'error: Launch failed: Failed to launch terminal: No such file or directory (os error 2)',
    'error: Launch failed: Failed to launch terminal: No such file or directory (os error 2)',
  ]);
});

test('loading the links: the answer in its order, or an empty list without a message when it fails', async (t) => {
  const said = toastsSince();
  const { view } = await viewOn('a', { list_links: [{ id: 'l2' }, { id: 'l1' }] });
  await view.linksTab.load('a');
  assert.deepEqual(view.linksTab.links.map((l) => l.id), ['l2', 'l1']);
  backend({ list_links: refuse('Project not found: a') });
  await view.linksTab.load('a');
  assert.deepEqual(view.linksTab.links, []);
  assert.deepEqual(said(), []);
});

test('launching belongs to the launching project: another is free and launches beside it; each answer, and the tracker, stay its own', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const said = toastsSince();
  const launches = { a: held(), b: held() };
  let discovered = [];
  const calls = backend({
    list_projects: [alpha, beta],
    discover_sessions: () => discovered,
    launch_session: ({ projectId }) => launches[projectId].reply(),
    add_session: ({ sessionId }) => ({ id: `rec-${sessionId}`, session_id: sessionId }),
  });
  const store = new ProjectStore();
  await store.loadProjects();
  store.selectProject('a');
  const view = new ProjectDetailState(store);
  const launched = (projectId) => calls.filter((c) => c.cmd === 'launch_session' && c.args.projectId === projectId).length;
  const shows = (projectId) => {
    store.selectProject(projectId);
    return view.launching;
  };

  const alphaLaunch = view.startLaunch(null);
  await flush(5);
  assert.equal(launched('a'), 1);
  assert.deepEqual([shows('a'), shows('b')], [true, false], 'another project shown meanwhile is free');

  const bravoLaunch = view.startLaunch(null);
  await flush(5);
  assert.equal(launched('b'), 1, 'and launches beside it');
  assert.deepEqual([shows('b'), shows('a')], [true, true]);
  await view.startLaunch(null);
  assert.equal(launched('a'), 1, 'a press while its own launch runs does nothing');
  assert.equal(new ProjectDetailState(store).launching, true, 'a view made afresh sees it too');

  store.selectProject('b');
  discovered = [{ session_id: 'new-in-a', modified_at: '' }];
  launches.a.answer(null);
  await alphaLaunch;
  assert.deepEqual([shows('b'), shows('a')], [true, false], "Alpha's answer ends Alpha's launch alone");
  store.selectProject('b');
  t.mock.timers.tick(FIRST_CHECK_MS);
  await flush(10);
  assert.deepEqual(calls.filter((c) => c.cmd === 'add_session').map((c) => c.args), [{ projectId: 'a', sessionId: 'new-in-a', label: '' }], 'the session is tracked for Alpha');

  launches.b.fail('Failed to launch terminal: No such file or directory (os error 2)');
  await bravoLaunch;
  assert.deepEqual([shows('a'), shows('b')], [false, false]);
  assert.deepEqual(said(), ['success: Launched!', 'success: New session tracked', 'error: Launch failed: Failed to launch terminal: No such file or directory (os error 2)']);
});
