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
import { KEY_DELAY_MS, currentDriver, holdKey, waitFor, waitForWindowsTitled, xdotool } from './app.js';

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

// Where the record stands now.
function keyMark(driver) {
  return driver.executeScript(`${KEY_LOG} return { page: keyLog.page, count: keyLog.keys.length };`);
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
function codeOf(key) {
  const last = key.length > 1 ? key.split('+').at(-1) : key;
  if (CODES[last]) return CODES[last];
  if (/^[a-zA-Z]$/.test(last)) return `Key${last.toUpperCase()}`;
  if (/^[0-9]$/.test(last)) return `Digit${last}`;
  return null;
}
const MODIFIER = /^(Shift|Control|Alt|Meta|OS|Super|Hyper|CapsLock|NumLock|AltGraph)/;

// A key sent after the awaited ones when they are long in coming: keys reach the page in the order
// they were sent, so once it has arrived, an awaited key that has not never will. Nothing in the
// page answers the right Shift key alone, and no test presses it.
const PROBE = { key: 'Shift_R', code: 'ShiftRight' };
// How long the awaited keys may take before the probe goes after them. It decides no verdict: a
// probe sent while they are still on their way arrives after them.
const PROBE_AFTER_MS = 5000;

// Waits until the keys sent since `mark` (names as xdotool has them, `codes` the page's codes for
// them, in order) have reached the page, or the page shows that some never will (the probe, or
// another key, came after them). Answers { reached, after }: how many of them came in order, and
// how many other keys (no modifiers) came after the last of those; null when the page has been
// loaded anew since (its record went with it).
async function keysReached(driver, mark, names, codes) {
  const started = Date.now();
  let probe = null;
  let seen = [];
  const look = async () => {
    const now = await driver.executeScript(
      `${KEY_LOG} return keyLog.page === arguments[0] ? keyLog.keys.slice(arguments[1]) : null;`,
      mark.page,
      mark.count,
    );
    if (now === null) return { reloaded: true };
    seen = now;
    let reached = 0;
    let after = 0; // keys after the last awaited one that came, no modifiers or repeats
    for (const { code, repeat } of now) {
      if (MODIFIER.test(code) || repeat) continue;
      if (reached < codes.length && (codes[reached] === null || code === codes[reached])) {
        reached += 1;
        after = 0;
      } else {
        after += 1;
      }
    }
    const probed = probe !== null && now.slice(probe).some(({ code }) => code === PROBE.code);
    return { reached, after, probed: probed || (reached < codes.length && after > 0) };
  };
  const outcome = await waitFor(`${names.join(' ')} to reach the page`, async () => {
    const state = await look();
    if (state.reloaded || state.reached === codes.length || state.probed) return state;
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
      ` (of the keys since, the page saw ${JSON.stringify(seen.map(({ key }) => key))}` +
      `${probe === null ? '' : ', not even the one sent after them'}: the window did not get them; X focus on ${focus})`;
    throw error;
  });
  return outcome.reloaded ? null : { reached: outcome.reached, after: outcome.after };
}

// Sends keys (xdotool names) to the program's window and waits until the page has them; a key the
// page shows never arrived is sent again, with a note on the standard error stream.
async function sendConfirmed(driver, names) {
  await focusWindow();
  let left = names;
  for (let round = 1; ; round += 1) {
    const mark = await keyMark(driver);
    for (const key of left) {
      await holdKey();
      xdotool('key', '--clearmodifiers', key);
    }
    const outcome = await keysReached(driver, mark, left, left.map(codeOf));
    if (outcome === null || outcome.reached === left.length) return;
    const lost = left.slice(outcome.reached);
    // Only where nothing but the probe came after those that arrived can the rest be sent again in
    // their place; a later key of these that came already would come twice.
    if (outcome.after > 0) throw new Error(`${lost[0]} never reached the page, and a key sent after it did`);
    if (round === 3) throw new Error(`${lost.join(' ')} never reached the page, sent ${round} times`);
    console.error(`e2e: ${lost.join(' ')} never reached the page; sent again`);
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
  const mark = await keyMark(driver);
  await holdKey();
  xdotool('type', '--clearmodifiers', '--delay', String(Math.max(30, KEY_DELAY_MS)), text);
  const characters = [...text];
  const outcome = await keysReached(driver, mark, [JSON.stringify(text)], characters.map(codeOf));
  if (outcome !== null && outcome.reached < characters.length) {
    const typed = characters.slice(0, outcome.reached).join('');
    throw new Error(`of ${JSON.stringify(text)} the keys after ${JSON.stringify(typed)} never reached the page`);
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
