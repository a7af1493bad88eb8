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

test('the profile calls of the screens: open, create, rename or recolour then the list and the unlocked profile again', async () => {
  const work = { id: 'w', name: 'Work', color: '#3B82F6' };
  const cases = [
    // operation, commands with their arguments, answer
    [(s) => s.unlock('w', '1234'), [['unlock_profile', { profileId: 'w', pin: '1234' }]], work],
    [(s) => s.create('Work', null, '#3B82F6'), [['create_profile', { name: 'Work', pin: null, color: '#3B82F6' }]], work],
    [(s) => s.rename('w', 'Job'), [['rename_profile', { id: 'w', newName: 'Job' }], ['list_profiles', {}], ['get_active_profile', {}]], undefined],
    [(s) => s.setColor('w', '#10B981'), [['set_profile_color', { id: 'w', color: '#10B981' }], ['list_profiles', {}], ['get_active_profile', {}]], undefined],
  ];
  for (const [run, commands, answer] of cases) {
    const calls = fakeBackend({ unlock_profile: work, create_profile: work, list_profiles: [work], get_active_profile: work });
    const store = new ProfileStore();
    assert.deepEqual(await run(store), answer, commands[0][0]);
    assert.deepEqual(calls.map((c) => [c.cmd, c.args]), commands);
    if (commands[0][0] !== 'create_profile') assert.deepEqual(store.active, work, commands[0][0]);

    // A failure reaches the caller, and nothing is read again after it.
    const failing = fakeBackend({ [commands[0][0]]: refuse('A profile with that name already exists') });
    await assert.rejects(run(new ProfileStore()), (error) => error === 'A profile with that name already exists');
    assert.equal(failing.length, 1, commands[0][0]);
  }
});

test('the profile colours are read once for every screen, and again only after a failure', async () => {
  const palette = ['#3B82F6', '#10B981'];
  const answer = held();
  let calls = fakeBackend({ get_profile_color_palette: answer.reply });
  const store = new ProfileStore();
  const first = store.loadPalette();
  const second = store.loadPalette();
  answer.answer(palette);
  assert.deepEqual([await first, await second], [palette, palette]);
  assert.deepEqual(await store.loadPalette(), palette);
  assert.equal(calls.length, 1, 'the lock screen, the first run and the settings share one read');
  assert.deepEqual(store.palette, palette);

  const again = new ProfileStore();
  calls = fakeBackend({ get_profile_color_palette: refuse('boom') });
  await assert.rejects(again.loadPalette(), (error) => error === 'boom');
  assert.deepEqual(again.palette, []);
  calls = fakeBackend({ get_profile_color_palette: palette });
  assert.deepEqual(await again.loadPalette(), palette);
  assert.equal(calls.length, 1);
});
