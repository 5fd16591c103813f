// The page integration script in a real browser engine: which pages get what, the offline
// overlay and its heartbeat, under a controlled clock and a local test server.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_HOST = 'app.test';
const FOREIGN_HOST = 'foreign.test';
const LOCAL_HOST = 'local.test';

// The script as the build fills it in: the built-in pages come from the zuna:// scheme and no
// web host stands for them. localScript is the same for a shell that serves them over http.
const template = fs.readFileSync(path.join(here, '../../src/main/page_script.js'), 'utf8');
const filled = (localHost) => template
  .replaceAll('@ZUNA_REMOTE_HOST@', APP_HOST)
  .replaceAll('@ZUNA_LOCAL_SCHEME@', 'zuna')
  .replaceAll('@ZUNA_LOCAL_HOST@', localHost);
const script = filled('');
const localScript = filled(LOCAL_HOST);

const UNREACHABLE = 'Serveris laikinai nepasiekiamas.<br>Bandoma prisijungti iš naujo\u2026';
const OFFLINE = 'Interneto ryšys nutrūko.<br>Laukiama ryšio atnaujinimo\u2026';

// The test service: pages on GET, and a root that answers HEAD as the test says.
const server = {
  headMode: 'ok', // ok | 500 | 405 | redirect | hang
  heads: 0,
  pageLoads: 0,
  hanging: [],
};
let port;
const httpServer = http.createServer((req, res) => {
  if (req.method === 'HEAD' && req.url === '/') {
    server.heads++;
    switch (server.headMode) {
      case 'hang': server.hanging.push(res); return;
      case '500': res.writeHead(500); break;
      case '405': res.writeHead(405); break;
      case 'redirect': res.writeHead(302, { Location: 'http://' + FOREIGN_HOST + ':' + port + '/' }); break;
      default: res.writeHead(200);
    }
    res.end();
    return;
  }
  if (req.url === '/favicon.ico') {
    res.writeHead(404);
    res.end();
    return;
  }
  server.pageLoads++;
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end('<!doctype html><html><head><title>t</title></head><body><h1>page ' + req.url + '</h1></body></html>');
});

let browser;
let context;
let page;

before(async () => {
  await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
  port = httpServer.address().port;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${APP_HOST} 127.0.0.1, MAP ${FOREIGN_HOST} 127.0.0.1, MAP ${LOCAL_HOST} 127.0.0.1`,
    ],
  });
});

after(async () => {
  await browser?.close();
  for (const res of server.hanging) res.destroy();
  httpServer.closeAllConnections();
  await new Promise((resolve) => httpServer.close(resolve));
});

// A browser context with a controlled clock, with or without the script. The clock goes
// first so that the script's timers are the controlled ones.
async function newContext(withScript, content = script) {
  const c = await browser.newContext();
  await c.clock.install({ time: new Date('2026-03-05T09:00:00Z') });
  await c.clock.pauseAt(new Date('2026-03-05T09:00:00Z'));
  if (withScript) await c.addInitScript({ content });
  return c;
}

beforeEach(async () => {
  await context?.close();
  for (const res of server.hanging) res.destroy();
  Object.assign(server, { headMode: 'ok', heads: 0, pageLoads: 0, hanging: [] });
  context = await newContext(true);
  page = await context.newPage();
});

const url = (host, p = '/page') => `http://${host}:${port}${p}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits in real time (bounded) until the page-side predicate holds.
async function eventually(fn, what, arg) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(fn, arg).catch(() => false)) return;
    await sleep(50);
  }
  assert.fail('timed out waiting for ' + what);
}

async function settle() {
  // Lets a request that was just sent reach the server and come back.
  await sleep(300);
}

const overlayState = () =>
  page.evaluate(() => {
    const o = document.getElementById('__zuna_offline__');
    const m = document.getElementById('__zuna_offline_msg__');
    return o ? { display: o.style.display, msg: m.innerHTML } : null;
  });

test('the local loader page gets nothing: no overlay, no back button, no timers', async () => {
  await context.close();
  context = await newContext(true, localScript);
  page = await context.newPage();
  await page.goto(url(LOCAL_HOST, '/'));
  await page.clock.runFor(30000);
  await settle();
  assert.equal(server.heads, 0);
  assert.equal(await page.evaluate(() => typeof window.__zunaRetryNow), 'undefined');
  assert.equal(await page.locator('button').count(), 0);
  assert.equal(await overlayState(), null);
});

test('a foreign page gets only the back button, which goes back', async () => {
  await page.goto(url(APP_HOST, '/first'));
  await page.goto(url(FOREIGN_HOST, '/signin'));
  const button = page.locator('button');
  assert.equal(await button.count(), 1);
  assert.equal(await button.textContent(), '\u2190 ZUNA');
  const style = await button.evaluate((b) => ({
    position: b.style.position, top: b.style.top, left: b.style.left, z: b.style.zIndex,
    background: b.style.background,
  }));
  assert.deepEqual(style, { position: 'fixed', top: '12px', left: '12px', z: '2147483647',
    background: 'rgba(15, 23, 42, 0.85)' });
  assert.equal(await page.evaluate(() => typeof window.__zunaRetryNow), 'undefined');
  await page.clock.runFor(30000);
  await settle();
  assert.equal(server.heads, 0, 'a foreign page never probes the server');
  await button.click();
  await page.waitForURL(url(APP_HOST, '/first'), { timeout: 5000 });
});

test('localhost on any port is one of our own hosts', async () => {
  await page.goto(url('localhost'));
  assert.equal(await page.evaluate(() => typeof window.__zunaRetryNow), 'function');
  assert.equal(await page.locator('button').count(), 0);
});

test('the only global the script adds is __zunaRetryNow', async () => {
  const bareContext = await newContext(false);
  const bare = await bareContext.newPage();
  await bare.goto(url(APP_HOST));
  const before = await bare.evaluate(() => Object.getOwnPropertyNames(window));
  await bareContext.close();
  await page.goto(url(APP_HOST));
  const withScript = await page.evaluate(() => Object.getOwnPropertyNames(window));
  assert.deepEqual(withScript.filter((n) => !before.includes(n)), ['__zunaRetryNow']);
});

test('the first check runs 8 s after start, then every 8 s', async () => {
  await page.goto(url(APP_HOST));
  await page.clock.runFor(7900);
  await settle();
  assert.equal(server.heads, 0);
  await page.clock.runFor(100);
  await settle();
  assert.equal(server.heads, 1);
  for (const expected of [2, 3]) {
    await page.clock.runFor(8000);
    await settle();
    assert.equal(server.heads, expected);
  }
});

for (const mode of ['500', '405', 'redirect', 'ok']) {
  test(`a HEAD answer of kind ${mode} counts as reachable: no overlay, no reload`, async () => {
    server.headMode = mode;
    await page.goto(url(APP_HOST));
    const loads = server.pageLoads;
    await page.clock.runFor(8000);
    await settle();
    assert.equal(server.heads, 1);
    assert.equal(await overlayState(), null);
    assert.equal(server.pageLoads, loads);
  });
}

test('a server that hangs shows the overlay after the 5 s time-out; recovery reloads', async () => {
  server.headMode = 'hang';
  await page.goto(url(APP_HOST));
  await page.clock.runFor(8000);
  await settle();
  assert.equal(server.heads, 1);
  await page.clock.runFor(4900);
  await settle();
  assert.equal(await overlayState(), null);
  await page.clock.runFor(100);
  await eventually(() => document.getElementById('__zuna_offline__')?.style.display === 'flex', 'overlay');
  const shown = await overlayState();
  assert.equal(shown.msg, UNREACHABLE);
  const look = await page.evaluate(() => {
    const o = document.getElementById('__zuna_offline__');
    const cs = getComputedStyle(o);
    return { z: cs.zIndex, bg: cs.backgroundColor, pos: cs.position, top: cs.top, left: cs.left,
      button: o.querySelector('button').textContent };
  });
  assert.deepEqual(look, { z: '2147483647', bg: 'rgb(248, 250, 252)', pos: 'fixed', top: '0px',
    left: '0px', button: 'Bandyti dar kartą' });

  // The server answers again: the next heartbeat (16 s after start) hides the overlay and
  // reloads the page. The clock stops there so that the check's own time-out cannot fire
  // before the real answer arrives.
  server.headMode = 'ok';
  const loads = server.pageLoads;
  await page.evaluate(() => { window.__marker = 1; });
  await page.clock.runFor(3000);
  await eventually(() => window.__marker === undefined, 'reload');
  assert.equal(server.pageLoads, loads + 1);
});

test('the retry button does nothing more while a check is in flight', async () => {
  server.headMode = 'hang';
  await page.goto(url(APP_HOST));
  await page.clock.runFor(13000);
  await eventually(() => document.getElementById('__zuna_offline__')?.style.display === 'flex', 'overlay');
  const heads = server.heads;
  await page.locator('#__zuna_offline__ button').click();
  await settle();
  assert.equal(server.heads, heads + 1);
  await page.locator('#__zuna_offline__ button').click();
  await page.evaluate(() => window.__zunaRetryNow());
  await settle();
  assert.equal(server.heads, heads + 1, 'a second check is not started while one runs');
});

test('going offline shows the offline text at once; back online reloads one second later', async () => {
  await page.goto(url(APP_HOST));
  await context.setOffline(true);
  await eventually(() => document.getElementById('__zuna_offline__')?.style.display === 'flex', 'overlay');
  assert.equal((await overlayState()).msg, OFFLINE);

  // A failing heartbeat keeps the offline text.
  await page.clock.runFor(8000);
  await settle();
  assert.equal((await overlayState()).msg, OFFLINE);

  await page.evaluate(() => { window.__marker = 1; });
  const heads = server.heads;
  await context.setOffline(false);
  await settle();
  await page.clock.runFor(900);
  await settle();
  assert.equal(server.heads, heads, 'no check before one second');
  await page.clock.runFor(100);
  await eventually(() => window.__marker === undefined, 'reload');
});

test('becoming visible checks at once', async () => {
  await page.goto(url(APP_HOST));
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await settle();
  assert.equal(server.heads, 0);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await settle();
  assert.equal(server.heads, 1);
});

test('a failure before the body exists attaches the overlay hidden; the next failure shows it', async () => {
  server.headMode = '500';
  await context.route(url(APP_HOST, '/slow'), async (route) => {
    await route.fulfill({
      status: 200, contentType: 'text/html',
      body: '<!doctype html><html><head><script>window.__zunaRetryNow();</script>' +
        '<script src="/never-ending.js"></script></head><body>late</body></html>',
    });
  });
  // A script that holds the parser back, so the body does not exist for a second.
  await context.route(url(APP_HOST, '/never-ending.js'), async (route) => {
    await sleep(1000);
    await route.fulfill({ status: 200, contentType: 'text/javascript', body: 'void 0;' });
  });
  // Make the root unreachable before the body is parsed.
  await context.route(url(APP_HOST, '/'), (route) => route.abort());
  await page.goto(url(APP_HOST, '/slow'));
  await eventually(() => !!document.getElementById('__zuna_offline__'), 'overlay attached');
  assert.equal((await overlayState()).display, 'none');
  await page.evaluate(() => window.__zunaRetryNow());
  await eventually(() => document.getElementById('__zuna_offline__')?.style.display === 'flex', 'overlay shown');
});
