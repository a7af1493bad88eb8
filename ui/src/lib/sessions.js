// Pure helpers of the project view's sessions tab and of launching.

const HEALTH = {
  valid: { label: 'Valid', color: 'var(--success)', resume: 'var(--success)' },
  stale: { label: 'Stale', color: 'var(--warning)', resume: 'var(--success)' },
  expired: { label: 'Expired', color: 'var(--danger)', resume: 'var(--warning)' },
};
const UNKNOWN = { label: 'Unknown', color: 'var(--text-tertiary)', resume: 'var(--success)' };

function health(value) {
  return Object.hasOwn(HEALTH, value) ? HEALTH[value] : UNKNOWN;
}

export const healthLabel = (value) => health(value).label;
export const healthColor = (value) => health(value).color;
export const resumeColor = (value) => health(value).resume;

// A Claude Code session id (36 characters) shows as its first 8 and "...".
export function shortId(text) {
  return text.length > 12 ? `${text.slice(0, 8)}...` : text;
}

export function formatDateTime(text) {
  return new Date(text).toLocaleString();
}

// "0 sessions", "1 session", "2 sessions".
export function countOf(count, noun) {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

// The model list: "Default" stores no model at all.
export const MODEL_OPTIONS = [
  { label: 'Default', value: '' },
  { label: 'Opus', value: 'opus' },
  { label: 'Sonnet', value: 'sonnet' },
  { label: 'Haiku', value: 'haiku' },
];

export function modelToStore(choice) {
  return choice === '' ? null : choice;
}

// What the max-turns field commits: nothing for an empty field, else the whole number its text
// starts with ("12.7" gives 12). The field's limits are not enforced here.
export function maxTurnsToStore(text) {
  if (text.trim() === '') return null;
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

export const greeting = (projectName) => `Hello Claude, its time to work on ${projectName}`;

// A new session always starts with a message: the typed one, trimmed, or the greeting.
export function initialMessage(typed, projectName) {
  const trimmed = typed.trim();
  return trimmed === '' ? greeting(projectName) : trimmed;
}

// The discovered sessions that were not there before the launch, in the answer's order.
export function newSessions(snapshot, discovered) {
  return discovered.filter((s) => !snapshot.has(s.session_id));
}
