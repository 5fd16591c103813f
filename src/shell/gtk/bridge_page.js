// The page bridge in the page's own world: window.__ZUNA_IPC__ (invoke, listen), and
// window.open handed to the default browser. Talks to the relay only through DOM events.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ZUNA_IPC__')) return;

  // Taken before any page script runs, so later changes to the globals do not reach us.
  var doc = document;
  var dispatchEvent = EventTarget.prototype.dispatchEvent;
  var addEventListener = EventTarget.prototype.addEventListener;
  var CustomEv = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var ArrayBufferCtor = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var Uint8 = Uint8Array;
  var arrayFrom = Array.from;
  var freeze = Object.freeze;
  var URLCtor = URL;

  var pending = new Map();
  var handlers = new Map(); // event name -> Map(listener id -> handler)
  var nextId = 1;

  addEventListener.call(doc, '__zuna_ipc_answer', function (e) {
    var a;
    try { a = parse(e.detail); } catch (_) { return; }
    var p = a && pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    if (a.ok) p.resolve(a.value); else p.reject(a.error);
  });

  addEventListener.call(doc, '__zuna_ipc_event', function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var set = m && handlers.get(m.event);
    if (!set) return;
    set.forEach(function (handler, id) {
      try { handler({ event: m.event, id: id, payload: m.payload }); }
      catch (err) { setTimeout(function () { throw err; }); }
    });
  });

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var req = { id: nextId++, cmd: String(cmd) };
      if (args instanceof ArrayBufferCtor) {
        req.bytes = arrayFrom(new Uint8(args));
      } else if (isView(args)) {
        req.bytes = arrayFrom(new Uint8(args.buffer, args.byteOffset, args.byteLength));
      } else {
        req.args = args === undefined ? {} : args;
      }
      var text;
      try { text = stringify(req); } catch (err) { reject(String(err)); return; }
      pending.set(req.id, { resolve: resolve, reject: reject });
      dispatchEvent.call(doc, new CustomEv('__zuna_ipc_call', { detail: text }));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('handler must be a function');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var set = handlers.get(event);
      if (!set) { set = new Map(); handlers.set(event, set); }
      set.set(id, handler);
      return function unlisten() {
        var s = handlers.get(event);
        if (!s || !s.delete(id)) return PromiseCtor.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: id })
          .then(function () {}, function () {});
      };
    });
  }

  Object.defineProperty(window, '__ZUNA_IPC__', {
    value: freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });

  // No second window: an address goes to the default browser (if the grants and the opener's
  // scope allow it); anything else is dropped.
  window.open = function (url) {
    if (url === undefined || url === null || String(url) === '') return null;
    var href;
    try { href = new URLCtor(String(url), doc.baseURI).href; } catch (_) { return null; }
    invoke('plugin:opener|open_url', { url: href }).then(function () {}, function () {});
    return null;
  };
})();
