// The command bridge: the shell's request channel. The shell answers every call with one JSON
// envelope, {"ok":true,"value":...} or {"ok":false,"error":"text"}; a failure always rejects with
// that one plain text, never with an Error object, so callers can write "Prefix: " + error.

function asText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

export function invoke(cmd, args = {}) {
  const handler = globalThis.webkit?.messageHandlers?.morvathdeck;
  if (!handler) return Promise.reject('The command bridge is not available');
  let sent;
  try {
    sent = handler.postMessage({ cmd, args });
  } catch (reason) {
    return Promise.reject(asText(reason));
  }
  return Promise.resolve(sent).then(
    (reply) => {
      let envelope;
      try {
        envelope = JSON.parse(reply);
      } catch {
        throw 'Malformed answer from the command bridge';
      }
      if (envelope.ok) return envelope.value;
      throw asText(envelope.error);
    },
    (reason) => {
      throw asText(reason);
    },
  );
}
