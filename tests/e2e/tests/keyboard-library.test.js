// The test library's keyboard (lib/focus.js): what it makes of a key that does not reach the page.
// A key lost before the window is the test machine's and may be sent again; one the window received
// and the page never saw is the program's, and fails at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp } from '../lib/setup.js';
import { keysCome, keysVerdict, tabWalk } from '../lib/focus.js';

// The page's keydowns and the window's presses, by their codes and names.
const page = (...codes) => codes.map((code) => ({ code, repeat: false }));
const window = (...keys) => keys.map((key) => ({ key, modifier: /^(Shift|Control)_/.test(key) }));
const TAB = { code: 'Tab', name: 'Tab' };
const RETURN = { code: 'Enter', name: 'Return' };

test('keysCome and keysVerdict: only a key the window never received is sent again', () => {
  const cases = [
    ['every key came', ['Tab'], [TAB], page('Tab'), window('Tab'), null, true, null],
    ['Shift+Tab, its Shift on the way', ['shift+Tab'], [TAB], page('ShiftLeft', 'Tab'), window('Shift_L', 'Tab'), null, true, null],
    ['the page late: nothing settled yet', ['Tab'], [TAB], page(), window('Tab'), null, false, null],
    ['the window late: nothing settled yet', ['Tab'], [TAB], page(), window(), null, false, null],
    [
      'received by the window, never seen by the page',
      ['Tab'],
      [TAB],
      page('ShiftRight'),
      window('Tab', 'Shift_R'),
      0,
      true,
      { fault: 'the window received Tab but the page never saw it', again: false },
    ],
    [
      'received by the window, the page saw a later key',
      ['Tab', 'Return'],
      [TAB, RETURN],
      page('Enter'),
      window('Tab', 'Return'),
      null,
      true,
      { fault: 'the window received Tab but the page never saw it', again: false },
    ],
    [
      'lost before the window',
      ['Tab'],
      [TAB],
      page('ShiftRight'),
      window('Shift_R'),
      0,
      true,
      { fault: 'Tab never reached the window', again: true },
    ],
    [
      'the second lost before the window',
      ['Tab', 'Return'],
      [TAB, RETURN],
      page('Tab', 'ShiftRight'),
      window('Tab', 'Shift_R'),
      1,
      true,
      { fault: 'Return never reached the window', again: true },
    ],
    [
      'lost before the window, a later key came: sent again it would come after that one',
      ['Tab', 'Return'],
      [TAB, RETURN],
      page('Enter'),
      window('Return'),
      null,
      true,
      { fault: 'Tab never reached the window, and a key sent after it reached the page', again: false },
    ],
  ];
  for (const [name, names, awaited, seen, received, probeAt, settled, verdict] of cases) {
    const come = keysCome(awaited, seen, received, probeAt);
    assert.equal(come.settled, settled, name);
    if (settled) assert.deepEqual(keysVerdict(names, come), verdict, name);
  }
});

test('a Tab the window received and the page never saw fails the walk, and is not sent again', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    // A page that swallows the first Tab: its listener comes before the test library's own.
    await app.driver.executeScript(
      `let swallowed = false;
       window.addEventListener('keydown', (event) => {
         if (event.code !== 'Tab' || swallowed) return;
         swallowed = true;
         event.stopImmediatePropagation();
         event.preventDefault();
       }, true);`,
    );
    await assert.rejects(tabWalk(app.driver, 3), /^Error: the window received Tab but the page never saw it$/);
    // The keys still go: the next Tab moves the focus.
    assert.equal((await tabWalk(app.driver, 1)).length, 1);
  });
});
