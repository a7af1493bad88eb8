// A stand-in for the shell's message handler: each call is recorded and answered by `reply`
// (a function of { cmd, args } answering a value, or throwing the error text).
export function fakeBackend(reply) {
  const calls = [];
  globalThis.webkit = {
    messageHandlers: {
      morvathdeck: {
        async postMessage(message) {
          calls.push(message);
          try {
            return JSON.stringify({ ok: true, value: await reply(message) });
          } catch (error) {
            return JSON.stringify({ ok: false, error: String(error) });
          }
        },
      },
    },
  };
  return calls;
}
