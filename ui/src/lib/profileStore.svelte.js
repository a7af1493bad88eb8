// The profiles for the whole page: the list as the backend last answered it (most recently used
// first, never sorted here) and the unlocked profile.
import { api } from './api.js';
import { initials } from './initials.js';

export class ProfileStore {
  profiles = $state([]);
  active = $state(null);

  // A failure reaches the caller.
  async refreshList() {
    this.profiles = await api.listProfiles();
  }

  async refreshActive() {
    this.active = await api.getActiveProfile();
  }

  setActive(profile) {
    this.active = profile ?? null;
  }

  initials(name) {
    return initials(name);
  }
}

export const profileStore = new ProfileStore();
