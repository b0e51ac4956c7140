#pragma once

namespace quelm::linux_shell {

// Evaluated in the main world of a top frame's new window object: a function
// that takes the native post(batch, documentUrl), which says whether the
// batch went, defines window.quelm.invoke / listen around it, and returns
// [deliver(name, payloadJson, origin), settle(answersJson),
// answered(answersJson or null)], the functions that hand events to the
// listeners (when this document is of the origin, "scheme://host[:port]",
// of the page the client admitted), answers to the calls, and the reply of
// the batch in flight to the bridge (null when this window already has the
// bridge).
//
// A call goes at once when no batch is in flight; calls made while one is
// go together when its reply is back (four lines a call, see
// read_call_batch). The intrinsics are taken now, before any page script
// could replace them: a page's own JSON must not be able to add lines to a
// batch.
inline constexpr char PAGE_SCRIPT[] = R"JS((post) => {
  if (Object.getOwnPropertyDescriptor(window, 'quelm')) return null;
  const stringify = JSON.stringify, parse = JSON.parse;
  // The document's own location, which no page script can replace.
  const here = window.location;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  let queued = '';
  let inFlight = false;
  const send = (batch) => { inFlight = post(batch, here.href); };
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
  const deliver = (name, payloadJson, origin) => {
    if (here.protocol + '//' + here.host !== origin) return;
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

// Evaluated in the main world of a top frame's new window object, before any
// page script. The engine answers Notification.requestPermission without
// the user's click with "denied", also where the page already holds the
// permission, and a page that asks as it loads would conclude it may not
// notify; a page that holds an answer ("granted" or "denied") gets that one
// without a prompt, and asking stays the engine's where it holds none.
inline constexpr char NOTIFICATION_PERMISSION_SCRIPT[] = R"JS((() => {
  const Notification_ = window.Notification;
  if (typeof Notification_ !== 'function') return;
  const method = Object.getOwnPropertyDescriptor(Notification_, 'requestPermission');
  if (!method || typeof method.value !== 'function') return;
  const request = method.value, apply = Reflect.apply, get = Reflect.get;
  const Promise_ = Promise, then = Promise.prototype.then;
  const wrapped = {
    requestPermission(callback) {
      // The engine's own static, which need not be an accessor.
      const held = get(Notification_, 'permission');
      if (held !== 'granted' && held !== 'denied') return apply(request, this, arguments);
      const answer = new Promise_((resolve) => resolve(held));
      // The engine calls the old form's callback after the call returns, too.
      if (typeof callback === 'function') apply(then, answer, [callback]);
      return answer;
    },
  };
  Object.defineProperty(Notification_, 'requestPermission', {
    value: wrapped.requestPermission, writable: method.writable, enumerable: method.enumerable,
    configurable: method.configurable });
})())JS";

// Evaluated in the main world of a subframe's new window object: a function
// that takes the native report(url) and calls it whenever the user clicks a
// link or sends a form that loads in this frame itself. It listens before
// any page script can, and only to the user's own input.
inline constexpr char FRAME_SCRIPT[] = R"JS((report) => {
  const closest = Element.prototype.closest;
  const inPlace = (target) => !target || target.toLowerCase() === '_self';
  window.addEventListener('click', (event) => {
    if (!event.isTrusted || !(event.target instanceof Element)) return;
    const link = closest.call(event.target, 'a[href], area[href]');
    if (link && inPlace(link.target)) report(link.href);
  }, true);
  window.addEventListener('submit', (event) => {
    if (!event.isTrusted) return;
    const submitter = event.submitter;
    const target = submitter && submitter.hasAttribute('formtarget') ? submitter.formTarget : event.target.target;
    const action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : event.target.action;
    if (inPlace(target)) report(action);
  }, true);
})JS";

// Evaluated in the main world of a subframe's new window object, before any
// page script: a function that takes the native ask(origin, name, done) and
// wraps navigator.permissions.query, which the engine answers for the top
// page, so that it tells what a request from this frame's own origin would
// get; ask calls done(state) with "granted", "denied" or "prompt" where the
// frame's state is another than the page's, or "" where the engine's answer
// holds. The page still gets the engine's PermissionStatus; a state of the
// frame's own is that status's own `state`.
inline constexpr char FRAME_PERMISSIONS_SCRIPT[] = R"JS((ask) => {
  const Permissions = window.Permissions, Status = window.PermissionStatus;
  if (typeof Permissions !== 'function' || typeof Status !== 'function') return;
  const method = Object.getOwnPropertyDescriptor(Permissions.prototype, 'query');
  const state = Object.getOwnPropertyDescriptor(Status.prototype, 'state');
  const name = Object.getOwnPropertyDescriptor(Status.prototype, 'name');
  if (!method || typeof method.value !== 'function' || !state || !state.get) return;
  const query = method.value, apply = Reflect.apply, defineProperty = Object.defineProperty;
  const Promise_ = Promise, then = Promise.prototype.then, String_ = String;
  const origin = self.origin;
  const wrapped = {
    query(descriptor) {
      // The status names the permission where the engine has `name`;
      // otherwise the descriptor, read once as the engine reads it.
      let named, asked;
      try {
        if (!name || !name.get) named = descriptor.name;
        asked = apply(query, this, [descriptor]);
      } catch (error) {
        return new Promise_((resolve, reject) => reject(error));
      }
      return new Promise_((resolve, reject) => apply(then, asked, [(status) => {
        ask(origin, String_(name && name.get ? apply(name.get, status, []) : named), (frameState) => {
          if (frameState && frameState !== apply(state.get, status, []))
            defineProperty(status, 'state', { get: () => frameState, enumerable: true, configurable: true });
          resolve(status);
        });
      }, reject]));
    },
  };
  defineProperty(Permissions.prototype, 'query', {
    value: wrapped.query, writable: method.writable, enumerable: method.enumerable, configurable: method.configurable });
})JS";

}  // namespace quelm::linux_shell
