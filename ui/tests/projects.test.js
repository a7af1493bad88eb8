import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filterProjects, formatLastLaunched, shortenPath } from '../src/lib/projects.js';

const project = (name, description = '', folder_path = '/home/u/x') => ({ name, description, folder_path, notes: 'secret plan' });
const list = [
  project('Alpha API', 'billing service', '/srv/alpha'),
  project('beta', 'Front end', '/home/u/Code/Beta'),
  project('Gamma', '', '/opt/gamma tools'),
];

test('the search filter: blank shows all, else name, description or folder in any case, untrimmed', () => {
  const cases = [
    ['', ['Alpha API', 'beta', 'Gamma']],
    ['   ', ['Alpha API', 'beta', 'Gamma']],
    ['ALPHA', ['Alpha API']],
    ['front', ['beta']],
    ['code/beta', ['beta']],
    ['a', ['Alpha API', 'beta', 'Gamma']],
    ['secret', []],
    ['alpha ', ['Alpha API']],
    ['api ', []],
    [' api', ['Alpha API']],
    ['gamma t', ['Gamma']],
    ['zzz', []],
  ];
  for (const [query, names] of cases) {
    assert.deepEqual(filterProjects(list, query).map((p) => p.name), names, JSON.stringify(query));
  }
  assert.equal(filterProjects(list, '  '), list, 'a blank query gives the list itself');
});

test('shortenPath: 35 characters whole, longer as "..." and the last 32', () => {
  const of = (n) => 'abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH'.slice(0, n);
  const cases = [
    ['', ''],
    [of(34), of(34)],
    [of(35), of(35)],
    [of(36), `...${of(36).slice(4)}`],
    ['/home/someone/projects/very/long/folder/name', '...e/projects/very/long/folder/name'],
  ];
  for (const [path, shown] of cases) {
    assert.equal(shortenPath(path), shown, path);
    assert.ok(shortenPath(path).length <= 35);
  }
});

test('formatLastLaunched counts elapsed 24-hour periods', () => {
  const now = Date.parse('2024-05-20T12:00:00Z');
  const ago = (hours) => new Date(now - hours * 3600000).toISOString();
  const cases = [
    [null, 'Never'],
    [undefined, 'Never'],
    [ago(0), 'Today'],
    [ago(23), 'Today'],
    [ago(24), 'Yesterday'],
    [ago(47.9), 'Yesterday'],
    [ago(48), '2d ago'],
    [ago(6 * 24 + 23), '6d ago'],
    [ago(-1), '-1d ago'],
    [ago(-24), '-1d ago'],
    [ago(7 * 24), new Date(now - 7 * 24 * 3600000).toLocaleDateString()],
    ['2024-05-19T13:00:00+02:00', 'Yesterday'],
  ];
  for (const [time, text] of cases) assert.equal(formatLastLaunched(time, now), text, String(time));
});
