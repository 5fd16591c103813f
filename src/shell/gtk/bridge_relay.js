// The relay between the page bridge and the native side. Runs in an isolated script world of
// the top frame only: page scripts and frames cannot reach its message handler, and the
// address it reports is read here, where pages cannot change it.
(function () {
  'use strict';
  var handler = window.webkit.messageHandlers.zunaIpc;
  var doc = document;

  // One string: the address (which never holds a line break), a line break, the request.
  function post(reqText) {
    return handler.postMessage(location.href + '\n' + reqText);
  }

  doc.addEventListener('__zuna_ipc_call', function (e) {
    if (typeof e.detail !== 'string') return;
    post(e.detail).then(function (answer) {
      doc.dispatchEvent(new CustomEvent('__zuna_ipc_answer', { detail: answer }));
    }, function () {});
  }, true);

  // Native events, evaluated in this world by the shell.
  window.__zunaDeliver = function (text) {
    doc.dispatchEvent(new CustomEvent('__zuna_ipc_event', { detail: text }));
  };

  // Links that would open a new window, or that are clicked with Ctrl or Shift, open in the
  // default browser when their scheme is one of these.
  var OPEN_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath();
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && (el.localName === 'a' || el.localName === 'area') && el.href) {
        a = el;
        break;
      }
    }
    if (!a) return;
    var url;
    try { url = new URL(a.href); } catch (_) { return; }
    var newWindow = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow || OPEN_SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    post(JSON.stringify({ id: 0, cmd: 'plugin:opener|open_url', args: { url: url.href } }));
  });
})();
