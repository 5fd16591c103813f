// Injected into every top-level page of the main window before the page's own scripts:
// the offline overlay and connection heartbeat on the service's pages, a back button on
// foreign pages, nothing on the local loader page. @ZUNA_...@ placeholders are filled in
// at build time.
(function () {
  'use strict';

  var APP_HOSTS = ['@ZUNA_REMOTE_HOST@', 'localhost'];
  var LOCAL_SCHEME = '@ZUNA_LOCAL_SCHEME@';
  var LOCAL_HOST = '@ZUNA_LOCAL_HOST@';
  var OVERLAY_ID = '__zuna_offline__';
  var MSG_ID = '__zuna_offline_msg__';
  var HEARTBEAT_MS = 8000;
  var CHECK_TIMEOUT_MS = 5000;
  var ONLINE_DELAY_MS = 1000;
  var TOP = '2147483647';

  var MSG_UNREACHABLE = 'Serveris laikinai nepasiekiamas.<br>Bandoma prisijungti iš naujo\u2026';
  var MSG_OFFLINE = 'Interneto ryšys nutrūko.<br>Laukiama ryšio atnaujinimo\u2026';

  var WIFI_OFF_ICON =
    '<svg width="48" height="48" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<path d="M1.5 8.5a15 15 0 0 1 21 0"/><path d="M5 12a10 10 0 0 1 14 0"/>' +
    '<path d="M8.5 15.5a5 5 0 0 1 7 0"/><circle cx="12" cy="19" r="0.75"/>' +
    '<line x1="3" y1="3" x2="21" y2="21"/></svg>';

  var host = location.hostname;
  var href = location.href;

  if (href.indexOf(LOCAL_SCHEME + '://') === 0 || (LOCAL_HOST !== '' && host === LOCAL_HOST)) {
    return;
  }

  function whenBody(fn) {
    if (document.body) {
      fn();
    } else {
      document.addEventListener('DOMContentLoaded', fn);
    }
  }

  function addBackButton() {
    var btn = document.createElement('button');
    btn.textContent = '\u2190 ZUNA';
    btn.style.cssText =
      'position:fixed;top:12px;left:12px;z-index:' + TOP + ';padding:6px 14px;' +
      'font:500 13px -apple-system,BlinkMacSystemFont,sans-serif;color:#fff;' +
      'background:rgba(15,23,42,0.85);border:none;border-radius:6px;cursor:pointer;' +
      'backdrop-filter:blur(4px);-webkit-backdrop-filter:blur(4px);' +
      'box-shadow:0 2px 8px rgba(0,0,0,0.2);';
    btn.addEventListener('mouseenter', function () { btn.style.background = 'rgba(15,23,42,0.95)'; });
    btn.addEventListener('mouseleave', function () { btn.style.background = 'rgba(15,23,42,0.85)'; });
    btn.addEventListener('click', function () { history.back(); });
    whenBody(function () { document.body.appendChild(btn); });
  }

  if (APP_HOSTS.indexOf(host) === -1) {
    addBackButton();
    return;
  }

  var overlayVisible = false;
  var checking = false;

  function ensureOverlay() {
    if (document.getElementById(OVERLAY_ID)) return;
    var overlay = document.createElement('div');
    overlay.id = OVERLAY_ID;
    overlay.style.cssText =
      'position:fixed;top:0;right:0;bottom:0;left:0;z-index:' + TOP + ';display:none;' +
      'background:#f8fafc;color:#0f172a;' +
      'font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;' +
      'flex-direction:column;align-items:center;justify-content:center;text-align:center;' +
      'padding:2rem;box-sizing:border-box;';
    overlay.innerHTML =
      '<div style="max-width:380px">' +
      '<div style="font-size:1.5rem;font-weight:700;letter-spacing:-0.025em;margin-bottom:2rem">' +
      'ZUNA Virmena</div>' +
      '<div style="width:48px;height:48px;color:#94a3b8;margin:0 auto 1rem">' + WIFI_OFF_ICON +
      '</div>' +
      '<p id="' + MSG_ID + '" style="color:#64748b;font-size:.875rem;line-height:1.6;' +
      'margin:0 0 1.5rem">' + MSG_UNREACHABLE + '</p>' +
      '<button type="button" style="display:inline-flex;align-items:center;' +
      'justify-content:center;padding:.5rem 1.25rem;font-size:.875rem;font-weight:500;' +
      'color:#fff;background:#0f172a;border:none;border-radius:.375rem;cursor:pointer">' +
      'Bandyti dar kartą</button></div>';
    var button = overlay.querySelector('button');
    button.addEventListener('mouseenter', function () { button.style.background = '#1e293b'; });
    button.addEventListener('mouseleave', function () { button.style.background = '#0f172a'; });
    button.addEventListener('click', function () { window.__zunaRetryNow(); });
    whenBody(function () { document.body.appendChild(overlay); });
  }

  // msg is one of this script's own constants, never text from elsewhere.
  function showOverlay(msg) {
    ensureOverlay();
    var overlay = document.getElementById(OVERLAY_ID);
    if (!overlay) return;
    overlay.style.display = 'flex';
    overlayVisible = true;
    if (msg) document.getElementById(MSG_ID).innerHTML = msg;
  }

  function hideOverlay() {
    var overlay = document.getElementById(OVERLAY_ID);
    if (overlay) overlay.style.display = 'none';
    overlayVisible = false;
  }

  function checkConnectivity() {
    if (checking) return;
    checking = true;
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, CHECK_TIMEOUT_MS);
    fetch(location.origin + '/', {
      method: 'HEAD',
      cache: 'no-store',
      redirect: 'manual',
      signal: controller.signal
    }).then(function () {
      clearTimeout(timer);
      if (overlayVisible) {
        hideOverlay();
        location.reload();
      }
    }, function () {
      if (!overlayVisible) showOverlay(MSG_UNREACHABLE);
    }).then(function () {
      checking = false;
    });
  }

  window.__zunaRetryNow = function () { checkConnectivity(); };
  setInterval(checkConnectivity, HEARTBEAT_MS);
  window.addEventListener('offline', function () { showOverlay(MSG_OFFLINE); });
  window.addEventListener('online', function () { setTimeout(checkConnectivity, ONLINE_DELAY_MS); });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') checkConnectivity();
  });
})();
