// What the settings dialog holds and does while it is open. The dialog makes one of these at each
// opening, so every field starts afresh. The PIN flag and the lock timeout it shows and changes are
// the unlocked profile's, held by the unlock store; the colours are the profile store's.
import { api, services } from './api.js';
import { stillOpen } from './opening.js';
import { profileStore } from './profileStore.svelte.js';
import { toast, toastStore } from './toast.svelte.js';
import { unlockStore } from './unlockStore.svelte.js';
import { BACKUP_FILE_NAME, deleteProfileQuestion, lockTimeoutMessage, newPinError } from './settings.js';

const DELETE_PIN_NEEDED = "Enter the profile's PIN to confirm deletion";

export class SettingsDialogState {
  // The auto-lock choices made and not yet saved.
  #lockSavesPending = $state(0);

  renaming = $state(false);
  renameValue = $state('');
  profileError = $state('');
  confirmingDelete = $state(false);
  deletePin = $state('');
  deleting = $state(false);

  pinBusy = $state(false);
  removingPin = $state(false);
  pinError = $state('');
  currentPin = $state('');
  newPin = $state('');
  confirmPin = $state('');
  removePinText = $state('');

  restorePath = $state('');
  restoreEncrypted = $state(false);
  restorePin = $state('');
  restoring = $state(false);

  // An answer that comes after the page has locked (a chooser still open at an idle lock, say)
  // must not act on whatever profile is open by now.
  #open = stillOpen();
  #lockSaves = Promise.resolve();

  get savingLockTimeout() {
    return this.#lockSavesPending > 0;
  }

  get profile() {
    return profileStore.active;
  }

  get hasPin() {
    return unlockStore.hasPin;
  }

  get lockTimeout() {
    return unlockStore.lockMinutes;
  }

  get paletteColors() {
    return profileStore.palette;
  }

  // The opening reads, side by side; a failed one leaves its value as it was, without a word.
  open() {
    return Promise.all([
      api.hasPin().then((answer) => this.#setHasPin(answer), () => {}),
      api.getLockTimeout().then(
        (minutes) => {
          if (this.#open()) unlockStore.lockMinutes = minutes;
        },
        () => {},
      ),
      profileStore.loadPalette().catch(() => {}),
      profileStore.refreshActive().catch(() => {}),
      profileStore.refreshList().catch(() => {}),
    ]);
  }

  // What was typed for one PIN state never carries over into the other's form.
  #setHasPin(value) {
    if (!this.#open()) return;
    if (value !== unlockStore.hasPin) this.#emptyPinFields();
    unlockStore.hasPin = value;
  }

  #emptyPinFields() {
    this.currentPin = '';
    this.newPin = '';
    this.confirmPin = '';
    this.removePinText = '';
  }

  startRename() {
    this.renameValue = this.profile?.name ?? '';
    this.renaming = true;
    this.profileError = '';
  }

  async saveRename() {
    const name = this.renameValue.trim();
    if (name === '') {
      this.profileError = 'Name cannot be empty';
      return;
    }
    try {
      await profileStore.rename(this.profile.id, name);
      this.renaming = false;
      this.profileError = '';
      toast('Profile renamed', 'success');
    } catch (error) {
      this.profileError = String(error);
    }
  }

  // Escape leaves what was said; Cancel takes it back too.
  escapeRename() {
    this.renaming = false;
  }

  cancelRename() {
    this.renaming = false;
    this.profileError = '';
  }

  async chooseColor(color) {
    try {
      await profileStore.setColor(this.profile.id, color);
    } catch (error) {
      toast(`Failed: ${error}`, 'error');
    }
  }

  openDelete() {
    this.confirmingDelete = true;
    this.profileError = '';
    this.deletePin = '';
  }

  // Once a PIN has been typed (the field's text), the request to type one is said no more.
  deletePinTyped(text) {
    if (this.profileError === DELETE_PIN_NEEDED && text.trim() !== '') this.profileError = '';
  }

  cancelDelete() {
    this.confirmingDelete = false;
    this.profileError = '';
  }

  // Answers true once the profile is gone; the backend has locked it then.
  async deleteProfile() {
    const profile = this.profile;
    if (!profile) return false;
    if (profile.has_pin && this.deletePin.trim() === '') {
      this.profileError = DELETE_PIN_NEEDED;
      return false;
    }
    if (!(await toastStore.confirm(deleteProfileQuestion(profile.name))) || !this.#open()) return false;
    this.deleting = true;
    this.profileError = '';
    try {
      await api.deleteProfile(profile.id, this.deletePin === '' ? null : this.deletePin);
      toast('Profile deleted', 'success');
      return true;
    } catch (error) {
      this.profileError = String(error);
      return false;
    } finally {
      this.deleting = false;
    }
  }

  // Answers whether the PIN was set (so does removePin).
  async submitPin() {
    this.pinError = '';
    const problem = newPinError(this.newPin, this.confirmPin);
    if (problem) {
      this.pinError = problem;
      return false;
    }
    this.pinBusy = true;
    try {
      await api.setPin(this.hasPin ? this.currentPin : null, this.newPin);
      this.#setHasPin(true);
      this.#emptyPinFields();
      await profileStore.reload();
      toast('PIN updated', 'success');
      return true;
    } catch (error) {
      this.pinError = String(error);
      return false;
    } finally {
      this.pinBusy = false;
    }
  }

  // Leaving one PIN form for the other ends what was begun in it: its fields are emptied.
  startRemovePin() {
    this.removingPin = true;
    this.pinError = '';
    this.#emptyPinFields();
  }

  backFromRemove() {
    this.removingPin = false;
    this.pinError = '';
    this.#emptyPinFields();
  }

  async removePin() {
    this.pinError = '';
    this.pinBusy = true;
    try {
      await api.clearPin(this.removePinText);
      this.#setHasPin(false);
      this.#emptyPinFields();
      this.removingPin = false;
      await profileStore.reload();
      toast('PIN removed', 'success');
      return true;
    } catch (error) {
      this.pinError = String(error);
      return false;
    } finally {
      this.pinBusy = false;
    }
  }

  // The list's value is the entry's minutes as text. The list stays usable while a choice is being
  // saved, so a run of quick presses in it loses none: each choice is saved, one after the other, in
  // the order it was made.
  chooseLockTimeout(value) {
    const minutes = Number.parseInt(value, 10);
    unlockStore.lockMinutes = minutes;
    this.#lockSavesPending += 1;
    const saved = this.#lockSaves.then(async () => {
      try {
        await api.setLockTimeout(minutes);
        toast(lockTimeoutMessage(minutes), 'success');
      } catch (error) {
        toast(`Failed: ${error}`, 'error');
      } finally {
        this.#lockSavesPending -= 1;
      }
    });
    this.#lockSaves = saved;
    return saved;
  }

  async exportBackup() {
    try {
      const destination = await services.chooseSaveJson(BACKUP_FILE_NAME);
      if (!destination || !this.#open()) return;
      await api.exportBackup(destination);
      toast('Backup exported successfully', 'success');
    } catch (error) {
      toast(`Export failed: ${error}`, 'error');
    }
  }

  async chooseRestore() {
    try {
      const source = await services.chooseJsonFile();
      if (!source || !this.#open()) return;
      this.restorePath = source;
      const encrypted = await api.checkBackupEncrypted(source);
      if (!this.#open()) return;
      this.restoreEncrypted = encrypted;
      this.restorePin = '';
    } catch (error) {
      toast(`Failed: ${error}`, 'error');
      return;
    }
    if (!this.restoreEncrypted) await this.runRestore(null);
  }

  cancelRestore() {
    this.restorePath = '';
    this.restoreEncrypted = false;
  }

  async runRestore(pin) {
    this.restoring = true;
    try {
      await api.restoreBackup(this.restorePath, pin);
      this.restorePath = '';
      this.restorePin = '';
      this.restoreEncrypted = false;
      toast('Data restored successfully. Restart the app to finish migration.', 'success');
      // A restored backup brings its own PIN and timeout: what the dialog shows follows it.
      await this.open();
    } catch (error) {
      toast(`Restore failed: ${error}`, 'error');
    } finally {
      this.restoring = false;
    }
  }

  // The flag is asked for and not waited on; a failure changes nothing.
  showIntroGuide() {
    api.setShowIntro(true).catch(() => {});
  }
}
