// The page tests' one stand-in for the shell's message handler.
//
//   const calls = fakeBackend({ list_projects: [alpha], create_project: ({ name }) => ({ id: 'n', name }) });
//
// Each call is recorded as { cmd, args } and answered from the table: a value, or a function of
// the arguments answering (a promise of) one; a command not in the table answers null. A table may
// also be one function of { cmd, args }. The one way to make a call fail is to answer
// refuse(text): the page then sees the failure with exactly that text.

class Refusal {
  constructor(text) {
    this.text = text;
  }
}

export function refuse(text) {
  return new Refusal(text);
}

// An answer the test gives later: `held.reply` goes into the table; held.answer(value) or
// held.fail(text) settles every call waiting for it.
export function held() {
  let settle;
  const promise = new Promise((resolve) => {
    settle = resolve;
  });
  return {
    reply: () => promise,
    answer: (value) => settle(value),
    fail: (text) => settle(refuse(text)),
  };
}

// The bare handler: `reply(message)` answers the envelope text (or throws) as the shell would.
export function fakeHandler(reply) {
  const calls = [];
  globalThis.webkit = {
    messageHandlers: {
      morvathdeck: {
        postMessage(message) {
          calls.push(message);
          return reply(message);
        },
      },
    },
  };
  return calls;
}

export function fakeBackend(table = {}) {
  const answer = typeof table === 'function' ? table : ({ cmd, args }) => {
    const entry = cmd in table ? table[cmd] : null;
    return typeof entry === 'function' ? entry(args) : entry;
  };
  return fakeHandler(async (message) => {
    const value = await answer(message);
    return JSON.stringify(value instanceof Refusal ? { ok: false, error: value.text } : { ok: true, value: value ?? null });
  });
}

// The command names of the calls, in their order.
export const cmds = (calls) => calls.map((c) => c.cmd);
