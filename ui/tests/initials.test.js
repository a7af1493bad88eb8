import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initials } from '../src/lib/initials.js';

test('initials of a profile name', () => {
  const cases = [
    ['Work', 'WO'],
    ['Personal', 'PE'],
    ['Client X', 'CX'],
    ['  client   acme   orvelle  ', 'CO'],
    ['a\tb\nc', 'AC'],
    ['x', 'X'],
    ['', '?'],
    ['   ', '?'],
    ['\u00a0\u2003', '?'],
    [null, '?'],
    ['straße', 'ST'],
    ['ßeta gamma', 'SSG'],
    ['ﬁrst', 'FIR'],
    ['émile zola', 'ÉZ'],
    ['İstanbul', 'İS'],
    ['😀 smile', '\ud83dS'],
    ['42', '42'],
  ];
  for (const [name, expected] of cases) assert.equal(initials(name), expected, JSON.stringify(name));
});
