// The demo service's page: uses the desktop client's page API the way the real service does.
'use strict';

const ipc = window.__ZUNA_IPC__;
const $ = (id) => document.getElementById(id);
const hex4 = (n) => n.toString(16).padStart(4, '0');
let chosen = JSON.parse(localStorage.getItem('chosenPrinter') || 'null');
let usbEvents = 0;

// Every answer and error goes to the log exactly as the page received it.
function log(what, ok, value) {
  const li = document.createElement('li');
  const title = document.createElement('span');
  title.className = ok ? 'ok' : 'err';
  title.textContent = `${new Date().toLocaleTimeString()} ${what}: ${ok ? 'resolved' : 'rejected'}`;
  const body = document.createElement('code');
  body.textContent = JSON.stringify(value);
  li.append(title, body);
  $('log').prepend(li);
}

async function call(command, args, what = command) {
  if (!ipc) {
    log(what, false, 'not running inside the ZUNA Virmena desktop client');
    return undefined;
  }
  try {
    const value = await ipc.invoke(command, args);
    log(what, true, value);
    return value;
  } catch (error) {
    log(what, false, error);
    return undefined;
  }
}

function showChosen() {
  $('chosen').textContent = chosen
    ? `${chosen.productName || 'USB printer'} (${hex4(chosen.vendorId)}:${hex4(chosen.productId)})`
    : 'none';
}

async function listPrinters(what) {
  const printers = await call('list_usb_printers', {}, what);
  if (!Array.isArray(printers)) return;
  const list = $('printer-list');
  list.replaceChildren();
  if (printers.length === 0) {
    const li = document.createElement('li');
    li.className = 'muted';
    li.textContent = 'No USB printer attached.';
    list.append(li);
  }
  for (const p of printers) {
    const li = document.createElement('li');
    li.textContent = `${p.manufacturer || '?'} ${p.productName || '?'} · ${hex4(p.vendorId)}:${hex4(p.productId)}` +
      (p.serialNumber ? ` · serial ${p.serialNumber}` : '');
    if (chosen && chosen.vendorId === p.vendorId && chosen.productId === p.productId) li.className = 'chosen';
    li.addEventListener('click', () => {
      chosen = { vendorId: p.vendorId, productId: p.productId, productName: p.productName };
      localStorage.setItem('chosenPrinter', JSON.stringify(chosen));
      showChosen();
      for (const other of list.children) other.classList.toggle('chosen', other === li);
    });
    list.append(li);
  }
}

function ids() {
  if (chosen) return { vendorId: chosen.vendorId, productId: chosen.productId };
  log('printer', false, 'choose a printer in the list first');
  return null;
}

async function printSample(name) {
  const printer = ids();
  if (!printer) return;
  const data = await (await fetch(`/samples/${name}.json`, { cache: 'no-store' })).json();
  await call('print_receipt', { data, ...printer }, `print_receipt (${name})`);
  refreshReceipts();
}

// The simulated printer, when the demo runs with one: plug controls and printed receipts.
async function refreshReceipts() {
  const res = await fetch('/api/receipts', { cache: 'no-store' }).catch(() => null);
  if (!res || !res.ok) return;
  const names = await res.json();
  $('receipts').hidden = false;
  $('simulator').hidden = false;
  $('receipt-images').replaceChildren(...names.map((n) => {
    const img = document.createElement('img');
    img.src = `/receipts/${encodeURIComponent(n)}`;
    img.alt = `printed receipt ${n}`;
    return img;
  }));
}

async function simulator(action) {
  const res = await fetch(`/api/printer/${action}`, { method: 'POST' }).catch(() => null);
  log(`simulated printer ${action}`, !!res && res.ok, res ? await res.text() : 'no answer');
}

$('refresh').addEventListener('click', () => listPrinters('list_usb_printers'));
$('detect').addEventListener('click', () => {
  const printer = ids();
  if (printer) call('detect_printer', printer);
});
$('test-page').addEventListener('click', async () => {
  const printer = ids();
  if (!printer) return;
  await call('print_test_page', { ...printer, companyName: $('company').value });
  refreshReceipts();
});
for (const b of document.querySelectorAll('button.print')) {
  b.addEventListener('click', () => printSample(b.dataset.sample));
}
$('plug').addEventListener('click', () => simulator('plug'));
$('unplug').addEventListener('click', () => simulator('unplug'));

showChosen();
refreshReceipts();
setInterval(refreshReceipts, 2000);
if (ipc) {
  $('bridge-state').textContent = 'Running inside the ZUNA Virmena desktop client.';
  ipc.listen('usb-change', () => {
    usbEvents += 1;
    $('usb-events').textContent = `usb-change events: ${usbEvents}`;
    listPrinters('list_usb_printers after usb-change');
  }).then(() => listPrinters('list_usb_printers'), (e) => log('listen usb-change', false, e));
} else {
  $('bridge-state').textContent = 'Not inside the desktop client: open this page in ZUNA Virmena.';
}
