// Keeps the keyboard in the topmost open dialog (project form, settings, confirmation, name prompt,
// tour): it takes the focus when it opens, Tab and Shift+Tab go round its own controls, focus that
// lands behind it is brought back, and when it closes the focus returns to where it was.
//
//   <div class="card" use:trapFocus>                      first field, else first control
//   <div use:trapFocus={{ initial: () => cancelButton }}> a control of its own choosing
//   <div use:trapFocus={{ self: true }}>                  the dialog itself (tabindex -1), Tab then starts at its top
//   <div use:trapFocus={{ allow: (el) => lit.contains(el) }}>  more that may hold the focus
//   <div use:trapFocus={{ ready: shown }}>                 takes the focus again once `ready` turns true
//
// A dialog opened over another one holds the keys until it closes; the one below then has them
// again.
import { tick } from 'svelte';
import { dropLayer, firstChoice as defaultChoice, giveBack, giveKeys, keysNow, pushLayer, tabStops, topLayer, usable } from './focusNext.js';

export function trapFocus(node, options = {}) {
  let settings = options ?? {};
  const opener = keysNow();
  let last = null;
  if (!node.hasAttribute('tabindex')) node.setAttribute('tabindex', '-1');

  const onTop = () => topLayer() === node;

  function firstChoice() {
    if (settings.self) return node;
    return defaultChoice(node, settings.initial) ?? node;
  }

  function take() {
    giveKeys(firstChoice());
  }

  // Between its own controls Tab moves the focus as it always does (so the control shows the
  // keyboard's focus ring); from the last one it goes round to the first and back. Shift+Tab may
  // come as ISO_Left_Tab, which not every keymap names "Tab": its key code is Tab's.
  function onKeydown(event) {
    if (!onTop() || (event.key !== 'Tab' && event.code !== 'Tab') || event.defaultPrevented) return;
    const stops = tabStops(node);
    const at = stops.indexOf(document.activeElement);
    let next = null;
    if (stops.length === 0) next = node;
    else if (at === -1) next = event.shiftKey ? stops.at(-1) : stops[0];
    else if (event.shiftKey && at === 0) next = stops.at(-1);
    else if (!event.shiftKey && at === stops.length - 1) next = stops[0];
    if (next === null) return;
    event.preventDefault();
    // The keys moved it, so it shows as the keys' focus: after a click the browser would not draw
    // the ring on a focus that a script moved.
    next.focus({ focusVisible: true });
  }

  function onFocusin(event) {
    if (!onTop()) return;
    const el = event.target;
    if (node.contains(el)) {
      last = el;
      return;
    }
    if (settings.allow?.(el)) return;
    giveKeys(last && node.contains(last) && usable(last) ? last : firstChoice());
  }

  pushLayer(node);
  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusin, true);
  take();

  return {
    update(next) {
      const wasReady = settings.ready;
      settings = next ?? {};
      // Controls drawn later (the tour's tooltip) take the focus once they are there.
      if (settings.ready && !wasReady) tick().then(() => onTop() && take());
    },
    destroy() {
      document.removeEventListener('keydown', onKeydown, true);
      document.removeEventListener('focusin', onFocusin, true);
      dropLayer(node);
      // Only focus that went with the dialog goes back (to the control that opened it, or the one
      // in its place); focus taken by a screen that came in its place (the lock screen's PIN
      // field) stays there.
      giveBack(node, opener);
    },
  };
}
