// Finding the transcript of a newly launched session. The launch answers before the assistant has
// written anything, so each tracker looks a few times for a session that was not listed just before
// the launch, and tracks what it finds. Trackers belong to no view: leaving the view, selecting
// another project or locking leaves them running; all their waits are kept here.
import { api } from './api.js';
import { toast } from './toast.svelte.js';
import { scaledMs } from './timing.js';
import { newSessions } from './sessions.js';

export const FIRST_CHECK_MS = 3000;
export const NEXT_CHECK_MS = 5000;
export const CHECKS = 5;

const waits = new Set();
const listeners = new Set();

// `listener(projectId)` runs (and is awaited) after sessions were tracked for that project; the
// project view reloads its list with it. Answers the function that unregisters it.
export function onSessionsTracked(listener) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// How many trackers are waiting for their next check.
export function waitingTrackers() {
  return waits.size;
}

// `snapshot`: the set of session ids that discover_sessions listed just before the launch.
export function startTracker(projectId, snapshot) {
  later(FIRST_CHECK_MS, () => check(projectId, snapshot, 1));
}

function later(ms, run) {
  const timer = setTimeout(() => {
    waits.delete(timer);
    run();
  }, scaledMs(ms));
  waits.add(timer);
}

async function check(projectId, snapshot, number) {
  let found;
  try {
    found = newSessions(snapshot, await api.discoverSessions(projectId));
    // One after the other: each add waits for the one before.
    for (const session of found) await api.addSession(projectId, session.session_id, '');
  } catch (error) {
    toast(`Auto-discover error: ${error}`, 'error');
    return;
  }
  if (found.length > 0) {
    await Promise.all([...listeners].map((listener) => Promise.resolve().then(() => listener(projectId)).catch(() => {})));
    toast('New session tracked', 'success');
  } else if (number < CHECKS) {
    later(NEXT_CHECK_MS, () => check(projectId, snapshot, number + 1));
  } else {
    toast('Could not auto-detect session. Try Discover.', 'info');
  }
}
