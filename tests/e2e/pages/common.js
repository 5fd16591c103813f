// Shared by the e2e pages: one table runner that reports to the page's own server.
'use strict';

function canonical(v) {
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  if (v && typeof v === 'object') {
    return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + canonical(v[k])).join(',') + '}';
  }
  return JSON.stringify(v === undefined ? null : v);
}

function report(name, body) {
  return fetch('/result/' + name, { method: 'POST', body: JSON.stringify(body) });
}

function withTimeout(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve({ timeout: true }), ms))]);
}

// Each case: [label, command, args, expected] where expected is {ok: value} or {err: text}.
async function runTable(cases) {
  const failures = [];
  for (const [label, cmd, args, expected] of cases) {
    let got;
    try {
      got = await withTimeout(window.__ZUNA_IPC__.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: e })), 5000);
    } catch (e) {
      got = { thrown: String(e) };
    }
    if (canonical(got) !== canonical(expected)) failures.push({ label, expected, got });
  }
  return { count: cases.length, failures };
}

// Waits until the test driver says `name` may go on.
async function waitFor(name) {
  for (let i = 0; i < 300; i++) {
    const r = await fetch('/go/' + name, { cache: 'no-store' });
    if ((await r.text()) === 'yes') return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
