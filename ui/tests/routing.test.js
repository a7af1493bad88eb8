import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupRoute } from '../src/lib/routing.js';

test('where start-up goes, by the profiles listed', () => {
  const open = (name) => ({ id: name, name, has_pin: false });
  const locked = (name) => ({ id: name, name, has_pin: true });
  const cases = [
    [[], 'first-run'],
    [[open('Solo')], 'open-only-profile'],
    [[locked('Solo')], 'picker'],
    [[open('A'), open('B')], 'picker'],
    [[open('A'), locked('B')], 'picker'],
  ];
  for (const [profiles, route] of cases) assert.equal(startupRoute(profiles), route, JSON.stringify(profiles));
});
