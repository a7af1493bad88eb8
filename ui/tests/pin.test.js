import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PIN_MAX_LENGTH, SILENT_CHECKS_PER_ENTRY, entryFailures, errorAfterPinTyped, maySilentlyCheck, newProfileError } from '../src/lib/pin.js';

test('whether typing alone may check the PIN', () => {
  const cases = [
    // pin, failed silent checks of this entry, may check
    ['', 0, false],
    ['123', 0, false],
    ['1234', 0, true],
    ['12345', 1, true],
    ['123456', 2, true],
    ['1234567', 3, false],
    ['12345678901234567890', 3, false],
    ['1234', 7, false],
  ];
  for (const [pin, failures, expected] of cases) {
    assert.equal(maySilentlyCheck(pin, failures), expected, `${pin} after ${failures}`);
  }
});

test('an emptied field starts a new entry', () => {
  const cases = [
    ['', 3, 0],
    ['', 0, 0],
    ['1', 3, 3],
    ['12345', 2, 2],
  ];
  for (const [pin, failures, expected] of cases) assert.equal(entryFailures(pin, failures), expected);
});

// A PIN typed one key at a time, every silent check failing (each one counts toward the backend's
// lockout at five): how many checks the typing makes.
function silentChecksWhileTyping(pin) {
  let failures = 0;
  let checks = 0;
  let text = '';
  for (const key of pin) {
    text += key;
    failures = entryFailures(text, failures);
    if (maySilentlyCheck(text, failures)) {
      checks += 1;
      failures += 1;
    }
  }
  return checks;
}

test('typing a PIN key by key never makes the five failed checks of a lockout', () => {
  const cases = [
    ['123', 0],
    ['1234', 1],
    ['12345', 2],
    ['123456', 3],
    ['1234567', 3],
    ['123456789', 3],
    ['x'.repeat(PIN_MAX_LENGTH), 3],
  ];
  for (const [pin, checks] of cases) assert.equal(silentChecksWhileTyping(pin), checks, `${pin.length} characters`);
  assert.ok(SILENT_CHECKS_PER_ENTRY < 5);
});

test('the checks of a new profile, in their order', () => {
  const cases = [
    ['Work', '', '', ''],
    ['Work', '1234', '1234', ''],
    ['', '12', '34', 'Name is required'],
    [' \t ', '', '', 'Name is required'],
    ['Work', '123', '', 'PIN must be at least 4 characters'],
    ['Work', '123', '123', 'PIN must be at least 4 characters'],
    ['Work', '', 'left over', 'PINs do not match'],
    ['Work', '1234', '1235', 'PINs do not match'],
    ['Work', '    ', '    ', ''],
    ['Work', '1234 ', '1234', 'PINs do not match'],
  ];
  for (const [name, pin, confirmation, expected] of cases) {
    assert.equal(newProfileError(name, pin, confirmation), expected, JSON.stringify([name, pin, confirmation]));
  }
});

test('a new-profile form\'s length message goes once the PIN is long enough or empty; other lines stay', () => {
  const short = 'PIN must be at least 4 characters';
  const cases = [
    // error line, PIN now, error line after
    [short, '123', short],
    [short, '1234', ''],
    [short, '12345', ''],
    [short, '', ''],
    ['PINs do not match', '1234', 'PINs do not match'],
    ['Name is required', '1234', 'Name is required'],
    ['', '12', ''],
  ];
  for (const [error, pin, expected] of cases) assert.equal(errorAfterPinTyped(error, pin), expected, `${error} / ${pin}`);
});
