import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend } from './support/bridge.js';
import { api } from '../src/lib/api.js';
import { onBeforeLock } from '../src/lib/beforeLock.js';
import { lockProfile } from '../src/lib/lock.js';
import { profileStore } from '../src/lib/profileStore.svelte.js';
import { projectStore } from '../src/lib/projectStore.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';

const work = { id: 'p1', name: 'Work' };

function openWorkspace() {
  profileStore.setActive({ id: 'w', name: 'Work', has_pin: true });
  Object.assign(projectStore, {
    projects: [work],
    selectedProjectId: 'p1',
    searchQuery: 'wo',
    activeTab: 'notes',
    showProjectForm: true,
    editingProject: work,
  });
}

for (const lockFails of [false, true]) {
  test(`locking${lockFails ? ' (lock_app failing)' : ''}: own work first, the question answered no, the page forgotten`, async () => {
    const calls = fakeBackend(({ cmd }) => {
      if (cmd === 'lock_app' && lockFails) throw 'bridge gone';
      return null;
    });
    openWorkspace();
    const question = toastStore.confirm('Delete project "Work"?');
    const unregister = onBeforeLock(() => api.updateProjectNotes('p1', 'last words'));

    await lockProfile();
    unregister();

    assert.deepEqual(calls.map((c) => c.cmd), ['update_project_notes', 'lock_app']);
    assert.equal(await question, false);
    assert.equal(toastStore.confirmVisible, false);
    assert.equal(profileStore.active, null);
    assert.deepEqual(
      [projectStore.projects, projectStore.selectedProjectId, projectStore.searchQuery, projectStore.activeTab, projectStore.showProjectForm, projectStore.editingProject],
      [[], null, '', 'sessions', false, null],
    );
  });
}

test('a question asked while the before-lock work runs is answered no as well', async () => {
  fakeBackend(() => null);
  openWorkspace();
  let late;
  const unregister = onBeforeLock(async () => {
    late = toastStore.confirm('Remove this link?');
  });
  await lockProfile();
  unregister();
  assert.equal(await late, false);
  assert.equal(toastStore.confirmVisible, false);
});
