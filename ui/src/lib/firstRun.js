// The first run's one step: create the profile, then open it.
import { api } from './api.js';
import { profileStore } from './profileStore.svelte.js';
import { toast } from './toast.svelte.js';

// Answers the text for the form's error line when the profile could not be made, else ''. Once the
// profile exists the form must not stay (a second try would only say the name is taken): a failed
// opening is told in a toast and the page goes on, routing to the picker.
export async function createAndOpenFirstProfile(name, pin, color) {
  let created;
  try {
    created = await profileStore.create(name, pin, color);
  } catch (error) {
    return String(error);
  }
  try {
    await api.unlockProfile(created.id, pin);
  } catch (error) {
    toast(`Unlock failed: ${error}`, 'error');
  }
  return '';
}
