import { test } from 'node:test';
import assert from 'node:assert/strict';
import { revealedScrollTop } from '../src/lib/revealField.js';

test('a field with the keys is scrolled wholly into view with its label, and its heading where all three fit, moving as little as it can', () => {
  // An area seen from 100 to 500 in the window, scrolled 300 down.
  const view = { top: 100, bottom: 500 };
  const field = (top, height = 40) => ({ top, bottom: top + height });
  const cases = [
    ['in view with label and heading: stays', [field(300), field(278, 16), field(200, 20)], 300],
    ['cut at the bottom: up by the cut', [field(480), field(458, 16), field(380, 20)], 320],
    ['cut at the top with its label: its heading brought to the top', [field(90), field(68, 16), field(-10, 20)], 190],
    ['the label cut above the field: the heading too, as all fit', [field(110), field(88, 16), field(20, 20)], 220],
    ['the heading too far above to fit: field and label in view, as they were', [field(450), field(428, 16), field(0, 20)], 300],
    ['the heading too far above to fit, the field cut at the bottom: up by the cut', [field(480), field(458, 16), field(0, 20)], 320],
    ['the heading too far above to fit, the label cut at the top: the label at the top', [field(102), field(80, 16), field(-300, 20)], 280],
    ['no heading: field and label, up by the cut', [field(480), field(458, 16)], 320],
    ['a field taller than the view: its top at the top', [field(50, 600), field(28, 16)], 250],
    ['a field taller than the view below it', [field(300, 600)], 500],
    ['nothing to show', [], 300],
  ];
  for (const [what, wanted, scrollTop] of cases) assert.equal(revealedScrollTop(view, 300, wanted), scrollTop, what);
});
