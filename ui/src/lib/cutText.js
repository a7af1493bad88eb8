// A text cut to fit its box (by the box's ellipsis, or shortened before it was drawn) shows its
// whole value as its tooltip; a text shown whole has none.
export function isCut(element, whole) {
  return element.scrollWidth > element.clientWidth || element.textContent !== whole;
}

export function titleWhenCut(element, whole) {
  if (isCut(element, whole)) element.title = whole;
  else element.removeAttribute('title');
}

// A box whose text is taller than the box scrolls on its own; while it does, the keys can reach it
// too: it is a stop of Tab, named `name`, that the arrow and page keys scroll.
export function reachableWhenCut(element, name) {
  if (element.scrollHeight > element.clientHeight) {
    element.setAttribute('tabindex', '0');
    element.setAttribute('role', 'region');
    element.setAttribute('aria-label', name);
  } else {
    for (const attribute of ['tabindex', 'role', 'aria-label']) element.removeAttribute(attribute);
  }
}

// The same, kept true as the box's size and its text change: <p use:scrollsWhenCut={{ name, text }}>.
export function scrollsWhenCut(node, { name }) {
  let current = name;
  const check = () => reachableWhenCut(node, current);
  const observer = new ResizeObserver(check);
  observer.observe(node);
  check();
  return {
    // Once the new text is drawn.
    update(next) {
      current = next.name;
      queueMicrotask(check);
    },
    destroy() {
      observer.disconnect();
    },
  };
}
