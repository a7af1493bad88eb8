import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PIN_MAX_LENGTH } from '../src/lib/pin.js';
import {
  BACKUP_FILE_NAME,
  LOCK_TIMEOUT_CHOICES,
  deleteProfileQuestion,
  lockTimeoutMessage,
  mayPress,
  newPinError,
} from '../src/lib/settings.js';

test('the set/change form checks the confirmation before the length', () => {
  const cases = [
    // new PIN, confirmation, message
    ['12', '13', 'PINs do not match'],
    ['12', '12', 'PIN must be at least 4 characters'],
    ['123', '', 'PINs do not match'],
    ['1234', '1234', ''],
    ['1234', '1234 ', 'PINs do not match'],
    ['  12', '  12', ''],
    ['   ', '   ', 'PIN must be at least 4 characters'],
    ['x'.repeat(PIN_MAX_LENGTH), 'x'.repeat(PIN_MAX_LENGTH), ''],
  ];
  for (const [pin, confirmation, expected] of cases) {
    assert.equal(newPinError(pin, confirmation), expected, JSON.stringify([pin, confirmation]));
  }
});

test('a form button is pressable only while idle and with no blank field', () => {
  const cases = [
    // busy, fields, pressable
    [false, ['1234', '1234'], true],
    [true, ['1234', '1234'], false],
    [false, ['1234', ''], false],
    [false, ['    ', '    '], false],
    [false, [' 1 ', '\t'], false],
    [false, ['x'], true],
  ];
  for (const [busy, fields, expected] of cases) assert.equal(mayPress(busy, ...fields), expected, JSON.stringify([busy, fields]));
});

test('the auto-lock list, in its order, and what a choice reports', () => {
  assert.deepEqual(
    LOCK_TIMEOUT_CHOICES.map(({ label, minutes }) => [label, minutes]),
    [
      ['Disabled', 0],
      ['1 minute', 1],
      ['2 minutes', 2],
      ['5 minutes', 5],
      ['10 minutes', 10],
      ['15 minutes', 15],
      ['30 minutes', 30],
      ['1 hour', 60],
    ],
  );
  const cases = [
    [0, 'Lock timeout set to disabled'],
    [1, 'Lock timeout set to 1 min'],
    [15, 'Lock timeout set to 15 min'],
    [60, 'Lock timeout set to 60 min'],
  ];
  for (const [minutes, message] of cases) assert.equal(lockTimeoutMessage(minutes), message);
});

test('the question before a profile is deleted, and the backup file name', () => {
  assert.equal(
    deleteProfileQuestion('Work'),
    'Delete profile "Work"? All projects, sessions, links, and notes for this profile will be removed permanently.',
  );
  assert.equal(BACKUP_FILE_NAME, 'morvathdeck-backup.json');
});
