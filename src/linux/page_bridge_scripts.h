#pragma once

namespace quelm::linux_shell {

// The isolated script world that alone can reach the native message handler.
inline constexpr char BRIDGE_WORLD[] = "quelm-bridge";
inline constexpr char BRIDGE_HANDLER[] = "quelm";

// Page world, top frame only: window.quelm.invoke / listen. Calls and answers
// cross to the isolated world as DOM events on the top document, which a
// frame of another origin cannot reach; strings survive the crossing.
inline constexpr char PAGE_WORLD_SCRIPT[] = R"JS((() => {
  if (window.top !== window || window.quelm) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  document.addEventListener('quelm-bridge-answer', (event) => {
    let answer;
    try { answer = JSON.parse(String(event.detail)); } catch (_) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let message;
    try {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      // "id\n\"name\"\nbytes\nargs": the relay and the native side read the
      // head without parsing the arguments, which may be megabytes.
      message = id + '\n' + JSON.stringify(String(name)) + '\n' + (bytes ? '1' : '0') + '\n' +
        (bytes ? 'null' : JSON.stringify(args === undefined ? {} : args));
    } catch (error) {
      reject('invalid args: ' + String(error && error.message || error));
      return;
    }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('quelm-bridge-call', { detail: message }));
  });
  const listen = (name, handler) => {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = { handler };
    listeners.get(key).add(entry);
    return () => { const set = listeners.get(key); if (set) set.delete(entry); };
  };
  const deliver = (name, payloadJson) => {
    const set = listeners.get(name);
    if (!set) return;
    let payload;
    try { payload = JSON.parse(payloadJson); } catch (_) { return; }
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, 'quelm', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__quelmDeliverEvent', {
    value: deliver, writable: false, configurable: false, enumerable: false });
})();)JS";

// Isolated world, top frame only: relays calls to the native handler and
// hands its answers back. The page world cannot see this world's objects.
inline constexpr char RELAY_WORLD_SCRIPT[] = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quelm;
  if (!handler) return;
  const answer = (id, text) => {
    document.dispatchEvent(new CustomEvent('quelm-bridge-answer', { detail: text }));
  };
  document.addEventListener('quelm-bridge-call', (event) => {
    const message = String(event.detail);
    const id = Number(message.slice(0, message.indexOf('\n')));
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(message).then(
      (text) => answer(id, String(text)),
      (error) => answer(id, JSON.stringify({ id, ok: false, error: String(error && error.message || error) })));
  });
})();)JS";

}  // namespace quelm::linux_shell
