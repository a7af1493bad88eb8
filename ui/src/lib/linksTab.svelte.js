// The Links tab's own state and operations: the selected project's links, the add form with its
// required marks, the one card in edit mode, the revealed passwords, and what the card buttons do.
// It belongs to the project view, not to a project: the form, the edit and the revealed passwords
// stay when another project is selected; the list follows the selection.
import { SvelteSet } from 'svelte/reactivity';
import { api, services } from './api.js';
import { attempt, copyText } from './feedback.js';
import { toast, toastStore } from './toast.svelte.js';
import { emptyLinkFields, missingLinkFields, trimmedLinkFields, withWebScheme } from './links.js';

export class LinksTabState {
  links = $state([]);
  showAddLink = $state(false);
  newLink = $state(emptyLinkFields());
  newLinkErrors = $state({ label: false, url: false });
  editingLinkId = $state(null);
  editLink = $state(emptyLinkFields());
  revealedPasswords = new SvelteSet();

  // `store` holds the selection.
  constructor(store, { clipboard = () => navigator.clipboard } = {}) {
    this.store = store;
    this.clipboard = clipboard;
  }

  get project() {
    return this.store.selectedProject;
  }

  // Every new value of the selected record: its links are read again; none empties the list.
  followSelection(project) {
    if (project) this.load(project.id);
    else this.links = [];
  }

  // list_links into the list; a failure empties it without a message. An answer for a project that
  // is no longer selected is dropped.
  async load(projectId) {
    let links;
    try {
      links = await api.listLinks(projectId);
    } catch {
      links = [];
    }
    if (this.project?.id === projectId) this.links = links;
  }

  // "Add Link": closes an open form, else opens it with no marks.
  toggleAddForm() {
    if (this.showAddLink) {
      this.cancelNewLink();
      return;
    }
    this.newLinkErrors = { label: false, url: false };
    this.showAddLink = true;
  }

  cancelNewLink() {
    this.showAddLink = false;
    this.newLink = emptyLinkFields();
    this.newLinkErrors = { label: false, url: false };
  }

  // Typing in a required field clears its own mark only.
  typed(field) {
    if (field === 'label' || field === 'url') this.newLinkErrors[field] = false;
  }

  async submitNewLink() {
    const project = this.project;
    if (!project) return;
    const missing = missingLinkFields(this.newLink);
    if (missing.label || missing.url) {
      this.newLinkErrors = missing;
      return;
    }
    this.newLinkErrors = { label: false, url: false };
    const f = trimmedLinkFields(this.newLink);
    if (!(await attempt('Failed: ', () => api.addLink(project.id, f.label, f.url, f.username, f.password, f.other)))) return;
    this.newLink = emptyLinkFields();
    this.showAddLink = false;
    await this.load(project.id);
    toast('Link added', 'success');
  }

  // Another link's edit replaces this one, dropping its unsaved texts.
  startLinkEdit(link) {
    this.editingLinkId = link.id;
    this.editLink = {
      label: link.label ?? '',
      url: link.url ?? '',
      username: link.username ?? '',
      password: link.password ?? '',
      other: link.other ?? '',
    };
  }

  cancelLinkEdit() {
    this.editingLinkId = null;
  }

  // Sends at most once per edit; the card shows its old values until the list is read again.
  // An emptied label or address is saved empty.
  async saveLinkEdit(linkId) {
    const project = this.project;
    if (!project || this.editingLinkId !== linkId) return;
    this.editingLinkId = null;
    const f = trimmedLinkFields(this.editLink);
    await this.#change(project, () => api.updateLink(project.id, linkId, f.label, f.url, f.username, f.password, f.other));
  }

  // Asks first; the project is the one shown when the question was asked.
  async removeLink(linkId) {
    const project = this.project;
    if (!project) return;
    if (!(await toastStore.confirm('Remove this link?'))) return;
    await this.#change(project, () => api.deleteLink(project.id, linkId));
  }

  async flipLinkFavorite(linkId) {
    const project = this.project;
    if (!project) return;
    await this.#change(project, () => api.toggleLinkFavorite(project.id, linkId));
  }

  // Sends a change of the project's links, then reads them again; a failure says "Failed: ".
  async #change(project, call) {
    if (await attempt('Failed: ', call)) await this.load(project.id);
  }

  toggleReveal(linkId) {
    if (this.revealedPasswords.has(linkId)) this.revealedPasswords.delete(linkId);
    else this.revealedPasswords.add(linkId);
  }

  // The toast comes once the clipboard has taken the text; a refused write shows nothing.
  async copy(text, message) {
    await copyText(this.clipboard, text, message);
  }

  async openLink(link) {
    await attempt('Could not open: ', () => services.openUrl(withWebScheme(link.url)));
  }
}
