// Rules of the PIN fields.

export const PIN_MIN_LENGTH = 4;
// Every field that chooses, confirms or enters a PIN takes at most this many characters, so no PIN
// can be chosen that the lock screen cannot take.
export const PIN_MAX_LENGTH = 32;
// Typing checks the PIN without Enter, and every check counts toward the backend's lockout (five
// failures in a row). After this many failed checks of one entry only Enter checks, so typing a
// long PIN key by key can never lock the user out.
export const SILENT_CHECKS_PER_ENTRY = 3;

// Whether the text typed so far may be checked without Enter, given the failed silent checks of
// this entry.
export function maySilentlyCheck(pin, silentFailures) {
  return pin.length >= PIN_MIN_LENGTH && silentFailures < SILENT_CHECKS_PER_ENTRY;
}

// The failed silent checks that still count after the field changed: an emptied field starts a
// new entry.
export function entryFailures(pin, silentFailures) {
  return pin === '' ? 0 : silentFailures;
}

export const PIN_TOO_SHORT = 'PIN must be at least 4 characters';

// The checks of the two new-profile forms (first run, lock screen), in their order: the first
// broken rule's message, or '' when the name, the PIN and its confirmation pass.
export function newProfileError(name, pin, confirmation) {
  if (name.trim() === '') return 'Name is required';
  if (pin !== '' && pin.length < PIN_MIN_LENGTH) return PIN_TOO_SHORT;
  if (pin !== confirmation) return 'PINs do not match';
  return '';
}

// A new-profile form's error line once its PIN was typed in: the length message goes as soon as
// the PIN is long enough (or empty again, as a profile needs none); any other line stays.
export function errorAfterPinTyped(error, pin) {
  return error === PIN_TOO_SHORT && (pin === '' || pin.length >= PIN_MIN_LENGTH) ? '' : error;
}
