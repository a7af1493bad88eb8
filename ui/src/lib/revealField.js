// A field that takes the keys inside a dialog is scrolled wholly into view, its label with it, and
// the heading of its section too where that fits. The browser view only brings the field's caret
// into view: a field then stands at the area's edge with its label cut off, and a text area shows
// its first line without its bottom (and its resize corner).
//
//   <div class="modal-card" use:revealsFields>

const FIELDS = 'input, select, textarea';
const EDGE_ROOM = 8;

// The scroll position that brings the most of `wanted` into the area's view that fits, moving as
// little as it can: `wanted` are the boxes to show, the most wanted first (the field, its label, its
// heading), each { top, bottom } in the window like the area's `view`. When even the first does not
// fit, its top is brought to the view's top.
export function revealedScrollTop(view, scrollTop, wanted) {
  const room = view.bottom - view.top;
  let shown = null;
  for (const box of wanted) {
    if (shown === null) {
      shown = { top: box.top, bottom: box.bottom };
      continue;
    }
    const joined = { top: Math.min(shown.top, box.top), bottom: Math.max(shown.bottom, box.bottom) };
    if (joined.bottom - joined.top > room) break;
    shown = joined;
  }
  if (shown === null) return scrollTop;
  if (shown.top < view.top || shown.bottom - shown.top > room) return scrollTop - (view.top - shown.top);
  if (shown.bottom > view.bottom) return scrollTop + (shown.bottom - view.bottom);
  return scrollTop;
}

// The nearest area around `el` inside `node` that scrolls (the node itself included).
function scrollingArea(el, node) {
  for (let box = el.parentElement; box; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box);
    if ((overflowY === 'auto' || overflowY === 'scroll') && box.scrollHeight > box.clientHeight) return box;
    if (box === node) return null;
  }
  return null;
}

// What names a field: its <label>, else the element its aria-labelledby names.
function labelOf(field) {
  if (field.labels?.length) return field.labels[0];
  const id = field.getAttribute('aria-labelledby')?.split(/\s+/)[0];
  return id ? document.getElementById(id) : null;
}

function reveal(field, node) {
  const area = scrollingArea(field, node);
  if (!area) return;
  const label = labelOf(field);
  const heading = field.closest('section')?.querySelector('h2, h3');
  const wanted = [field, label, heading].filter(Boolean).map((el) => el.getBoundingClientRect());
  const box = area.getBoundingClientRect();
  // The view inside the area's borders, less a little room at its edges.
  const inset = Math.min(EDGE_ROOM, area.clientHeight / 4);
  const top = box.top + area.clientTop;
  const view = { top: top + inset, bottom: top + area.clientHeight - inset };
  const next = revealedScrollTop(view, area.scrollTop, wanted);
  if (next !== area.scrollTop) area.scrollTop = next;
}

export function revealsFields(node) {
  // A field pressed with the pointer is where the user sees it: it stays where it is. The press
  // gives the focus before it ends.
  let pressed = null;
  let frame = null;
  const onPointerdown = (event) => {
    pressed = event.target;
  };
  const onPointerup = () => {
    pressed = null;
  };
  const onFocusin = (event) => {
    const field = event.target;
    const byPointer = pressed !== null && field.contains(pressed);
    if (byPointer || !(field instanceof HTMLElement) || !field.matches(FIELDS)) return;
    // After the browser view's own scrolling to the caret, which follows the focus event.
    if (frame !== null) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = null;
      if (document.activeElement === field) reveal(field, node);
    });
  };
  node.addEventListener('pointerdown', onPointerdown, true);
  window.addEventListener('pointerup', onPointerup, true);
  window.addEventListener('pointercancel', onPointerup, true);
  node.addEventListener('focusin', onFocusin);
  return {
    destroy() {
      if (frame !== null) cancelAnimationFrame(frame);
      node.removeEventListener('pointerdown', onPointerdown, true);
      window.removeEventListener('pointerup', onPointerup, true);
      window.removeEventListener('pointercancel', onPointerup, true);
      node.removeEventListener('focusin', onFocusin);
    },
  };
}
