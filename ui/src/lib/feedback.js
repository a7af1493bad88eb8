// What a user's action tells the user: a failing step as an error notice, its prefix followed by
// the error, and a copy once the clipboard has taken the text.
import { toast } from './toast.svelte.js';

// Runs one step; answers { value } when it succeeded, null when it failed (the notice has shown).
export async function attempt(prefix, call) {
  try {
    return { value: await call() };
  } catch (error) {
    toast(`${prefix}${error}`, 'error');
    return null;
  }
}

// `clipboard` answers the clipboard to write to. A refused write shows nothing.
export async function copyText(clipboard, text, message) {
  try {
    await clipboard().writeText(text);
  } catch {
    return;
  }
  toast(message, 'info');
}
