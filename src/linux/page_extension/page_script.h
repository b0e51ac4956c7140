#pragma once

namespace quelm::linux_shell {

// Evaluated in the main world of a top frame's new window object: a function
// that takes the native post(batch), defines window.quelm.invoke / listen
// around it, and returns [deliver(name, payloadJson), settle(answersJson)],
// the functions that hand events to the listeners and answers to the calls
// (null when this window already has the bridge).
//
// Calls made in one turn go out as one batch (four lines a call, see
// read_call_batch) when the turn's microtasks run. The intrinsics are taken
// now, before any page script could replace them: a page's own JSON must not
// be able to add lines to a batch.
inline constexpr char PAGE_SCRIPT[] = R"JS((post) => {
  if (Object.getOwnPropertyDescriptor(window, 'quelm')) return null;
  const stringify = JSON.stringify, parse = JSON.parse, defer = queueMicrotask;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  let batch = '';
  const flush = () => { const text = batch; batch = ''; post(text); };
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let command, payload;
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    try {
      command = stringify(String(name));
      payload = bytes ? 'null' : '' + stringify(args === undefined ? {} : args);
    } catch (error) {
      reject('invalid args: ' + String(error && error.message || error));
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    if (batch === '') defer(flush);
    batch += id + '\n' + command + '\n' + (bytes ? '1\n' : '0\n') + payload + '\n';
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
    try { payload = parse(payloadJson); } catch (_) { return; }
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  const settle = (answersJson) => {
    let answers;
    try { answers = parse(answersJson); } catch (_) { return; }
    for (const [id, ok, value] of answers) {
      const call = pending.get(id);
      if (!call) continue;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    }
  };
  Object.defineProperty(window, 'quelm', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
  return [deliver, settle];
})JS";

}  // namespace quelm::linux_shell
