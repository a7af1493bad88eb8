import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { endOpening } from '../src/lib/opening.js';
import { ProjectStore } from '../src/lib/projectStore.svelte.js';

const alpha = { id: 'a', name: 'Alpha', description: 'api', folder_path: '/srv/alpha', favorite: false, notes: 'old' };
const beta = { id: 'b', name: 'Beta', description: '', folder_path: '/srv/beta', favorite: true, notes: '' };

// A backend holding two projects; `fail` names the one command that fails, with the text "boom".
function backend(fail = null) {
  return fakeBackend(({ cmd, args }) => {
    if (cmd === fail) return refuse('boom');
    if (cmd === 'list_projects') return [beta, alpha];
    if (cmd === 'create_project') return { ...alpha, id: 'new', name: args.name };
    if (cmd === 'update_project') return alpha;
    if (cmd.startsWith('toggle_')) return true;
    return null;
  });
}

async function loadedStore() {
  backend();
  const store = new ProjectStore();
  await store.loadProjects();
  store.selectedProjectId = 'a';
  store.activeTab = 'notes';
  store.showProjectForm = true;
  store.editingProject = alpha;
  return store;
}

// Each operation: its call, the commands it sends with their arguments, the toast and what the
// store holds afterwards, on success and when its command fails.
const operations = [
  {
    name: 'createProject',
    run: (s) => s.createProject('Gamma', '/srv/gamma', 'd', '#EF4444'),
    calls: [['create_project', { name: 'Gamma', folderPath: '/srv/gamma', description: 'd', color: '#EF4444' }], ['list_projects', {}]],
    toast: 'success: Project "Gamma" created',
    after: { selectedProjectId: 'new', showProjectForm: false, activeTab: 'notes' },
    failure: 'error: Failed to create project: boom',
  },
  {
    name: 'updateProject',
    run: (s) => s.updateProject('a', 'Alpha 2', '/srv/a', '', null),
    calls: [['update_project', { id: 'a', name: 'Alpha 2', folderPath: '/srv/a', description: '', color: null }], ['list_projects', {}]],
    toast: 'success: Project updated',
    after: { showProjectForm: false, editingProject: null },
    failure: 'error: Failed to update project: boom',
  },
  {
    name: 'deleteProject (selected)',
    run: (s) => s.deleteProject('a'),
    calls: [['delete_project', { id: 'a' }], ['list_projects', {}]],
    toast: 'success: Project deleted',
    after: { selectedProjectId: null },
    failure: 'error: Failed to delete project: boom',
  },
  {
    name: 'deleteProject (another)',
    run: (s) => s.deleteProject('b'),
    calls: [['delete_project', { id: 'b' }], ['list_projects', {}]],
    toast: 'success: Project deleted',
    after: { selectedProjectId: 'a' },
    failure: 'error: Failed to delete project: boom',
  },
  {
    name: 'toggleSkipPermissions',
    run: (s) => s.toggleSkipPermissions('a'),
    calls: [['toggle_skip_permissions', { id: 'a' }], ['list_projects', {}]],
    failure: 'error: Failed: boom',
  },
  {
    name: 'setModel',
    run: (s) => s.setModel('a', null),
    calls: [['set_project_model', { id: 'a', model: null }], ['list_projects', {}]],
    failure: 'error: Failed: boom',
  },
  {
    name: 'setMaxTurns',
    run: (s) => s.setMaxTurns('a', 80),
    calls: [['set_project_max_turns', { id: 'a', maxTurns: 80 }], ['list_projects', {}]],
    failure: 'error: Failed: boom',
  },
  {
    name: 'toggleFavorite',
    run: (s) => s.toggleFavorite('a'),
    calls: [['toggle_favorite', { id: 'a' }], ['list_projects', {}]],
    failure: 'error: Failed to toggle favorite: boom',
  },
  {
    name: 'updateNotes',
    run: (s) => s.updateNotes('a', 'new text'),
    calls: [['update_project_notes', { id: 'a', notes: 'new text' }]],
    failure: 'error: Failed to save notes: boom',
  },
];

test('each operation sends its command, then reloads, and reports as it should', async () => {
  for (const op of operations) {
    const store = await loadedStore();
    const before = { selectedProjectId: store.selectedProjectId, showProjectForm: true, editingProject: alpha, activeTab: 'notes' };
    const toasts = toastsSince();
    const calls = backend();
    await op.run(store);
    assert.deepEqual(calls.map((c) => [c.cmd, c.args]), op.calls, op.name);
    assert.deepEqual(toasts(), op.toast ? [op.toast] : [], op.name);
    for (const [key, value] of Object.entries({ ...before, ...op.after })) assert.deepEqual(store[key], value, `${op.name}: ${key}`);
  }
});

test('a failing command says so with its prefix, reloads nothing and leaves the store as it was', async () => {
  for (const op of operations) {
    const store = await loadedStore();
    const projects = store.projects;
    const [command] = op.calls[0];
    const calls = backend(command);
    const toasts = toastsSince();
    await op.run(store);
    assert.deepEqual(calls.map((c) => c.cmd), [command], op.name);
    assert.deepEqual(toasts(), [op.failure], op.name);
    assert.equal(store.projects, projects);
    assert.deepEqual(
      [store.selectedProjectId, store.showProjectForm, store.editingProject, store.activeTab],
      ['a', true, alpha, 'notes'],
      op.name,
    );
    assert.equal(store.projects.find((p) => p.id === 'a').notes, 'old');
  }
});

test('a failing reload after create still selects the new id, closes the form and says both', async () => {
  const store = await loadedStore();
  backend('list_projects');
  const toasts = toastsSince();
  await store.createProject('Gamma', '/srv/gamma', '', null);
  assert.deepEqual(toasts(), ['error: Failed to load projects: boom', 'success: Project "Gamma" created']);
  assert.equal(store.selectedProjectId, 'new');
  assert.equal(store.selectedProject, null, 'not in the list: nothing is shown');
  assert.equal(store.showProjectForm, false);
});

test('selecting starts on Sessions; the selected and filtered projects follow the list', async () => {
  const store = await loadedStore();
  store.selectProject('a');
  assert.equal(store.activeTab, 'sessions');
  assert.equal(store.selectedProject.name, 'Alpha');
  const first = store.selectedProject;
  await store.loadProjects();
  assert.notEqual(store.selectedProject, first, 'every reload gives a fresh record');
  store.searchQuery = 'BETA';
  assert.deepEqual(store.filteredProjects.map((p) => p.id), ['b']);
  assert.equal(store.selectedProject.id, 'a', 'a selection hidden by the search stays');
  store.searchQuery = '  ';
  assert.deepEqual(store.filteredProjects.map((p) => p.id), ['b', 'a'], 'the backend order, never sorted');
  store.selectProject('gone');
  assert.equal(store.selectedProject, null);
});

test('a notes save patches the local copy only: same record, same order, no follow-up', async () => {
  const store = await loadedStore();
  const record = store.selectedProject;
  backend();
  await store.updateNotes('a', 'written');
  assert.equal(store.selectedProject, record);
  assert.equal(store.selectedProject.notes, 'written');
  assert.deepEqual(store.projects.map((p) => p.id), ['b', 'a']);
  await store.updateNotes('missing', 'x');
});

test('an operation answered after a lock does nothing in the next profile', async () => {
  const store = await loadedStore();
  const created = held();
  fakeBackend({ create_project: created.reply, list_projects: [alpha] });
  const toasts = toastsSince();
  const creating = store.createProject('Gamma', '/srv/gamma', '', null);
  await flush();
  endOpening();
  store.reset();
  created.answer({ ...alpha, id: 'new' });
  await creating;
  assert.deepEqual([store.projects, store.selectedProjectId, store.showProjectForm], [[], null, false]);
  assert.deepEqual(toasts(), []);
});
