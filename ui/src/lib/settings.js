// Rules and texts of the settings dialog.
import { PIN_MIN_LENGTH } from './pin.js';

// The auto-lock list, in its order; 0 turns the automatic lock off.
export const LOCK_TIMEOUT_CHOICES = [
  { label: 'Disabled', minutes: 0 },
  { label: '1 minute', minutes: 1 },
  { label: '2 minutes', minutes: 2 },
  { label: '5 minutes', minutes: 5 },
  { label: '10 minutes', minutes: 10 },
  { label: '15 minutes', minutes: 15 },
  { label: '30 minutes', minutes: 30 },
  { label: '1 hour', minutes: 60 },
];

export function lockTimeoutMessage(minutes) {
  return `Lock timeout set to ${minutes === 0 ? 'disabled' : `${minutes} min`}`;
}

// The set/change form's checks, in their order: a confirmation that differs comes before the
// length rule. Answers the first broken rule's message, or '' when both pass.
export function newPinError(newPin, confirmation) {
  if (newPin !== confirmation) return 'PINs do not match';
  if (newPin.length < PIN_MIN_LENGTH) return 'PIN must be at least 4 characters';
  return '';
}

// Whether a form's primary button may be pressed: nothing running and no field blank.
export function mayPress(busy, ...fields) {
  return !busy && fields.every((text) => text.trim() !== '');
}

export function deleteProfileQuestion(name) {
  return `Delete profile "${name}"? All projects, sessions, links, and notes for this profile will be removed permanently.`;
}

export const BACKUP_FILE_NAME = 'morvathdeck-backup.json';
