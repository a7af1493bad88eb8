// The page's long waits (idle poll, lock timeout, session tracker) in milliseconds. The test build
// of the program can shorten them all by one factor; the program users run never sets it, so there
// every wait is exactly as written.
const scale = Number.isInteger(globalThis.__morvathdeckTimeScale) ? globalThis.__morvathdeckTimeScale : 1;

export function scaledMs(ms) {
  return ms / scale;
}

// Seconds of real time that stand for `seconds` of the program's clock.
export function scaledSeconds(seconds) {
  return seconds / scale;
}
