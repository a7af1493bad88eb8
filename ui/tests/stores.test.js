import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend } from './support/bridge.js';
import { ProjectStore } from '../src/lib/projectStore.svelte.js';
import { ProfileStore } from '../src/lib/profileStore.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';

const work = { id: 'p1', name: 'Work', favorite: false };

test('reset forgets the locked profile: projects, selection, search, tab and an open form', async () => {
  fakeBackend(({ cmd }) => (cmd === 'list_projects' ? [work] : null));
  const store = new ProjectStore();
  await store.loadProjects();
  Object.assign(store, { selectedProjectId: 'p1', searchQuery: 'wo', activeTab: 'links', showProjectForm: true, editingProject: work });
  store.reset();
  assert.deepEqual(
    [store.projects, store.selectedProjectId, store.searchQuery, store.activeTab, store.showProjectForm, store.editingProject],
    [[], null, '', 'sessions', false, null],
  );
});

test('a list asked for before a reset never fills the store after it', async () => {
  let answer;
  fakeBackend(() => new Promise((resolve) => (answer = resolve)));
  const store = new ProjectStore();
  const loading = store.loadProjects();
  await new Promise((resolve) => setImmediate(resolve));
  store.reset();
  answer([work]);
  await loading;
  assert.deepEqual(store.projects, []);
});

test('a failed load keeps the list and says why', async () => {
  fakeBackend(({ cmd }) => (cmd === 'list_projects' ? [work] : null));
  const store = new ProjectStore();
  await store.loadProjects();
  fakeBackend(() => {
    throw 'IO error: disk full';
  });
  await store.loadProjects();
  assert.deepEqual(store.projects, [work]);
  assert.equal(toastStore.toasts.at(-1).message, 'Failed to load projects: IO error: disk full');
  assert.equal(toastStore.toasts.at(-1).type, 'error');
});

test('the profile store keeps the backend order and the unlocked profile', async () => {
  const profiles = [{ id: 'b', name: 'Zeta' }, { id: 'a', name: 'Alpha' }];
  const calls = fakeBackend(({ cmd }) => (cmd === 'list_profiles' ? profiles : profiles[1]));
  const store = new ProfileStore();
  await store.refreshList();
  await store.refreshActive();
  assert.deepEqual(store.profiles, profiles);
  assert.deepEqual(store.active, profiles[1]);
  assert.deepEqual(calls.map((c) => c.cmd), ['list_profiles', 'get_active_profile']);
  store.setActive(null);
  assert.equal(store.active, null);
  assert.equal(store.initials('Client X'), 'CX');
  fakeBackend(() => {
    throw 'boom';
  });
  await assert.rejects(store.refreshList(), (error) => error === 'boom');
});
