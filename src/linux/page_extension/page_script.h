#pragma once

namespace quelm::linux_shell {

// Evaluated in the main world of a top frame's new window object: a function
// that takes the native post(batch), which says whether the batch went,
// defines window.quelm.invoke / listen around it, and returns [deliver(name,
// payloadJson), settle(answersJson), answered(answersJson or null)], the
// functions that hand events to the listeners, answers to the calls, and the
// reply of the batch in flight to the bridge (null when this window already
// has the bridge).
//
// A call goes at once when no batch is in flight; calls made while one is
// go together when its reply is back (four lines a call, see
// read_call_batch). The intrinsics are taken now, before any page script
// could replace them: a page's own JSON must not be able to add lines to a
// batch.
inline constexpr char PAGE_SCRIPT[] = R"JS((post) => {
  if (Object.getOwnPropertyDescriptor(window, 'quelm')) return null;
  const stringify = JSON.stringify, parse = JSON.parse;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  let queued = '';
  let inFlight = false;
  const send = (batch) => { inFlight = post(batch); };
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
    const record = id + '\n' + command + '\n' + (bytes ? '1\n' : '0\n') + payload + '\n';
    if (inFlight) queued += record; else send(record);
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
  const answered = (answersJson) => {
    inFlight = false;
    try {
      if (answersJson !== null) settle(answersJson);
    } finally {
      if (queued !== '') { const batch = queued; queued = ''; send(batch); }
    }
  };
  Object.defineProperty(window, 'quelm', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
  return [deliver, settle, answered];
})JS";

}  // namespace quelm::linux_shell
