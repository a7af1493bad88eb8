// The avatar text of a profile name: the first two characters of a one-word name, else the first
// characters of the first and the last word; "?" for a blank name. Characters are UTF-16 units as
// the page counts them, and upper-casing is the full mapping, so "ß" becomes "SS".
export function initials(name) {
  const words = String(name ?? '')
    .trim()
    .split(/\s+/)
    .filter((word) => word !== '');
  if (words.length === 0) return '?';
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}
