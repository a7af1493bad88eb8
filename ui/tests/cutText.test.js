import { test } from 'node:test';
import assert from 'node:assert/strict';
import { titleWhenCut } from '../src/lib/cutText.js';

// A drawn text as the helper sees it: how wide it is against its box, what it shows, its title.
function drawn(textContent, scrollWidth, clientWidth, title = null) {
  return {
    textContent,
    scrollWidth,
    clientWidth,
    title,
    removeAttribute(name) {
      if (name === 'title') this.title = null;
    },
  };
}

test('a text cut by its box or shortened before it was drawn gets its whole value as its title; one shown whole gets none', () => {
  const cases = [
    ['cut by the ellipsis', drawn('Quarterly reconciliation', 300, 120), 'Quarterly reconciliation', 'Quarterly reconciliation'],
    ['shortened before drawing', drawn('...code/alpha-service', 120, 120), '/home/me/code/alpha-service', '/home/me/code/alpha-service'],
    ['shown whole', drawn('Beta', 40, 120), 'Beta', null],
    ['shown whole, its old title dropped', drawn('Beta', 40, 120, 'Beta'), 'Beta', null],
    ['exactly as wide as its box', drawn('Gamma', 120, 120), 'Gamma', null],
  ];
  for (const [what, element, whole, title] of cases) {
    titleWhenCut(element, whole);
    assert.equal(element.title, title, what);
  }
});
