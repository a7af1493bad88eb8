// Every notice the page raises while the tests run, in order, as "type: message".
//
//   const toasts = toastsSince();  ...  assert.deepEqual(toasts(), ['success: Link added']);
import { toastStore } from '../../src/lib/toast.svelte.js';

const raised = [];
const addToast = toastStore.addToast.bind(toastStore);
toastStore.addToast = (message, type = 'info') => {
  raised.push(`${type}: ${message}`);
  addToast(message, type);
};

// Answers a function that answers the notices raised since this call.
export function toastsSince() {
  const from = raised.length;
  return () => raised.slice(from);
}
