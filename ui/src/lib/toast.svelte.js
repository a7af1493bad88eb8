// Page-wide notices and the one yes/no question. One instance, shared by every component.

const TOAST_LIFETIME_MS = 3000;

export class ToastStore {
  toasts = $state([]);
  nextId = 0;
  confirmVisible = $state(false);
  confirmMessage = $state('');
  confirmResolve = null;

  addToast(message, type = 'info') {
    const id = this.nextId;
    this.nextId += 1;
    this.toasts = [...this.toasts, { id, message, type }];
    setTimeout(() => {
      this.toasts = this.toasts.filter((t) => t.id !== id);
    }, TOAST_LIFETIME_MS);
  }

  // A question asked while another is open takes over: the earlier caller never gets an answer.
  confirm(message) {
    this.confirmMessage = message;
    this.confirmVisible = true;
    return new Promise((resolve) => {
      this.confirmResolve = resolve;
    });
  }

  resolveConfirm(answer) {
    this.confirmVisible = false;
    const resolve = this.confirmResolve;
    this.confirmResolve = null;
    if (resolve) resolve(answer);
  }
}

export const toastStore = new ToastStore();

export function toast(message, type = 'info') {
  toastStore.addToast(message, type);
}
