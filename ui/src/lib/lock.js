// Locking the unlocked profile, as far as the page is concerned.
import { api } from './api.js';
import { runBeforeLock } from './beforeLock.js';
import { profileStore } from './profileStore.svelte.js';
import { projectStore } from './projectStore.svelte.js';
import { toastStore } from './toast.svelte.js';

// An open question belongs to the profile that asked it: it is answered "no" so that it never acts
// in the next one; the profile's projects, selection, search and open form are forgotten.
export function forgetUnlockedProfile() {
  toastStore.resolveConfirm(false);
  projectStore.reset();
  profileStore.setActive(null);
}

// The registered before-lock work runs while the profile is still open, then the backend locks (a
// failure there is ignored: the page locks all the same).
export async function lockProfile() {
  toastStore.resolveConfirm(false);
  await runBeforeLock();
  try {
    await api.lockApp();
  } catch {
    // nothing to do
  }
  forgetUnlockedProfile();
}
