// The project view's own state and operations: the selected project's tracked sessions, the
// discovery panel, the manual add form, label editing, the launch options' message and launching,
// and the Links tab's state, which it tells of every new selection. The view makes one when it is
// created and drops it when the workspace goes (at a lock). Every answer that would fill a list
// for a project that is no longer selected is dropped.
import { SvelteSet } from 'svelte/reactivity';
import { api } from './api.js';
import { projectStore } from './projectStore.svelte.js';
import { LinksTabState } from './linksTab.svelte.js';
import { attempt, copyText } from './feedback.js';
import { toast, toastStore } from './toast.svelte.js';
import { initialMessage } from './sessions.js';
import { startTracker } from './tracker.js';

// The ids of the projects whose launch has not answered yet. A launch belongs to its project, not
// to the view or to what is shown: another project is free to use, and to launch, meanwhile, and a
// view made afresh (after a lock) still sees a launch that has not answered.
export const launchingProjects = new SvelteSet();

export class ProjectDetailState {
  trackedSessions = $state([]);
  discoveredSessions = $state([]);
  showDiscovered = $state(false);
  showManualAdd = $state(false);
  manualSessionId = $state('');
  manualLabel = $state('');
  editingSessionId = $state(null);
  editingLabel = $state('');
  launchPrompt = $state('');
  checkingHealth = $state(false);

  constructor(store = projectStore, launches = launchingProjects) {
    this.store = store;
    this.launches = launches;
    this.linksTab = new LinksTabState(store);
  }

  get project() {
    return this.store.selectedProject;
  }

  // The shown project's launch is running: the overlay covers the view and New Session and Resume
  // wait.
  get launching() {
    const project = this.project;
    return project != null && this.launches.has(project.id);
  }

  #isShown(projectId) {
    return this.store.selectedProject?.id === projectId;
  }

  // Runs for every new value of the selected record: another project, none, or a reload.
  followSelection(project) {
    if (project) {
      this.loadSessions(project.id);
      this.showDiscovered = false;
      this.discoveredSessions = [];
    } else {
      this.trackedSessions = [];
    }
    this.linksTab.followSelection(project);
  }

  // A failure shows an empty list, without a message.
  async loadSessions(projectId) {
    let sessions;
    try {
      sessions = await api.checkAllSessionsHealth(projectId);
    } catch {
      sessions = [];
    }
    if (this.#isShown(projectId)) this.trackedSessions = sessions;
  }

  async refreshHealth() {
    const project = this.project;
    if (this.checkingHealth || !project) return;
    this.checkingHealth = true;
    const done = await attempt('Health check failed: ', () => api.checkAllSessionsHealth(project.id));
    if (done && this.#isShown(project.id)) this.trackedSessions = done.value;
    this.checkingHealth = false;
  }

  async discoverUntracked() {
    const project = this.project;
    if (!project) return;
    const done = await attempt('Discovery failed: ', () => api.discoverSessions(project.id));
    if (!done || !this.#isShown(project.id)) return;
    const found = done.value;
    this.discoveredSessions = found;
    this.showDiscovered = true;
    if (found.length === 0) toast('No untracked sessions found', 'info');
  }

  async importSession(sessionId) {
    const project = this.project;
    if (!project) return;
    if (!(await attempt('Import failed: ', () => api.addSession(project.id, sessionId, '')))) return;
    this.discoveredSessions = this.discoveredSessions.filter((s) => s.session_id !== sessionId);
    await this.loadSessions(project.id);
    toast('Session imported', 'success');
  }

  async addManualSession() {
    const project = this.project;
    const sessionId = this.manualSessionId.trim();
    if (!project || sessionId === '') return;
    if (!(await attempt('Failed to add session: ', () => api.addSession(project.id, sessionId, this.manualLabel.trim())))) return;
    this.manualSessionId = '';
    this.manualLabel = '';
    this.showManualAdd = false;
    await this.loadSessions(project.id);
    toast('Session added', 'success');
  }

  // Asks first; the project is the one shown when the question was asked.
  async removeSession(recordId) {
    const project = this.project;
    if (!project) return;
    if (!(await toastStore.confirm('Remove this session from tracking? (Claude Code data is not affected.)'))) return;
    if (await attempt('Failed: ', () => api.deleteSession(project.id, recordId))) await this.loadSessions(project.id);
  }

  startLabelEdit(session) {
    this.editingSessionId = session.id;
    this.editingLabel = session.label;
  }

  // Saves at most once per edit: Enter and then the loss of focus save once, Escape nothing.
  async saveLabel(recordId) {
    if (this.editingSessionId !== recordId) return;
    this.editingSessionId = null;
    const project = this.project;
    if (!project) return;
    const label = this.editingLabel.trim();
    if (!(await attempt('Failed: ', () => api.updateSessionLabel(project.id, recordId, label)))) return;
    if (!this.#isShown(project.id)) return;
    for (const session of this.trackedSessions) if (session.id === recordId) session.label = label;
  }

  cancelLabelEdit() {
    this.editingSessionId = null;
  }

  async confirmDeleteProject() {
    const project = this.project;
    if (!project) return;
    const question = `Delete "${project.name}" from Morvathdeck? No files on disk will be affected.`;
    if (await toastStore.confirm(question)) await this.store.deleteProject(project.id);
  }

  // A refused clipboard write shows nothing.
  async copySessionId(sessionId) {
    await copyText(() => navigator.clipboard, sessionId, 'Session ID copied');
  }

  editProject() {
    this.store.editingProject = this.project;
    this.store.showProjectForm = true;
  }

  // New Session (null) or Resume (a tracked record's own id), one launch at a time for each
  // project. Every step uses the project selected at the press, whatever is selected later; its
  // answer is told wherever the user is. A new session starts a tracker of its own. The launch
  // stores its times (the project's last launch, the session's last resume), so the list is read
  // again: the sidebar and, through the selection follow-up, the session cards show them.
  async startLaunch(recordId) {
    const project = this.project;
    if (!project || this.launches.has(project.id)) return;
    const { id, name } = project;
    this.launches.add(id);
    try {
      let snapshot = null;
      if (recordId === null) snapshot = new Set((await api.discoverSessions(id)).map((s) => s.session_id));
      const message = recordId === null ? initialMessage(this.launchPrompt, name) : null;
      await api.launchSession(id, recordId, message);
      toast('Launched!', 'success');
      if (snapshot) startTracker(id, snapshot);
      await this.store.loadProjects();
    } catch (error) {
      toast(`Launch failed: ${error}`, 'error');
    } finally {
      this.launches.delete(id);
    }
  }
}
