// The workspace's shared state: the unlocked profile's projects, the selection, the search text,
// the project view's tab and the project form. Every change of a project goes through an operation
// here, which calls the command and then reloads the list. The page never sorts projects: they
// stay in the order list_projects answers.
import { api } from './api.js';
import { toast } from './toast.svelte.js';
import { filterProjects } from './projects.js';
import { stillOpen } from './opening.js';

export class ProjectStore {
  // Raw: the list is only ever replaced whole, and a thousand deep proxies would cost the sidebar
  // more than drawing its rows.
  projects = $state.raw([]);
  selectedProjectId = $state(null);
  searchQuery = $state('');
  activeTab = $state('sessions');
  showProjectForm = $state(false);
  editingProject = $state(null);

  // A fresh record after every reload, even when nothing in it changed: the project view relies on
  // that to read the project's sessions again.
  selectedProject = $derived(this.projects.find((p) => p.id === this.selectedProjectId) ?? null);
  filteredProjects = $derived(filterProjects(this.projects, this.searchQuery));

  // An answer that comes after a lock acts on nothing (so for every operation below).
  async loadProjects() {
    const open = stillOpen();
    try {
      const projects = await api.listProjects();
      if (open()) this.projects = projects;
    } catch (error) {
      if (open()) toast(`Failed to load projects: ${error}`, 'error');
    }
  }

  selectProject(id) {
    this.selectedProjectId = id;
    this.activeTab = 'sessions';
  }

  // Calls the command; answers { ok, value } while the same profile is open, or null once it has
  // been locked meanwhile (then nothing more may happen). A failure is reported with `prefix`.
  async #run(prefix, call) {
    const open = stillOpen();
    try {
      const value = await call();
      return open() ? { ok: true, value } : null;
    } catch (error) {
      if (open()) toast(`${prefix}${error}`, 'error');
      return null;
    }
  }

  // Runs the command, then reloads the list; true when the command succeeded.
  async #change(prefix, call) {
    const done = await this.#run(prefix, call);
    if (!done) return false;
    await this.loadProjects();
    return true;
  }

  async createProject(name, folderPath, description, color) {
    const open = stillOpen();
    const done = await this.#run('Failed to create project: ', () => api.createProject(name, folderPath, description, color));
    if (!done) return;
    await this.loadProjects();
    if (!open()) return;
    this.selectedProjectId = done.value.id;
    this.showProjectForm = false;
    toast(`Project "${name}" created`, 'success');
  }

  async updateProject(id, name, folderPath, description, color) {
    const open = stillOpen();
    if (!(await this.#change('Failed to update project: ', () => api.updateProject(id, name, folderPath, description, color)))) return;
    if (!open()) return;
    this.showProjectForm = false;
    this.editingProject = null;
    toast('Project updated', 'success');
  }

  async deleteProject(id) {
    const open = stillOpen();
    const done = await this.#run('Failed to delete project: ', () => api.deleteProject(id));
    if (!done) return;
    if (this.selectedProjectId === id) this.selectedProjectId = null;
    await this.loadProjects();
    if (open()) toast('Project deleted', 'success');
  }

  async toggleSkipPermissions(id) {
    await this.#change('Failed: ', () => api.toggleSkipPermissions(id));
  }

  async setModel(id, model) {
    await this.#change('Failed: ', () => api.setProjectModel(id, model));
  }

  async setMaxTurns(id, maxTurns) {
    await this.#change('Failed: ', () => api.setProjectMaxTurns(id, maxTurns));
  }

  async toggleFavorite(id) {
    await this.#change('Failed to toggle favorite: ', () => api.toggleFavorite(id));
  }

  // Only the local copy's notes change: no reload, so the order and the selected record stay. Nothing
  // is drawn from a project's notes, so the list is not replaced for it.
  async updateNotes(id, notes) {
    const done = await this.#run('Failed to save notes: ', () => api.updateProjectNotes(id, notes));
    if (!done) return;
    const project = this.projects.find((p) => p.id === id);
    if (project) project.notes = notes;
  }

  // Locking forgets everything of the profile that was open, so nothing of it shows in the next one.
  reset() {
    this.projects = [];
    this.selectedProjectId = null;
    this.searchQuery = '';
    this.activeTab = 'sessions';
    this.showProjectForm = false;
    this.editingProject = null;
  }
}

export const projectStore = new ProjectStore();
