import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hasLinkExtras, missingLinkFields, trimmedLinkFields, withWebScheme } from '../src/lib/links.js';

test('withWebScheme keeps http and https addresses in any letter case and puts https before the rest', () => {
  const cases = [
    ['https://example.org/repo', 'https://example.org/repo'],
    ['http://example.org', 'http://example.org'],
    ['HTTPS://EXAMPLE.ORG/Repo', 'HTTPS://EXAMPLE.ORG/Repo'],
    ['HtTp://example.org', 'HtTp://example.org'],
    ['example.org/docs', 'https://example.org/docs'],
    ['', 'https://'],
    ['ftp://example.org', 'https://ftp://example.org'],
    ['https:/example.org', 'https://https:/example.org'],
    [' https://example.org', 'https:// https://example.org'],
    ['mailto:someone@example.org', 'https://mailto:someone@example.org'],
  ];
  for (const [address, opened] of cases) assert.equal(withWebScheme(address), opened, address);
});

test('the add form: which required fields are blank, and every text trimmed, the password too', () => {
  const cases = [
    [{ label: '   ', url: '' }, { label: true, url: true }],
    [{ label: 'Repo', url: ' \t' }, { label: false, url: true }],
    [{ label: '', url: 'example.org' }, { label: true, url: false }],
    [{ label: ' Repo ', url: ' x ' }, { label: false, url: false }],
  ];
  for (const [fields, missing] of cases) assert.deepEqual(missingLinkFields(fields), missing, JSON.stringify(fields));

  assert.deepEqual(
    trimmedLinkFields({ label: ' Repo ', url: '\thttps://x\n', username: '  me@example.org ', password: ' p w ', other: ' 2FA ' }),
    { label: 'Repo', url: 'https://x', username: 'me@example.org', password: 'p w', other: '2FA' },
  );
});

test('a card shows the row under its address only with a user name, password or other notes', () => {
  const cases = [
    [{ username: '', password: '', other: '' }, false],
    [{ username: 'me', password: '', other: '' }, true],
    [{ username: '', password: 'x', other: '' }, true],
    [{ username: '', password: '', other: 'note' }, true],
  ];
  for (const [link, shown] of cases) assert.equal(hasLinkExtras(link), shown, JSON.stringify(link));
});
