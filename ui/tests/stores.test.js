import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend, held, refuse } from './support/bridge.js';
import { flush } from './support/flush.js';
import { toastsSince } from './support/toasts.js';
import { endOpening } from '../src/lib/opening.js';
import { ProjectStore } from '../src/lib/projectStore.svelte.js';
import { ProfileStore } from '../src/lib/profileStore.svelte.js';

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

test('a list asked for before a lock never fills the store after it, nor tells of its failure', async () => {
  for (const settle of [(list) => list.answer([work]), (list) => list.fail('No profile is unlocked')]) {
    const list = held();
    fakeBackend({ list_projects: list.reply });
    const store = new ProjectStore();
    const toasts = toastsSince();
    const loading = store.loadProjects();
    await flush();
    endOpening();
    store.reset();
    settle(list);
    await loading;
    assert.deepEqual(store.projects, []);
    assert.deepEqual(toasts(), []);
  }
});

test('a failed load keeps the list and says why', async () => {
  fakeBackend(({ cmd }) => (cmd === 'list_projects' ? [work] : null));
  const store = new ProjectStore();
  await store.loadProjects();
  fakeBackend(() => refuse('IO error: disk full'));
  const toasts = toastsSince();
  await store.loadProjects();
  assert.deepEqual(store.projects, [work]);
  assert.deepEqual(toasts(), ['error: Failed to load projects: IO error: disk full']);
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
  fakeBackend(() => refuse('boom'));
  await assert.rejects(store.refreshList(), (error) => error === 'boom');
});
