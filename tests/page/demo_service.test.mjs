// The demo service and its page in a real browser engine, outside the desktop client: what the
// page shows with and without a simulated printer, and what the server refuses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverScript = path.join(here, '../../examples/demo-service/server.mjs');

// Starts the demo service on a free port; resolves with its address and a stop function.
function startService(args = []) {
  const child = spawn(process.execPath, [serverScript, '--port', '0', ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the demo service did not start')), 10000);
    child.stdout.once('data', (line) => {
      clearTimeout(timer);
      const port = /:(\d+)\//.exec(String(line))?.[1];
      if (!port) return reject(new Error(`unexpected output ${line}`));
      resolve({
        url: `http://127.0.0.1:${port}`,
        stop: () => new Promise((done) => { child.once('exit', done); child.kill('SIGTERM'); }),
      });
    });
  });
}

let browser;
let printerDir;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  printerDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zuna-demo-page-'));
});
after(async () => {
  await browser?.close();
  fs.rmSync(printerDir, { recursive: true, force: true });
});

test('without a simulated printer the page shows no simulator controls and the API says so', async () => {
  const service = await startService();
  try {
    const page = await browser.newPage();
    await page.goto(service.url);
    await page.waitForFunction(() => document.getElementById('bridge-state').textContent.startsWith('Not inside'));
    assert.equal(await page.isVisible('#simulator'), false);
    assert.equal(await page.isVisible('#receipts'), false);
    assert.equal(await page.isVisible('button.print[data-sample="lt-fiscal"]'), true);
    const answers = await page.evaluate(async () => Promise.all([
      fetch('/api/receipts').then((r) => r.status),
      fetch('/api/printer/plug', { method: 'POST' }).then((r) => r.status),
      fetch('/samples/lt-fiscal.json').then((r) => r.json()).then((j) => typeof j.companyName),
    ]));
    assert.deepEqual(answers, [404, 404, 'string']);
    // Printing outside the desktop client says why in the log.
    await page.click('#detect');
    assert.match(await page.textContent('#log'), /choose a printer in the list first/);
    await page.close();
  } finally {
    await service.stop();
  }
});

test('with a simulated printer folder the page offers plug controls and reports a stopped simulator', async () => {
  const service = await startService(['--printer-dir', printerDir, '--zuna-printer', '/bin/false']);
  try {
    const page = await browser.newPage();
    await page.goto(service.url);
    await page.waitForSelector('#simulator', { state: 'visible', timeout: 10000 });
    assert.equal(await page.isVisible('#receipts'), true);
    // No simulator reads the control FIFO: the page gets the server's error, not a hang.
    await page.click('#unplug');
    await page.waitForFunction(() => document.getElementById('log').textContent.includes('simulated printer unplug'));
    assert.match(await page.textContent('#log'),
      /simulated printer unplug: rejected"the simulated printer is not running \(ENOENT\)"/);
    await page.close();
  } finally {
    await service.stop();
  }
});

test('the server serves only the public folder and its own routes', async () => {
  const service = await startService();
  try {
    const statuses = await Promise.all([
      ['GET', '/'], ['GET', '/demo.js'], ['GET', '/../server.mjs'], ['GET', '/%2e%2e/server.mjs'],
      ['GET', '/receipts/1.png'], ['PUT', '/index.html'], ['HEAD', '/'],
    ].map(([method, p]) => fetch(service.url + p, { method }).then((r) => `${method} ${p} ${r.status}`)));
    assert.deepEqual(statuses, [
      'GET / 200', 'GET /demo.js 200', 'GET /../server.mjs 404', 'GET /%2e%2e/server.mjs 404',
      'GET /receipts/1.png 404', 'PUT /index.html 405', 'HEAD / 200',
    ]);
  } finally {
    await service.stop();
  }
});
