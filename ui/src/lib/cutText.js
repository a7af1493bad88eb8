// A text cut to fit its box (by the box's ellipsis, or shortened before it was drawn) shows its
// whole value as its tooltip; a text shown whole has none.
export function isCut(element, whole) {
  return element.scrollWidth > element.clientWidth || element.textContent !== whole;
}

export function titleWhenCut(element, whole) {
  if (isCut(element, whole)) element.title = whole;
  else element.removeAttribute('title');
}
