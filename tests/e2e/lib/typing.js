// Typing against a timer of the page: what a page that saves a pause after the last key (the notes)
// must have sent, judged by the page's own clock, not by how fast the keys came.
//
//   const keys = await recordKeys(app.driver, await page.find(NOTES), NOTES_SAVE_DELAY_MS);
//   await page.type(NOTES, text);
//   ... once the page has had its time:
//   assert.deepEqual(judgeSaves(await keys.taken(), sentTexts), []);
//
// A key on a loaded machine may come long after the one before it, and then the page rightly saves
// in between. So each key that reaches the field starts two timers of the save delay in the page,
// one before the page's own handlers run and one after them: a timer of the page that is set in
// between fires after the first and before the second. A pause that the second timer saw out
// is one the page's own timer saw out too (a save must follow it); one that the first did not
// is one the page's timer did not either (no save may follow it); between the two, either is right.

// How the pause after a key ended, as the page's timers saw it.
export const PAUSE = { SHORT: 'short', EDGE: 'edge', LONG: 'long' };

/**
 * Judges the saves a page sent against the keys that reached its field, in order.
 * keys: [{ text, pause }], `text` the field's whole text after the key, `pause` how the pause after
 *   it ended (PAUSE; the last key's is not looked at: a save follows the last key in any case).
 * saves: the texts the page sent, in order.
 * Answers the faults found, in words; none when the saves are the ones the pauses call for.
 */
export function judgeSaves(keys, saves) {
  const faults = [];
  let next = 0;
  keys.forEach(({ text, pause }, i) => {
    const last = i === keys.length - 1;
    const saved = next < saves.length && saves[next] === text;
    if (last || pause === PAUSE.LONG) {
      if (saved) next += 1;
      else faults.push(`no save of ${JSON.stringify(text)} after ${last ? 'the last key' : 'a pause of at least the save delay'}`);
    } else if (pause === PAUSE.EDGE) {
      if (saved) next += 1;
    } else if (saved) {
      faults.push(`a save of ${JSON.stringify(text)} after a pause shorter than the save delay`);
      next += 1;
    }
  });
  if (next < saves.length) faults.push(`saves no pause calls for: ${JSON.stringify(saves.slice(next))}`);
  return faults;
}

/**
 * Notes each key that reaches `field` (its input event) with the page's clock, and how the pause
 * after it ended against timers of `delayMs` the key started (see above). A reload ends the noting.
 * Answers { taken() }: the keys so far as [{ text, at, pause }], `at` the page's performance.now()
 * when the key arrived; the last key's pause is the one still running.
 */
export async function recordKeys(driver, field, delayMs) {
  const name = `keys-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  await driver.executeScript(
    `const [field, delayMs, name] = arguments;
     const keys = ((globalThis.__e2eKeys ??= {})[name] = []);
     // The timers of now, so that holdPageTimers never holds these.
     const wait = setTimeout;
     const ranOut = (key, timer) => wait(() => { if (!key.ended) key[timer] = true; }, delayMs);
     // Capture on the window runs before every handler of the page, bubbling on it after them all.
     window.addEventListener('input', (event) => {
       if (event.target !== field) return;
       const previous = keys.at(-1);
       if (previous) previous.ended = true;
       const key = { text: field.value, at: performance.now(), first: false, second: false, ended: false };
       keys.push(key);
       ranOut(key, 'first');
     }, true);
     window.addEventListener('input', (event) => {
       if (event.target === field) ranOut(keys.at(-1), 'second');
     });`,
    field,
    delayMs,
    name,
  );
  return {
    taken: async () =>
      (await driver.executeScript('return globalThis.__e2eKeys[arguments[0]]', name)).map(({ text, at, first, second }) => ({
        text,
        at,
        pause: second ? PAUSE.LONG : first ? PAUSE.EDGE : PAUSE.SHORT,
      })),
  };
}

/**
 * Holds every timer of `delayMs` that the page sets from now on: none of them runs, and clearing
 * one lets it go (the page's save a pause after the last key, so that only what the page does at a
 * close or a lock can save). A reload ends the holding.
 * Answers { held() }: how many such timers are held now, set and not cleared.
 */
export async function holdPageTimers(driver, delayMs) {
  await driver.executeScript(
    `const delayMs = arguments[0];
     const held = (globalThis.__e2eHeldTimers = new Set());
     const set = globalThis.setTimeout;
     const clear = globalThis.clearTimeout;
     let next = 0;
     globalThis.setTimeout = (run, ms, ...args) => {
       if (ms !== delayMs) return set(run, ms, ...args);
       next += 1;
       const id = 'held timer ' + next;
       held.add(id);
       return id;
     };
     globalThis.clearTimeout = (id) => (held.delete(id) ? undefined : clear(id));`,
    delayMs,
  );
  return { held: () => driver.executeScript('return globalThis.__e2eHeldTimers.size') };
}

// The keys with the pause before each, in milliseconds of the page's clock, for a message.
export function describeKeys(keys) {
  return keys.map((key, i) => `${i ? Math.round(key.at - keys[i - 1].at) : 0} ms ${key.pause} ${JSON.stringify(key.text)}`).join('; ');
}
