// Work that must finish while the profile is still unlocked (a pending notes save, the tour's
// sample project): a component registers a task, and locking awaits every registered task, for a
// bounded time and ignoring failures, before it calls lock_app.
//
//   $effect(() => onBeforeLock(async () => { await saveNow(); }));   // unregisters on unmount

export const BEFORE_LOCK_TIMEOUT_MS = 2000;

const tasks = new Set();

// Registers `task` (a function, may be async); answers the function that unregisters it.
export function onBeforeLock(task) {
  const entry = { task };
  tasks.add(entry);
  return () => {
    tasks.delete(entry);
  };
}

// Runs every registered task side by side and resolves once all have settled or the time is up.
export function runBeforeLock(timeoutMs = BEFORE_LOCK_TIMEOUT_MS) {
  const running = [...tasks].map(({ task }) => {
    try {
      return Promise.resolve(task()).catch(() => {});
    } catch {
      return Promise.resolve();
    }
  });
  if (running.length === 0) return Promise.resolve();
  let timer;
  const expiry = new Promise((resolve) => {
    timer = setTimeout(resolve, timeoutMs);
  });
  return Promise.race([Promise.all(running), expiry]).finally(() => clearTimeout(timer));
}
