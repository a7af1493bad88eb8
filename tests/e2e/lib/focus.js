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
import { waitFor, waitForWindowsTitled, xdotool } from './app.js';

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
}

// Presses real keys, one after the other, in the program's window (xdotool names: Tab, shift+Tab,
// Return, Escape, Right).
export async function pressKeys(...keys) {
  await focusWindow();
  for (const key of keys) xdotool('key', '--clearmodifiers', key);
}

// Types text with real key presses into what has the focus in the program's window.
export async function typeKeys(text) {
  await focusWindow();
  xdotool('type', '--clearmodifiers', '--delay', '30', text);
}

// Waits until the element named `name` has the focus.
export async function waitForFocus(driver, name) {
  let seen;
  await waitFor(`the focus on ${JSON.stringify(name)}`, async () => {
    seen = await focusedName(driver);
    return seen === name;
  }).catch((error) => {
    error.message += ` (it is on ${JSON.stringify(seen)})`;
    throw error;
  });
}

// Presses `key` `count` times and answers the name of each stop the focus moved to; every press
// waits for the focus to leave the element it was on. `onStop(name)`, when given, runs at each stop.
export async function tabWalk(driver, count, key = 'Tab', onStop = null) {
  const stops = [];
  await focusWindow();
  for (let i = 0; i < count; i += 1) {
    await driver.executeScript('window.__focusBefore = document.activeElement;');
    xdotool('key', '--clearmodifiers', key);
    await waitFor(`the focus to move on ${key}`, () => driver.executeScript('return document.activeElement !== window.__focusBefore;'));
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
