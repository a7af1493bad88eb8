// The keyboard as a user has it: real key presses through the X server into the program's window
// (Tab and Shift+Tab move the focus the way the browser view does it), and what has the focus, named
// as the user sees it.
//
//   await pressKeys('Tab');                       // one real key; 'shift+Tab', 'Return', 'Escape'
//   await typeKeys('1234');                       // text, key by key, into what has the focus
//   await focusedName(app.driver);                // 'Project Name', 'Cancel', 'Select color #EF4444'
//   const stops = await tabWalk(app.driver, 5);   // the names of the next five stops
//   await tabTo(app.driver, 'Export Backup');     // Tab (or 'shift+Tab') until it has the focus
//   await focusLook(app.driver, element);         // the styles that draw a focused control
//   await showsFocusRing(app.driver);             // the control with the focus draws its ring
//   await focusDrawn(app.driver);                 // every control that looks focused: ['Next']
//   await waitForFocusDrawn(app.driver, ['Next']); // until exactly those look focused
import fs from 'node:fs';
import { KEY_DELAY_MS, currentDriver, holdKey, keyLogOf, waitFor, waitForWindowsTitled, xdotool } from './app.js';

// A control's name as the user knows it: its aria-label, the text of its <label> (without a
// required mark), the heading that labels it, its placeholder, title or text.
const NAME_OF = `
  const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
  const nameOf = (el) => {
    const labelled = el.getAttribute('aria-labelledby');
    const named = labelled && document.getElementById(labelled.split(/\\s+/)[0]);
    return norm(
      el.getAttribute('aria-label') ||
        (el.labels && el.labels.length ? norm(el.labels[0].innerText).replace(/\\s*\\*$/, '') : '') ||
        (named ? named.innerText : '') ||
        el.getAttribute('placeholder') ||
        el.getAttribute('title') ||
        el.innerText,
    );
  };
`;

// Names the element that has the focus; '' for none.
const NAME_SCRIPT = `${NAME_OF}
  const el = document.activeElement;
  return !el || el === document.body ? '' : nameOf(el);
`;

export function focusedName(driver) {
  return driver.executeScript(NAME_SCRIPT);
}

// The names of the controls that look focused, in document order: each that counts as focused by
// the keys (:focus-visible) or draws a focus ring, the browser's own (an outline of style auto)
// or the page's (an outline in its --focus-ring colour). The accent ring of a chosen colour is no
// focus ring.
export function focusDrawn(driver) {
  return driver.executeScript(`${NAME_OF}
    const probe = document.createElement('div');
    probe.style.color = 'var(--focus-ring)';
    document.body.append(probe);
    const ringColour = getComputedStyle(probe).color;
    probe.remove();
    const ring = (s) => s.outlineStyle === 'auto' || (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 && s.outlineColor === ringColour);
    return [...document.querySelectorAll('body *')]
      .filter((el) => el.matches(':focus-visible') || ring(getComputedStyle(el)))
      .map(nameOf);`);
}

// Waits until exactly the controls named look focused (none for []).
export async function waitForFocusDrawn(driver, names) {
  let seen;
  await waitFor(`${JSON.stringify(names)} alone to look focused`, async () => {
    seen = await focusDrawn(driver);
    return JSON.stringify(seen) === JSON.stringify(names);
  }).catch((error) => {
    error.message += ` (looking focused: ${JSON.stringify(seen)})`;
    throw error;
  });
}

// Gives the program's window the keyboard.
async function focusWindow() {
  const [main] = await waitForWindowsTitled('Morvathdeck');
  xdotool('windowfocus', '--sync', main);
  return main;
}

// The page's record of the keys that reached it: each keydown, noted by a listener on the window
// in the capture phase, before any handler of the page sees it. A page loaded anew keeps a record
// of its own.
const KEY_LOG = `
  const keyLog = (globalThis.__e2eKeyLog ??= (() => {
    const log = { page: String(Math.random()), keys: [] };
    window.addEventListener('keydown', (event) => {
      log.keys.push({ code: event.code, key: event.key, repeat: event.repeat, at: Math.round(performance.now()) });
    }, true);
    return log;
  })());
`;

// Where the page's record stands now.
function keyMark(driver) {
  return driver.executeScript(`${KEY_LOG} return { page: keyLog.page, count: keyLog.keys.length };`);
}

// The key presses the program's window has received, as its key log records them: { key, pressed,
// modifier }, `key` without modifiers applied (Tab for Shift+Tab, a for A). Only whole lines count.
function windowKeys(driver) {
  let text = '';
  try {
    text = fs.readFileSync(keyLogOf(driver), 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') throw error; // no key yet
  }
  return text
    .split('\n')
    .slice(0, -1)
    .map((line) => {
      const [key, pressed, kind] = line.split('\t');
      return { key, pressed, modifier: kind === 'modifier' };
    });
}

// What a key's last part is called in the page's keydown (event.code); null where any key will do.
const CODES = {
  Tab: 'Tab',
  Return: 'Enter',
  Escape: 'Escape',
  space: 'Space',
  ' ': 'Space',
  BackSpace: 'Backspace',
  Delete: 'Delete',
  Up: 'ArrowUp',
  Down: 'ArrowDown',
  Left: 'ArrowLeft',
  Right: 'ArrowRight',
  Home: 'Home',
  End: 'End',
};
function lastPart(key) {
  return key.length > 1 ? key.split('+').at(-1) : key;
}
function codeOf(key) {
  const last = lastPart(key);
  if (CODES[last]) return CODES[last];
  if (/^[a-zA-Z]$/.test(last)) return `Key${last.toUpperCase()}`;
  if (/^[0-9]$/.test(last)) return `Digit${last}`;
  return null;
}
// What the window's key log calls a key (its name without modifiers); null where any key will do.
function windowNameOf(key) {
  const last = lastPart(key);
  if (last === ' ') return 'space';
  if (CODES[last]) return last;
  if (/^[a-zA-Z0-9]$/.test(last)) return last.toLowerCase();
  return null;
}
const MODIFIER = /^(Shift|Control|Alt|Meta|OS|Super|Hyper|CapsLock|NumLock|AltGraph)/;

// A key sent after the awaited ones when they are long in coming: keys reach the window and the
// page in the order they were sent, so once it has arrived, an awaited key that has not never will.
// Nothing in the page answers the right Shift key alone, and no test presses it.
const PROBE = { key: 'Shift_R', code: 'ShiftRight' };
// How long the awaited keys may take before the probe goes after them. It decides no verdict: a
// probe sent while they are still on their way arrives after them.
const PROBE_AFTER_MS = 5000;

/**
 * How far the awaited keys have come, by what the page and the window recorded since they were sent.
 * awaited: [{ code, name }], the page's code and the window's name of each (null: any key).
 * page: the page's keydowns since, [{ code, repeat }]; window: the window's presses since,
 *   [{ key, modifier }]; probeAt: where in `page` the probe was sent (null: not sent).
 * Answers { reached, after, received, settled }: how many of them reached the page in order, how
 * many other keys (no modifiers or repeats) reached it after the last of those, how many the window
 * received in order, and whether the page shows that the rest never will reach it (the probe, or
 * another key, came after them).
 */
export function keysCome(awaited, page, window, probeAt) {
  let reached = 0;
  let after = 0;
  for (const { code, repeat } of page) {
    if (MODIFIER.test(code) || repeat) continue;
    if (reached < awaited.length && (awaited[reached].code === null || code === awaited[reached].code)) {
      reached += 1;
      after = 0;
    } else {
      after += 1;
    }
  }
  let received = 0;
  for (const { key, modifier } of window) {
    if (modifier) continue;
    if (received < awaited.length && (awaited[received].name === null || key === awaited[received].name)) received += 1;
  }
  const probed = probeAt !== null && page.slice(probeAt).some(({ code }) => code === PROBE.code);
  const settled = reached === awaited.length || probed || after > 0;
  return { reached, after, received, settled };
}

/**
 * What becomes of keys sent (xdotool names) once keysCome has settled: null when every one reached
 * the page; else the fault, in words, and whether the keys that did not come may be sent again.
 * Only a key the window never received may be: one the window received and the page never saw is
 * the program's fault, and one sent after it that reached the page would come twice.
 */
export function keysVerdict(names, { reached, after, received }) {
  if (reached === names.length) return null;
  const lost = names.slice(reached);
  if (received > reached) return { fault: `the window received ${lost[0]} but the page never saw it`, again: false };
  if (after > 0) return { fault: `${lost[0]} never reached the window, and a key sent after it reached the page`, again: false };
  return { fault: `${lost.join(' ')} never reached the window`, again: true };
}

// Waits until the keys sent since `mark` (page) and `windowMark` (the window's key log), names as
// xdotool has them, have reached the page, or the page shows that some never will. Answers
// keysCome's account; null when the page has been loaded anew since (its record went with it).
async function keysReached(driver, mark, windowMark, names, awaited) {
  const started = Date.now();
  let probe = null;
  let seen = [];
  let received = [];
  const look = async () => {
    const now = await driver.executeScript(
      `${KEY_LOG} return keyLog.page === arguments[0] ? keyLog.keys.slice(arguments[1]) : null;`,
      mark.page,
      mark.count,
    );
    if (now === null) return { reloaded: true };
    seen = now;
    // Read after the page's record: the window logs a key before the page can have it.
    received = windowKeys(driver).slice(windowMark);
    return keysCome(awaited, now, received, probe);
  };
  const outcome = await waitFor(`${names.join(' ')} to reach the page`, async () => {
    const state = await look();
    if (state.reloaded || state.settled) return state;
    if (probe === null && Date.now() - started > PROBE_AFTER_MS) {
      probe = seen.length;
      xdotool('key', PROBE.key);
    }
    return null;
  }).catch((error) => {
    let focus;
    try {
      focus = xdotool('getwindowfocus');
    } catch {
      focus = 'none';
    }
    error.message +=
      ` (of the keys since, the window received ${JSON.stringify(received.map(({ pressed }) => pressed))}` +
      ` and the page saw ${JSON.stringify(seen.map(({ key }) => key))}` +
      `${probe === null ? '' : ', not even the one sent after them'}; X focus on ${focus})`;
    throw error;
  });
  return outcome.reloaded ? null : outcome;
}

// Where both records stand before keys are sent.
async function marks(driver) {
  return { page: await keyMark(driver), window: windowKeys(driver).length };
}

// Sends keys (xdotool names) to the program's window and waits until the page has them. A key the
// window received and the page never saw fails at once; only one the window never received is sent
// again, with a note on the standard error stream.
async function sendConfirmed(driver, names) {
  await focusWindow();
  let left = names;
  for (let round = 1; ; round += 1) {
    const mark = await marks(driver);
    for (const key of left) {
      await holdKey();
      xdotool('key', '--clearmodifiers', key);
    }
    const awaited = left.map((key) => ({ code: codeOf(key), name: windowNameOf(key) }));
    const outcome = await keysReached(driver, mark.page, mark.window, left, awaited);
    const verdict = outcome && keysVerdict(left, outcome);
    if (!verdict) return;
    if (!verdict.again) throw new Error(verdict.fault);
    if (round === 3) throw new Error(`${verdict.fault}, sent ${round} times`);
    const lost = left.slice(outcome.reached);
    console.error(`e2e: ${verdict.fault}; sent again`);
    await focusWindow();
    left = lost;
  }
}

// Presses real keys, one after the other, in the program's window (xdotool names: Tab, shift+Tab,
// Return, Escape, Right); answers once the page has them.
export async function pressKeys(...keys) {
  await sendConfirmed(currentDriver(), keys);
}

// Types text with real key presses into what has the focus in the program's window; answers once
// the page has every key.
export async function typeKeys(text) {
  const driver = currentDriver();
  await focusWindow();
  const mark = await marks(driver);
  await holdKey();
  xdotool('type', '--clearmodifiers', '--delay', String(Math.max(30, KEY_DELAY_MS)), text);
  const characters = [...text];
  const awaited = characters.map((c) => ({ code: codeOf(c), name: windowNameOf(c) }));
  const outcome = await keysReached(driver, mark.page, mark.window, [JSON.stringify(text)], awaited);
  const verdict = outcome && keysVerdict(characters, outcome);
  if (verdict) {
    const typed = characters.slice(0, outcome.reached).join('');
    throw new Error(`of ${JSON.stringify(text)} the keys after ${JSON.stringify(typed)} did not come: ${verdict.fault}`);
  }
}

// The last keys the page saw, for a message.
async function lastKeys(driver) {
  const keys = await driver.executeScript(`${KEY_LOG} return keyLog.keys.slice(-5).map(({ key, at }) => [key, Math.round(performance.now() - at)]);`);
  return keys.map(([key, ago]) => `${key} ${ago} ms ago`).join(', ') || 'none';
}

// Waits until the element named `name` has the focus.
export async function waitForFocus(driver, name) {
  let seen;
  await waitFor(`the focus on ${JSON.stringify(name)}`, async () => {
    seen = await focusedName(driver);
    return seen === name;
  }).catch(async (error) => {
    error.message += ` (it is on ${JSON.stringify(seen)}; the last keys the page saw: ${await lastKeys(driver)})`;
    throw error;
  });
}

// Presses `key` `count` times and answers the name of each stop the focus moved to. Each press is
// judged by what reached the page: once the page has had the key and done what it does with it,
// the focus has left the element it was on, or the walk ends there. `onStop(name)`, when given,
// runs at each stop.
export async function tabWalk(driver, count, key = 'Tab', onStop = null) {
  const stops = [];
  for (let i = 0; i < count; i += 1) {
    await driver.executeScript(`${KEY_LOG} window.__focusBefore = document.activeElement;`);
    await sendConfirmed(driver, [key]);
    const moved = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(document.activeElement !== window.__focusBefore))), 0);`,
    );
    if (!moved) throw new Error(`${key} reached the page, and the focus stayed on ${JSON.stringify(await focusedName(driver))}`);
    stops.push(await focusedName(driver));
    if (onStop) await onStop(stops.at(-1));
  }
  return stops;
}

// Presses `key` until the element named `name` has the focus (at most `most` times); the focus
// never lands on the page's body on the way.
export async function tabTo(driver, name, key = 'Tab', most = 40) {
  for (let i = 0; i < most; i += 1) {
    const [stop] = await tabWalk(driver, 1, key);
    if (stop === name) return;
    if (stop === '') throw new Error(`the focus fell to the page's body on the way to ${JSON.stringify(name)}`);
  }
  throw new Error(`${JSON.stringify(name)} not reached in ${most} presses of ${key}`);
}

// What draws the focus of a control: its border colour, outline and shadow.
export function focusLook(driver, element) {
  return driver.executeScript(
    `const s = getComputedStyle(arguments[0]);
     return [s.borderTopColor, s.outlineStyle, s.outlineColor, s.outlineWidth, s.outlineOffset, s.boxShadow].join(' | ');`,
    element,
  );
}

// Whether the control that has the focus draws the keyboard's focus ring: it counts as focused by
// the keys, and an outline is drawn around it.
export function showsFocusRing(driver) {
  return driver.executeScript(
    `const el = document.activeElement;
     const s = getComputedStyle(el);
     return el !== document.body && el.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;`,
  );
}
