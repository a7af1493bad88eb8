// The new-profile form of the first run and of the lock screen: its fields, the chosen colour and
// the checks before anything is sent.
import { errorAfterPinTyped, newProfileError } from './pin.js';

export const DEFAULT_PROFILE_COLOR = '#3B82F6';

export class NewProfileFormState {
  name = $state('');
  pin = $state('');
  confirmation = $state('');
  color = $state(DEFAULT_PROFILE_COLOR);
  creating = $state(false);
  error = $state('');

  // The primary button: nothing running and a name that is not blank.
  get mayCreate() {
    return !this.creating && this.name.trim() !== '';
  }

  // The PIN field's text changed: a length message goes once the PIN is long enough or empty.
  pinTyped(pin = this.pin) {
    this.error = errorAfterPinTyped(this.error, pin);
  }

  // A fresh form; the colour stays until another is chosen or suggested.
  clear() {
    this.name = '';
    this.pin = '';
    this.confirmation = '';
    this.error = '';
  }

  // The checks in their order, then `create(name, pin, color)` with the trimmed name and the PIN
  // as typed (null when empty); it answers '' when the profile was made, else the text for the
  // error line. Answers whether the profile was made.
  async submit(create) {
    this.error = newProfileError(this.name, this.pin, this.confirmation);
    if (this.error) return false;
    this.creating = true;
    try {
      this.error = await create(this.name.trim(), this.pin === '' ? null : this.pin, this.color);
    } finally {
      this.creating = false;
    }
    return this.error === '';
  }
}
