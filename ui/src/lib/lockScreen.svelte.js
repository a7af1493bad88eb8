// What the lock screen holds and does: the profile shown large, opening it with its PIN (checked as
// it is typed) or with "Open", and the New Profile form. The screen makes one of these each time it
// is shown (at start-up and at every lock).
//
// Typing checks the PIN without Enter, and every check counts toward the backend's lockout (five
// failures in a row), so each entry of the field costs at most one attempt of the user's own:
// - a check starts by typing alone once four characters are there, for at most a few failures of
//   one entry (see pin.js); an emptied field starts a new entry;
// - Enter on the very text that such a check has just refused says "Incorrect PIN" without
//   checking it again, and Enter while a check runs waits for that check and then decides;
// - a PIN checked right is opened with unlock_profile, unless another profile was chosen meanwhile.
import { api } from './api.js';
import { NewProfileFormState } from './newProfileForm.svelte.js';
import { PIN_MIN_LENGTH, entryFailures, maySilentlyCheck } from './pin.js';
import { profileStore } from './profileStore.svelte.js';
import { toast } from './toast.svelte.js';

export class LockScreenState {
  // "login" (the picker with the PIN entry) or "create" (the New Profile form).
  mode = $state('login');
  selectedId = $state(null);
  pinText = $state('');
  loginError = $state('');
  // The list could not be read (the registry unreadable, say): the screen tells why, and never
  // that there is no profile.
  listFailed = $state(false);
  // unlock_profile is running or has succeeded: no further attempt until the screen goes.
  unlocking = $state(false);
  form = new NewProfileFormState();

  selectedProfile = $derived(profileStore.profiles.find((p) => p.id === this.selectedId) ?? null);
  otherProfiles = $derived(profileStore.profiles.filter((p) => p.id !== this.selectedId));

  #checking = false;
  #running = null;
  // The text that a check made by typing alone has just refused, and how many such checks of the
  // current entry have failed.
  #refusedText = null;
  #silentFailures = 0;
  #onunlocked;
  #focusPin;

  // `onunlocked()` once the selected profile is open and the profile store holds it;
  // `focusPin()` gives the PIN field ("Open" for a profile without PIN) the focus on the next turn
  // of the event loop.
  constructor({ onunlocked = () => {}, focusPin = () => {} } = {}) {
    this.#onunlocked = onunlocked;
    this.#focusPin = focusPin;
  }

  // When the screen is shown: the list (the most recently used profile selected) and the colours.
  async load() {
    try {
      await profileStore.refreshList();
      if (profileStore.profiles.length > 0 && this.selectedId === null) this.selectedId = profileStore.profiles[0].id;
    } catch (error) {
      this.listFailed = true;
      this.loginError = `Could not load profiles: ${error}`;
    }
    // The colours too when the list failed: the New Profile form still offers them.
    try {
      await profileStore.loadPalette();
    } catch (error) {
      if (!this.listFailed) this.loginError = `Could not load profiles: ${error}`;
    }
  }

  select(id) {
    if (id === this.selectedId) return;
    this.selectedId = id;
    this.#clearPin();
    this.loginError = '';
    this.#focusPin();
  }

  // An input event of the PIN field, once its text is in pinText.
  pinTyped() {
    this.#silentFailures = entryFailures(this.pinText, this.#silentFailures);
    if (this.loginError) this.loginError = '';
    if (this.selectedProfile?.has_pin && maySilentlyCheck(this.pinText, this.#silentFailures)) this.tryUnlock(false);
  }

  // `explicit`: Enter in the PIN field or "Open"; otherwise a check made by typing alone. Answers
  // once the attempt has ended.
  tryUnlock(explicit) {
    if (this.#checking) return explicit ? this.#running?.then(() => this.tryUnlock(true)) : Promise.resolve();
    this.#running = this.#attempt(explicit);
    return this.#running;
  }

  async #attempt(explicit) {
    const profile = this.selectedProfile;
    if (!profile || this.#checking || this.unlocking) return;
    if (profile.has_pin && this.pinText.length < PIN_MIN_LENGTH) return;
    if (profile.has_pin && this.pinText === this.#refusedText) {
      if (explicit) this.#refused();
      return;
    }
    this.#checking = true;
    try {
      const pin = profile.has_pin ? this.pinText : null;
      if (profile.has_pin) {
        let matches;
        try {
          matches = await api.verifyProfilePin(profile.id, pin);
        } catch (error) {
          this.loginError = String(error);
          this.#clearPin();
          return;
        }
        if (!matches) {
          if (explicit) {
            this.#refused();
          } else {
            this.#silentFailures = entryFailures(this.pinText, this.#silentFailures + 1);
            if (this.selectedId === profile.id && this.pinText !== '') this.#refusedText = pin;
          }
          return;
        }
        if (this.selectedId !== profile.id) return;
      }
      this.unlocking = true;
      this.loginError = '';
      try {
        await profileStore.unlock(profile.id, pin);
      } catch (error) {
        this.loginError = `Unlock failed: ${error}`;
        this.unlocking = false;
        // The unlock corrects a PIN flag that its data file contradicts: the list shows it now.
        profileStore.refreshList().catch(() => {});
        return;
      }
      this.#onunlocked();
    } finally {
      this.#checking = false;
    }
  }

  #refused() {
    this.loginError = 'Incorrect PIN';
    this.#clearPin();
  }

  #clearPin() {
    this.pinText = '';
    this.#silentFailures = 0;
    this.#refusedText = null;
  }

  // "New Profile": an empty form with the colour the backend suggests (a failure keeps the one
  // there was).
  openCreate() {
    this.mode = 'create';
    this.form.clear();
    api.suggestProfileColor().then(
      (color) => {
        this.form.color = color;
      },
      () => {},
    );
  }

  // "Back" and "Cancel".
  backToLogin() {
    this.mode = 'login';
    this.loginError = '';
    this.#focusPin();
  }

  // The form's primary button. The new profile is not opened: it is selected, to be opened like
  // any other.
  createProfile() {
    return this.form.submit(async (name, pin, color) => {
      let created;
      try {
        created = await profileStore.create(name, pin, color);
      } catch (error) {
        return String(error);
      }
      toast(`Profile "${created.name}" created`, 'success');
      // What was said about the profile shown before is not about this one.
      this.loginError = '';
      try {
        await profileStore.refreshList();
      } catch (error) {
        this.loginError = `Could not load profiles: ${error}`;
      }
      this.selectedId = created.id;
      this.mode = 'login';
      this.#clearPin();
      this.#focusPin();
      return '';
    });
  }
}
