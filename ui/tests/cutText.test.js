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

test('a box whose text is taller than the box is a named stop of Tab while it is; one that holds its text whole is none', async () => {
  const { reachableWhenCut } = await import('../src/lib/cutText.js');
  const box = (scrollHeight, clientHeight, attributes = {}) => ({
    scrollHeight,
    clientHeight,
    attributes: { ...attributes },
    setAttribute(name, value) {
      this.attributes[name] = value;
    },
    removeAttribute(name) {
      delete this.attributes[name];
    },
  });
  const stop = { tabindex: '0', role: 'region', 'aria-label': 'Description' };
  const cases = [
    ['taller than its three lines', box(420, 60), stop],
    ['a line past them', box(80, 60), stop],
    ['exactly three lines', box(60, 60), {}],
    ['one line', box(20, 20), {}],
    ['whole again after a wider window', box(60, 60, stop), {}],
  ];
  for (const [what, element, attributes] of cases) {
    reachableWhenCut(element, 'Description');
    assert.deepEqual(element.attributes, attributes, what);
  }
});
