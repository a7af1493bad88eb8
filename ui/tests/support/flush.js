// Lets every call and answer already under way settle: the answers of the fake backend and the
// steps that await them. `times` turns of the event loop (each lets a chain of awaits move on).
export async function flush(times = 1) {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setImmediate(resolve));
}
