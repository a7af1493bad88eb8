// Where the keys go next, one rule for the whole page: never to the page's body, and never behind
// an open dialog.
//
//   keepFocus()                          once, by the root: watches the control that has the keys
//   <div use:takesFocus>                 a form that an action opens: its first field takes the keys
//                                        (opened with the keys by a control beside it), and they go
//                                        back to that control, or to the one in its place, when it
//                                        closes; `always: true` takes them however it was opened
//   <div use:takesFocus={{ opens: 'screen' }}>  a screen: its first field or control, when shown
//   <div use:takesFocus={{ opens: 'panel' }}>   takes nothing; gives the keys back when it goes
//   focusNext(() => element)             an action names where the keys go once it is drawn
//   data-keys-region                     an area the keys are not taken out of for a near control
//                                        (a busy control's keys wait on it; with none left, home)
//   data-keys-home                       where the keys go when nothing is left near them
//   giveKeys(element)                    the keys put on a control, drawn as the keys' focus when
//                                        the last input came from the keyboard
//
// When the control with the keys goes away or is disabled, they go to the first of: the place the
// action named; the control that opened what went away (or one of the same name in its place); for
// a control disabled while its work runs, its dialog or area, and back to it once it is usable; the
// nearest control around where it was; the screen's home.
import { tick } from 'svelte';

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex]';
const FIELDS = 'input, select, textarea';

function rendered(el) {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}

// Can hold the keys: in the page, enabled, drawn.
function focusable(el) {
  return el instanceof HTMLElement && el.isConnected && !el.disabled && !el.closest('[inert]') && rendered(el);
}

// A stop of Tab.
export function usable(el) {
  return focusable(el) && el.tabIndex >= 0 && el.type !== 'hidden';
}

// The controls Tab reaches inside `node`, in document order.
export function tabStops(node) {
  return [...node.querySelectorAll(CANDIDATES)].filter(usable);
}

// What a dialog or form takes the keys with: `initial()` when it names one, else its first field,
// else its first control, else itself when it can hold them.
export function firstChoice(node, initial) {
  const chosen = initial?.();
  if (chosen && node.contains(chosen) && focusable(chosen)) return chosen;
  const stops = tabStops(node);
  return stops.find((el) => el.matches(FIELDS)) ?? stops[0] ?? (node.hasAttribute('tabindex') ? node : null);
}

// The open dialogs, topmost last (lib/focusTrap.js keeps them).
const layers = [];

export function pushLayer(node) {
  layers.push(node);
}

export function dropLayer(node) {
  const at = layers.lastIndexOf(node);
  if (at !== -1) layers.splice(at, 1);
}

export function topLayer() {
  return layers.at(-1) ?? null;
}

// A control as it was when it had the keys: where it stood, and its name. Its areas stop below the
// page's root, whose nearest control could be anywhere.
function noted(el) {
  const chain = [];
  for (let up = el.parentElement; up && up.parentElement && up.parentElement !== document.body; up = up.parentElement) chain.push(up);
  const box = el.getBoundingClientRect();
  return { el, chain, x: box.left + box.width / 2, y: box.top + box.height / 2, name: nameOf(el) };
}

function nameOf(el) {
  return el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim() || el.getAttribute('placeholder') || '';
}

let last = null; // the control that had the keys last
let back = null; // the control to give them back to, as a closing form asked
let intent = null; // where an action said they go
let held = null; // { control, holder }: a busy control's keys, waiting on its dialog or area
let placed = null; // where the page put them itself, until the user acts
let inPlace = null; // { control, node }: a form opened by the pointer in place of its control
let pendingTakes = 0;
let moving = false;
// The last input came from the keyboard; until the pointer is used, the keys are what the user has.
let byKeys = true;
// A key press is being handled: its keypress, which presses a button with the keys, is still to
// come, and must not reach the control the keys are moved to.
let keyPressing = false;

// Every focus the page moves itself goes through here: the browser view would draw it by how the
// focus last moved (by a click, say) and not by the input that came since (a PIN typed).
export function giveKeys(el, { preventScroll = false } = {}) {
  el.focus({ preventScroll, focusVisible: byKeys });
}

function move(el, options) {
  moving = true;
  try {
    giveKeys(el, options);
  } finally {
    moving = false;
  }
  placed = el;
}

// The browser view does not always work out a control's look again when the window loses or
// regains the keys (a file chooser opens or closes): the control that had them can go on drawing
// its ring after they have moved on. The control the keys leave, and the one that holds them when
// the window loses or regains them, is looked at anew, at once and once the change is done; the
// attribute is named in a rule (app.css), so setting it makes the browser view match the control's
// rules again.
function redraw(el) {
  if (!(el instanceof HTMLElement) || el === document.body) return;
  const again = () => {
    el.setAttribute('data-keys-redraw', '');
    el.removeAttribute('data-keys-redraw');
  };
  again();
  setTimeout(again, 0);
}

function lost() {
  const active = document.activeElement;
  return !active || active === document.body || !focusable(active);
}

// The keys may be placed again: they are nowhere, or where the page put them and the user has not
// acted since.
function adrift() {
  return lost() || (placed !== null && document.activeElement === placed);
}

function within(el) {
  const top = topLayer();
  return el instanceof HTMLElement && el.isConnected && (!top || top.contains(el));
}

// An element that is no control holds the keys for a while: until they leave it.
function holding(el) {
  if (!el.hasAttribute('tabindex')) {
    el.setAttribute('tabindex', '-1');
    el.addEventListener('focusout', () => el.removeAttribute('tabindex'), { once: true });
  }
  return el;
}

// A busy control's keys wait on its dialog, or on its area.
function hold(control) {
  const top = topLayer();
  const holder = top && top.contains(control) ? top : control.closest('[data-keys-region]');
  if (!holder) return null;
  held = { control, holder };
  return holding(holder);
}

// The control nearest to where `info` stood, in the closest area around it that still has one;
// of those, one of the same name first (a control drawn again in its place).
function nearest(info) {
  const top = topLayer();
  for (const area of info.chain) {
    if (!area.isConnected) continue;
    if (top && !top.contains(area)) return null;
    const stops = tabStops(area).filter((el) => el !== info.el);
    if (stops.length > 0) {
      const same = stops.filter((el) => nameOf(el) === info.name);
      return closest(same.length > 0 ? same : stops, info);
    }
    if (area === top || area.hasAttribute('data-keys-region')) return null;
  }
  return null;
}

function closest(stops, { x, y }) {
  let best = null;
  let bestDistance = Infinity;
  for (const el of stops) {
    const box = el.getBoundingClientRect();
    const distance = Math.hypot(box.left + box.width / 2 - x, box.top + box.height / 2 - y);
    if (distance < bestDistance) {
      best = el;
      bestDistance = distance;
    }
  }
  return best;
}

function home() {
  const top = topLayer();
  if (top) return firstChoice(top) ?? top;
  for (const el of document.querySelectorAll('[data-keys-home]')) if (usable(el)) return el;
  return tabStops(document.body)[0] ?? null;
}

function pick() {
  const named = intent?.();
  if (within(named) && focusable(named)) return named;
  for (const info of [back, last]) {
    if (!info || info.el === held?.holder) continue;
    if (within(info.el) && focusable(info.el)) return info.el;
    // A form the pointer opened in its place: the form itself, none of its fields drawn focused.
    if (inPlace?.control === info.el && within(inPlace.node)) return holding(inPlace.node);
    if (within(info.el) && info.el.disabled) {
      const holder = hold(info.el);
      if (holder) return holder;
    }
    const near = nearest(info);
    if (near) return near;
  }
  return home();
}

function settle() {
  if (keyPressing) {
    setTimeout(settle, 0);
    return;
  }
  if (moving || pendingTakes > 0) return;
  const active = document.activeElement;
  if (held && active === held.holder && !intent && !back) {
    if (focusable(held.control)) {
      const { control } = held;
      held = null;
      move(control);
    }
    return;
  }
  if (!adrift()) {
    intent = null;
    back = null;
    return;
  }
  const target = pick();
  intent = null;
  back = null;
  if (target && target !== active) move(target, { preventScroll: target === held?.holder });
}

// Once what the action changed is drawn, the keys go to `target()`, unless the user has put them
// somewhere else meanwhile.
export async function focusNext(target) {
  intent = target;
  await tick();
  settle();
}

// A dialog or form that closes gives the keys back to `opener` (as noted when it opened), when
// they were in it, or went with it, or wait on a control of it.
export function giveBack(node, opener) {
  if (!opener) return;
  const active = document.activeElement;
  const waitingInside = held !== null && active === held.holder && node.contains(held.control);
  if (!(lost() || node.contains(active) || waitingInside)) return;
  if (waitingInside) held = null;
  back = opener;
  if (waitingInside) placed = active;
  queueMicrotask(settle);
}

// The control that has the keys now, or the one that had them last.
export function keysNow() {
  const active = document.activeElement;
  return active && active !== document.body ? noted(active) : last;
}

export function takesFocus(node, { opens = 'form', always = false, initial = undefined } = {}) {
  const opener = keysNow();
  const beside = opener !== null && !node.contains(opener.el) && opener.chain.includes(node.parentElement);
  const take = opens === 'screen' || (opens === 'form' && beside && (always || byKeys));
  if (opens === 'form' && beside && !take) inPlace = { control: opener.el, node };
  if (take) {
    pendingTakes += 1;
    const takeNow = () => {
      if (keyPressing) {
        setTimeout(takeNow, 0);
        return;
      }
      pendingTakes -= 1;
      const top = topLayer();
      const target = node.isConnected && (!top || top.contains(node)) ? firstChoice(node, initial) : null;
      if (target) {
        move(target, { preventScroll: true });
        // The whole form in view, its buttons too, where it fits.
        if (opens !== 'screen') node.scrollIntoView({ block: 'nearest' });
        target.scrollIntoView({ block: 'nearest' });
      } else {
        settle();
      }
    };
    tick().then(takeNow);
  }
  return {
    destroy() {
      if (inPlace?.node === node) inPlace = null;
      if (opens !== 'screen' && beside) giveBack(node, opener);
    },
  };
}

function onFocusin(event) {
  const el = event.target;
  if (!(el instanceof HTMLElement) || el === document.body) return;
  if (!moving) {
    placed = null;
    if (held && el !== held.holder) held = null;
  }
  last = noted(el);
}

// Left for nothing: by the user (a press beside every control), or because it went or was
// disabled; only the latter is the page's to mend.
function onFocusout(event) {
  const el = event.target;
  redraw(el);
  if (event.relatedTarget) return;
  queueMicrotask(() => {
    if (!lost()) return;
    // Still able to hold them: the user let go (the window losing the keys leaves them on it).
    if (!focusable(el)) settle();
    else if (last?.el === el) last = null;
  });
}

function onWindowFocus(event) {
  if (event.target === window) redraw(document.activeElement);
}

function onInput(event) {
  byKeys = event.type === 'keydown';
  placed = null;
  if (byKeys && !keyPressing) {
    keyPressing = true;
    setTimeout(() => (keyPressing = false), 0);
  }
}

export function keepFocus() {
  const doc = document;
  const watcher = new MutationObserver(() => {
    // A busy control usable again, or the control with the keys gone (or moved in its list).
    if (held && doc.activeElement === held.holder && focusable(held.control)) settle();
    else if (last && lost()) settle();
  });
  watcher.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  doc.addEventListener('focusin', onFocusin, true);
  doc.addEventListener('focusout', onFocusout, true);
  doc.addEventListener('keydown', onInput, true);
  doc.addEventListener('pointerdown', onInput, true);
  window.addEventListener('focus', onWindowFocus);
  window.addEventListener('blur', onWindowFocus);
  return () => {
    window.removeEventListener('focus', onWindowFocus);
    window.removeEventListener('blur', onWindowFocus);
    watcher.disconnect();
    doc.removeEventListener('focusin', onFocusin, true);
    doc.removeEventListener('focusout', onFocusout, true);
    doc.removeEventListener('keydown', onInput, true);
    doc.removeEventListener('pointerdown', onInput, true);
  };
}
