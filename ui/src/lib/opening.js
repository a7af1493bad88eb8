// The page's one guard against late answers. Every unlock opens a profile; work begun while it is
// open takes a check (`const open = stillOpen()`), and once that profile has been locked open()
// answers false for good, so an answer that arrives later acts on nothing: not on the lock screen,
// not in the next profile opened. Only the unlock store ends an opening (at every lock, once the
// work that must run before the lock is done).

let opening = 0;

export function stillOpen() {
  const mine = opening;
  return () => mine === opening;
}

export function endOpening() {
  opening += 1;
}
