// The page's own view of the user's idle time. The backend answers the desktop's idle time, but
// input that reaches the page through other ways (synthesised by automation, say) may never reach
// the desktop's count; the page sees it all the same, so the smaller of the two counts.

const INPUT_EVENTS = ['keydown', 'pointerdown', 'pointermove', 'wheel', 'touchstart'];

// Starts noting the last input on `target`; answers { idleSeconds(), stop() }.
export function watchInput(target = document, now = () => performance.now()) {
  let last = now();
  const note = () => {
    last = now();
  };
  for (const type of INPUT_EVENTS) target.addEventListener(type, note, { capture: true, passive: true });
  return {
    idleSeconds: () => Math.floor((now() - last) / 1000),
    stop() {
      for (const type of INPUT_EVENTS) target.removeEventListener(type, note, { capture: true });
    },
  };
}

// Whether the idle lock is due: never at 0 minutes, else when the smaller idle time reaches the
// threshold (given in seconds: minutes * 60, shortened in test builds).
export function idleLockDue(systemIdleSeconds, pageIdleSeconds, minutes, thresholdSeconds) {
  if (!minutes) return false;
  return Math.min(systemIdleSeconds, pageIdleSeconds) >= thresholdSeconds;
}
