// The profiles for the whole page: the list as the backend last answered it (most recently used
// first, never sorted here), the unlocked profile, and the colours a profile may take. The profile
// calls of the screens (first run, lock screen, name prompt, settings) are made here.
import { api } from './api.js';
import { initials } from './initials.js';

export class ProfileStore {
  profiles = $state([]);
  active = $state(null);
  // The profile colours, in the backend's order; empty until they have been read once.
  palette = $state([]);
  #paletteRead = null;

  // A failure reaches the caller, here and in every operation below.
  async refreshList() {
    this.profiles = await api.listProfiles();
  }

  async refreshActive() {
    this.active = await api.getActiveProfile();
  }

  // The list, then the unlocked profile: after a change of a profile's name, colour or PIN.
  async reload() {
    await this.refreshList();
    await this.refreshActive();
  }

  setActive(profile) {
    this.active = profile ?? null;
  }

  // The colours never change while the program runs: read once, and again only after a failure.
  // Answers the palette.
  loadPalette() {
    if (this.palette.length > 0) return Promise.resolve(this.palette);
    this.#paletteRead ??= api.getProfileColorPalette().then(
      (colors) => {
        this.#paletteRead = null;
        this.palette = colors;
        return colors;
      },
      (error) => {
        this.#paletteRead = null;
        throw error;
      },
    );
    return this.#paletteRead;
  }

  // Answers the new profile's record; it is not opened.
  create(name, pin, color) {
    return api.createProfile(name, pin, color);
  }

  // Opens a profile (pin null for one without PIN); it becomes the active one.
  async unlock(id, pin) {
    this.setActive(await api.unlockProfile(id, pin));
    return this.active;
  }

  async rename(id, name) {
    await api.renameProfile(id, name);
    await this.reload();
  }

  async setColor(id, color) {
    await api.setProfileColor(id, color);
    await this.reload();
  }

  initials(name) {
    return initials(name);
  }
}

export const profileStore = new ProfileStore();
