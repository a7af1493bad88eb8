import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBackend, refuse } from './support/bridge.js';
import { toastsSince } from './support/toasts.js';
import { LinksTabState } from '../src/lib/linksTab.svelte.js';
import { toastStore } from '../src/lib/toast.svelte.js';

const project = { id: 'p1', name: 'Alpha' };
const link = { id: 'l1', label: 'Repo', url: 'example.org', username: 'me', password: 'secret', other: '' };

// A tab over a fake store, its reload recorded; `fail` names the command that fails with "boom".
// Answers the tab, the commands sent, and the log of loads and toasts in their order.
function setup({ fail = null, selected = project, clipboard } = {}) {
  const log = [];
  const calls = fakeBackend(({ cmd }) => {
    if (cmd === fail) return refuse('boom');
    return cmd === 'add_link' ? { ...link, id: 'l2' } : cmd === 'toggle_link_favorite' ? true : null;
  });
  const store = { selectedProject: selected };
  const tab = new LinksTabState(store, clipboard ? { clipboard: () => clipboard } : {});
  tab.load = async (projectId) => {
    log.push(`load ${projectId}`);
  };
  const toasts = toastsSince();
  return { tab, calls, log, toasts };
}

const commands = (calls) => calls.map(({ cmd, args }) => [cmd, args]);

test('"Add" with blank required fields marks them and sends nothing; typing clears only its own mark', async () => {
  const { tab, calls, toasts } = setup();
  tab.toggleAddForm();
  tab.newLink.label = '   ';
  await tab.submitNewLink();
  assert.deepEqual(tab.newLinkErrors, { label: true, url: true });
  assert.deepEqual(calls, []);
  assert.deepEqual(toasts(), []);
  tab.typed('url');
  assert.deepEqual(tab.newLinkErrors, { label: true, url: false });
  tab.typed('username');
  assert.deepEqual(tab.newLinkErrors, { label: true, url: false });
  // Closing and opening again starts with no marks and empty fields.
  tab.toggleAddForm();
  assert.equal(tab.showAddLink, false);
  tab.toggleAddForm();
  assert.deepEqual(tab.newLinkErrors, { label: false, url: false });
  assert.equal(tab.newLink.label, '');
});

test('"Add" sends every text trimmed, empties and closes the form, reloads, then says "Link added"', async () => {
  const { tab, calls, log, toasts } = setup();
  tab.toggleAddForm();
  Object.assign(tab.newLink, { label: ' Repo ', url: ' example.org ', username: '  me ', password: ' pw ', other: ' 2FA ' });
  await tab.submitNewLink();
  assert.deepEqual(commands(calls), [
    ['add_link', { projectId: 'p1', label: 'Repo', url: 'example.org', username: 'me', password: 'pw', other: '2FA' }],
  ]);
  assert.deepEqual(log, ['load p1']);
  assert.deepEqual(toasts(), ['success: Link added']);
  assert.equal(tab.showAddLink, false);
  assert.deepEqual({ ...tab.newLink }, { label: '', url: '', username: '', password: '', other: '' });
});

// Each operation with its command failing: the toast, and that nothing is reloaded.
test('a failing command says "Failed: " and the error, reloads nothing, and keeps the add form', async () => {
  const cases = [
    ['add_link', async (tab) => {
      tab.toggleAddForm();
      Object.assign(tab.newLink, { label: 'Repo', url: 'x' });
      await tab.submitNewLink();
      assert.equal(tab.showAddLink, true);
      assert.equal(tab.newLink.label, 'Repo');
    }],
    ['update_link', async (tab) => {
      tab.startLinkEdit(link);
      await tab.saveLinkEdit('l1');
      assert.equal(tab.editingLinkId, null);
    }],
    ['delete_link', async (tab) => {
      const asked = tab.removeLink('l1');
      toastStore.resolveConfirm(true);
      await asked;
    }],
    ['toggle_link_favorite', (tab) => tab.flipLinkFavorite('l1')],
  ];
  for (const [cmd, run] of cases) {
    const { tab, log, toasts } = setup({ fail: cmd });
    await run(tab);
    assert.deepEqual(toasts(), ['error: Failed: boom'], cmd);
    assert.deepEqual(log, [], cmd);
  }
});

test('an edit is saved once, trimmed, with an emptied label; Escape and Cancel save nothing', async () => {
  const { tab, calls, log, toasts } = setup();
  tab.startLinkEdit({ id: 'l1', label: 'Repo', url: 'u' });
  assert.deepEqual({ ...tab.editLink }, { label: 'Repo', url: 'u', username: '', password: '', other: '' });
  tab.editLink.label = '   ';
  tab.editLink.other = ' note ';
  const first = tab.saveLinkEdit('l1');
  const second = tab.saveLinkEdit('l1');
  await Promise.all([first, second]);
  assert.deepEqual(commands(calls), [
    ['update_link', { projectId: 'p1', linkId: 'l1', label: '', url: 'u', username: '', password: '', other: 'note' }],
  ]);
  assert.deepEqual(log, ['load p1']);
  assert.deepEqual(toasts(), []);

  tab.startLinkEdit(link);
  tab.startLinkEdit({ ...link, id: 'l9', label: 'Other' });
  assert.equal(tab.editingLinkId, 'l9');
  assert.equal(tab.editLink.label, 'Other');
  tab.cancelLinkEdit();
  await tab.saveLinkEdit('l9');
  assert.equal(calls.length, 1);
});

test('removing asks first: "no" sends nothing, "yes" deletes and reloads without a toast', async () => {
  const { tab, calls, log, toasts } = setup();
  let asked = tab.removeLink('l1');
  assert.equal(toastStore.confirmMessage, 'Remove this link?');
  toastStore.resolveConfirm(false);
  await asked;
  assert.deepEqual(calls, []);
  asked = tab.removeLink('l1');
  toastStore.resolveConfirm(true);
  await asked;
  assert.deepEqual(commands(calls), [['delete_link', { projectId: 'p1', linkId: 'l1' }]]);
  assert.deepEqual(log, ['load p1']);
  assert.deepEqual(toasts(), []);
});

test('with no project selected nothing is sent', async () => {
  const { tab, calls } = setup({ selected: null });
  Object.assign(tab.newLink, { label: 'a', url: 'b' });
  await tab.submitNewLink();
  tab.startLinkEdit(link);
  await tab.saveLinkEdit('l1');
  await tab.removeLink('l1');
  await tab.flipLinkFavorite('l1');
  assert.deepEqual(calls, []);
  assert.equal(toastStore.confirmVisible, false);
});

test('copying toasts once the clipboard took the text; a refused write shows nothing', async () => {
  const taken = [];
  const ok = setup({ clipboard: { writeText: async (text) => taken.push(text) } });
  await ok.tab.copy('secret', 'Password copied');
  assert.deepEqual(taken, ['secret']);
  assert.deepEqual(ok.toasts(), ['info: Password copied']);
  const refused = setup({ clipboard: { writeText: async () => { throw new Error('NotAllowedError'); } } });
  await refused.tab.copy('secret', 'Password copied');
  assert.deepEqual(refused.toasts(), []);
});

test('"Open link" hands the address with its web scheme to the URL opener; a refusal says "Could not open: "', async () => {
  const { tab, calls, toasts } = setup({ fail: 'plugin:opener|open_url' });
  await tab.openLink({ url: 'example.org/repo' });
  assert.deepEqual(commands(calls), [['plugin:opener|open_url', { url: 'https://example.org/repo' }]]);
  assert.deepEqual(toasts(), ['error: Could not open: boom']);
  const good = setup();
  await good.tab.openLink({ url: 'HTTPS://Example.org' });
  assert.deepEqual(commands(good.calls), [['plugin:opener|open_url', { url: 'HTTPS://Example.org' }]]);
  assert.deepEqual(good.toasts(), []);
});

test('a revealed password stays revealed until its button is pressed again', () => {
  const { tab } = setup();
  tab.toggleReveal('l1');
  tab.toggleReveal('l2');
  tab.toggleReveal('l1');
  assert.deepEqual([...tab.revealedPasswords], ['l2']);
});
