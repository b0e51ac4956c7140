#pragma once

namespace quelm::linux_shell {

// Evaluated in the main world of a top frame's new window object: a function
// that takes the native post(command, bytes, args, resolve, reject), defines
// window.quelm.invoke / listen around it, and returns the function that hands
// events to the listeners (null when this window already has the bridge).
inline constexpr char PAGE_SCRIPT[] = R"JS((post) => {
  if (Object.getOwnPropertyDescriptor(window, 'quelm')) return null;
  const listeners = new Map();
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let command, payload;
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    try {
      command = JSON.stringify(String(name));
      payload = bytes ? 'null' : '' + JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      reject('invalid args: ' + String(error && error.message || error));
      return;
    }
    post(command, bytes, payload, resolve, reject);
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
  return deliver;
})JS";

}  // namespace quelm::linux_shell
