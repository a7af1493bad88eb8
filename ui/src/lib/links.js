// Pure helpers of the Links tab.

// The URL opener takes only web addresses: one stored without a scheme is opened as https. The
// stored address itself never changes.
export function withWebScheme(address) {
  return /^https?:\/\//i.test(address) ? address : `https://${address}`;
}

// The five texts of a link as the add form and the edit mode hold them.
export function emptyLinkFields() {
  return { label: '', url: '', username: '', password: '', other: '' };
}

// The same texts with surrounding white space removed, the password too.
export function trimmedLinkFields(fields) {
  return {
    label: fields.label.trim(),
    url: fields.url.trim(),
    username: fields.username.trim(),
    password: fields.password.trim(),
    other: fields.other.trim(),
  };
}

// Which required fields of the add form are blank.
export function missingLinkFields(fields) {
  return { label: fields.label.trim() === '', url: fields.url.trim() === '' };
}

// Whether a card shows the row under its address: only when one of the three extras is there.
export function hasLinkExtras(link) {
  return Boolean(link.username || link.password || link.other);
}

// A password is hidden as six bullets, whatever its length.
export const HIDDEN_PASSWORD = '••••••';
