// How the page's state classes are named: a store that the whole page shares is an `XxxStore`
// class in `lib/xxxStore.svelte.js` exporting its one instance `xxxStore` (unlockStore,
// profileStore, projectStore; the toasts' ToastStore lives in toast.svelte.js); the state that one
// component keeps for itself is a `<Component>State` class in `lib/<component>.svelte.js`, made by
// that component (SettingsDialogState, LockScreenState, NewProfileFormState).
//
// The unlock lifecycle: which root screen shows, the start-up routing, the steps after every
// unlock, the idle lock, locking, and the overlays over the workspace. App shows the screen this
// store names; the workspace reads the rest from here.
import { api } from './api.js';
import { runBeforeLock } from './beforeLock.js';
import { idleLockDue, watchInput } from './idle.js';
import { endOpening, stillOpen } from './opening.js';
import { profileStore } from './profileStore.svelte.js';
import { projectStore } from './projectStore.svelte.js';
import { startupRoute } from './routing.js';
import { scaledMs, scaledSeconds } from './timing.js';
import { toastStore } from './toast.svelte.js';

export const IDLE_TICK_MS = 15000;

export class UnlockStore {
  // "loading", "first-run", "picker" (the lock screen) or "unlocked" (the workspace).
  screen = $state('loading');
  // The unlocked profile's PIN flag and lock timeout in minutes (0: never), as last answered or as
  // changed in the settings dialog, which shows and sets them.
  hasPin = $state(false);
  lockMinutes = $state(5);
  settingsOpen = $state(false);
  guideOpen = $state(false);
  needsNaming = $state(false);

  // While the settings dialog is open the workspace goes on with the PIN flag and timeout it had
  // when the dialog opened: what is changed there counts once the dialog has closed.
  #kept = $state(null);
  #idleTimer = null;
  #input = null;
  #locking = false;

  // What the sidebar's lock button and the idle poll go by.
  get hasPinSet() {
    return (this.#kept ?? this).hasPin;
  }

  get idleLockMinutes() {
    return (this.#kept ?? this).lockMinutes;
  }

  // When App is mounted. `input` tells the page's own idle time (see idle.js).
  start(input = watchInput(document)) {
    this.#input = input;
    return this.routeAtStartup();
  }

  // When App goes (only with the page).
  stop() {
    this.#stopIdlePoll();
    this.#input?.stop();
    this.#input = null;
  }

  async routeAtStartup() {
    let profiles;
    try {
      await profileStore.refreshList();
      profiles = profileStore.profiles;
    } catch (error) {
      console.error('Startup routing failed:', error);
      this.screen = 'picker';
      return;
    }
    const route = startupRoute(profiles);
    if (route !== 'open-only-profile') {
      this.screen = route;
      return;
    }
    try {
      await profileStore.unlock(profiles[0].id, null);
      await this.afterUnlock();
    } catch {
      this.screen = 'picker';
    }
  }

  async afterFirstRun() {
    await this.routeAtStartup();
    if (this.screen === 'unlocked') this.guideOpen = true;
  }

  // The steps after every unlock, their effects in this order: the workspace shows; the PIN flag;
  // the unlocked profile, and whether it must be named first; the project list; the idle poll
  // with its timeout; the tour, when the profile need not be named and get_show_intro says so. A
  // failure of has_pin or get_active_profile ends them there (and rejects). The short reads go out
  // as soon as what decides them is known, so they never wait behind the drawing of a long list.
  async afterUnlock() {
    const going = this.#going();
    this.screen = 'unlocked';
    const pinRead = api.hasPin();
    const activeRead = api.getActiveProfile();
    activeRead.catch(() => {});
    const hasPin = await pinRead;
    if (!going()) return;
    this.#answeredPin(hasPin);
    const active = await activeRead;
    if (!going()) return;
    profileStore.setActive(active);
    this.needsNaming = profileStore.active?.needs_naming === true;
    const timeoutRead = api.getLockTimeout();
    const introRead = this.needsNaming ? null : api.getShowIntro();
    timeoutRead.catch(() => {});
    introRead?.catch(() => {});
    await projectStore.loadProjects();
    if (!going()) return;
    this.#startIdlePoll(timeoutRead);
    if (!introRead) return;
    try {
      if ((await introRead) && going()) this.guideOpen = true;
    } catch {
      // no tour
    }
  }

  // The lock button, the idle poll and a profile switch. The work registered to run before a
  // lock is done while the profile is still open; then its opening ends (no answer of it acts any
  // more), the backend locks (a failure there is ignored: the page locks all the same), an open
  // question is answered "no", and nothing of the profile stays in the page. The overlay flags
  // stay: a settings dialog or tour open at the lock opens again after the next unlock.
  async lockNow() {
    if (this.#locking) return;
    this.#locking = true;
    this.#stopIdlePoll();
    toastStore.resolveConfirm(false);
    await runBeforeLock();
    endOpening();
    try {
      await api.lockApp();
    } catch {
      // nothing to do
    }
    toastStore.resolveConfirm(false);
    projectStore.reset();
    profileStore.setActive(null);
    this.screen = 'picker';
    this.#locking = false;
  }

  openSettings() {
    if (this.settingsOpen) return;
    this.#kept = { hasPin: this.hasPin, lockMinutes: this.lockMinutes };
    this.settingsOpen = true;
  }

  // "Close": the PIN flag and the timeout are read again, neither answer waited for.
  closeSettings() {
    this.#leaveSettings();
    const open = stillOpen();
    api.hasPin().then(
      (answer) => {
        if (open()) this.hasPin = answer;
      },
      () => {},
    );
    api.getLockTimeout().then(
      (minutes) => {
        if (open()) this.lockMinutes = minutes;
      },
      () => {},
    );
  }

  // "Show Intro Guide" in the settings.
  showGuide() {
    this.#leaveSettings();
    this.guideOpen = true;
  }

  // "Switch Profile", and after the profile was deleted.
  switchProfile() {
    this.#leaveSettings();
    return this.lockNow();
  }

  closeGuide() {
    this.guideOpen = false;
  }

  // The migrated profile has its name: only now does get_show_intro decide about the tour.
  named() {
    this.needsNaming = false;
    const open = stillOpen();
    api.getShowIntro().then(
      (show) => {
        if (show && open()) this.guideOpen = true;
      },
      () => {},
    );
  }

  #leaveSettings() {
    this.settingsOpen = false;
    this.#kept = null;
  }

  // True while the opening that asked is the one open now and no lock has begun.
  #going() {
    const open = stillOpen();
    return () => open() && !this.#locking;
  }

  // An unlock's answer counts for the workspace too, a settings dialog open or not.
  #answeredPin(value) {
    this.hasPin = value;
    if (this.#kept) this.#kept.hasPin = value;
  }

  #answeredTimeout(minutes) {
    this.lockMinutes = minutes;
    if (this.#kept) this.#kept.lockMinutes = minutes;
  }

  // The timeout first (a failure keeps the one there was), then a tick every 15 s; at most one
  // poll runs.
  async #startIdlePoll(timeoutRead) {
    const going = this.#going();
    try {
      const minutes = await timeoutRead;
      if (going()) this.#answeredTimeout(minutes);
    } catch {
      // the previous timeout stays
    }
    if (!going()) return;
    this.#stopIdlePoll();
    this.#idleTimer = setInterval(() => this.#idleTick(), scaledMs(IDLE_TICK_MS));
  }

  #stopIdlePoll() {
    if (this.#idleTimer !== null) clearInterval(this.#idleTimer);
    this.#idleTimer = null;
  }

  // Reads the PIN flag and the timeout as they are at this tick. Failures are ignored: the next
  // tick tries again.
  async #idleTick() {
    const minutes = this.idleLockMinutes;
    if (this.screen !== 'unlocked' || this.#locking || !this.hasPinSet || minutes === 0) return;
    const going = this.#going();
    let systemIdle;
    try {
      systemIdle = await api.getIdleSeconds();
    } catch {
      return;
    }
    if (!going()) return;
    const pageIdle = this.#input ? this.#input.idleSeconds() : systemIdle;
    if (idleLockDue(systemIdle, pageIdle, minutes, scaledSeconds(minutes * 60))) this.lockNow();
  }
}

export const unlockStore = new UnlockStore();
