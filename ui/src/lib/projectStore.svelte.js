// The workspace's shared state: the unlocked profile's projects, the selection, the search text,
// the project view's tab and the project form. Every change of a project goes through an operation
// here, which calls the command and then reloads the list.
import { api } from './api.js';
import { toast } from './toast.svelte.js';

export class ProjectStore {
  projects = $state([]);
  selectedProjectId = $state(null);
  searchQuery = $state('');
  activeTab = $state('sessions');
  showProjectForm = $state(false);
  editingProject = $state(null);
  // Grows at every reset, so an answer asked for before a lock never fills the next profile's list.
  #generation = 0;

  async loadProjects() {
    const generation = this.#generation;
    try {
      const projects = await api.listProjects();
      if (generation === this.#generation) this.projects = projects;
    } catch (error) {
      if (generation === this.#generation) toast(`Failed to load projects: ${error}`, 'error');
    }
  }

  // Locking forgets everything of the profile that was open, so nothing of it shows or acts in the
  // next one.
  reset() {
    this.#generation += 1;
    this.projects = [];
    this.selectedProjectId = null;
    this.searchQuery = '';
    this.activeTab = 'sessions';
    this.showProjectForm = false;
    this.editingProject = null;
  }
}

export const projectStore = new ProjectStore();
