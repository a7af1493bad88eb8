// Saving the Notes tab. The project view keeps one pending save: each keystroke starts it anew, and
// 800 ms after the last one the whole text is sent for the project it was typed in. Nothing typed
// is lost on the way:
// - a pending save of one project is sent at once when another project's notes are edited;
// - until a save has stored the newest text of a project, that text, not the stored one, is what
//   the area shows for the project (after a tab switch, a quick switch to another project and back,
//   or a failed save);
// - after a save the area is rewritten only while it still holds the text that was sent, so keys
//   typed while the save was on its way stay;
// - flush() sends the pending save at once (the page runs it before it locks).

export const NOTES_SAVE_DELAY_MS = 800;

export class NotesSaver {
  #save;
  #setTimer;
  #clearTimer;
  #delayMs;
  #pending = null;
  #unsaved = new Map();
  #sending = new Set();
  #listeners = new Set();

  // `save(projectId, text)` answers (a promise of) whether the store now holds that text.
  constructor(
    save,
    { setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (id) => clearTimeout(id), delayMs = NOTES_SAVE_DELAY_MS } = {},
  ) {
    this.#save = save;
    this.#setTimer = setTimer;
    this.#clearTimer = clearTimer;
    this.#delayMs = delayMs;
  }

  // An input event in the notes area of `projectId`, with the area's whole text.
  edited(projectId, text) {
    if (this.#pending && this.#pending.projectId !== projectId) this.#send();
    if (this.#pending) this.#clearTimer(this.#pending.timer);
    this.#unsaved.set(projectId, text);
    const timer = this.#setTimer(() => this.#send(), this.#delayMs);
    this.#pending = { projectId, text, timer };
  }

  // What the area shows for a project: its newest typed text while that is not known to be stored,
  // else the store's text.
  textFor(projectId, storedText) {
    return this.#unsaved.has(projectId) ? this.#unsaved.get(projectId) : storedText;
  }

  // Whether the area that shows `projectId` and holds `areaText` takes the stored text after a save
  // of `sentText` for that project: only when it still holds what was sent.
  static rewritesArea(shownProjectId, areaText, projectId, sentText) {
    return shownProjectId === projectId && areaText === sentText;
  }

  get pendingProjectId() {
    return this.#pending?.projectId ?? null;
  }

  // `listener(projectId, text)` runs after each save that stored its text; answers the function
  // that unregisters it.
  onSaved(listener) {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  // Sends the pending save now; resolves once every save on its way has settled.
  async flush() {
    if (this.#pending) this.#send();
    await Promise.all([...this.#sending]);
  }

  // The view goes away: no timer stays behind.
  dispose() {
    if (this.#pending) this.#clearTimer(this.#pending.timer);
    this.#pending = null;
    this.#listeners.clear();
  }

  #send() {
    const { projectId, text, timer } = this.#pending;
    this.#clearTimer(timer);
    this.#pending = null;
    let call;
    try {
      call = Promise.resolve(this.#save(projectId, text));
    } catch (error) {
      call = Promise.reject(error);
    }
    const sending = call.then(
      (stored) => {
        if (!stored) return;
        if (this.#unsaved.get(projectId) === text) this.#unsaved.delete(projectId);
        for (const listener of [...this.#listeners]) listener(projectId, text);
      },
      () => {},
    );
    this.#sending.add(sending);
    sending.then(() => this.#sending.delete(sending));
  }
}
