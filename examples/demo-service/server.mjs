// The demo service: serves the demo page on 127.0.0.1 and, when a simulated printer runs,
// renders what it received into receipt images and passes plug/unplug on to it.
//
//   node server.mjs [--port 8340] [--printer-dir DIR --zuna-printer PATH]
//
// DIR is the simulated printer's folder: it writes each print job as jobs/<n>.bin and reads
// "plug" / "unplug" lines from the FIFO DIR/control.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const publicDir = path.join(here, 'public');

const options = { port: 8340, printerDir: null, zunaPrinter: null };
for (let i = 2; i < process.argv.length; i += 2) {
  const [flag, value] = [process.argv[i], process.argv[i + 1]];
  if (value === undefined) usage(`${flag} needs a value`);
  if (flag === '--port') options.port = Number(value);
  else if (flag === '--printer-dir') options.printerDir = path.resolve(value);
  else if (flag === '--zuna-printer') options.zunaPrinter = path.resolve(value);
  else usage(`unknown option ${flag}`);
}
if (options.printerDir && !options.zunaPrinter) usage('--printer-dir needs --zuna-printer');

function usage(problem) {
  console.error(`demo-service: ${problem}\nusage: node server.mjs [--port N] [--printer-dir DIR --zuna-printer PATH]`);
  process.exit(2);
}

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.png': 'image/png' };

function send(res, status, body, type = 'text/plain; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  res.end(body);
}

function serveFile(res, file) {
  fs.readFile(file, (err, data) => {
    if (err) return send(res, 404, 'not found');
    send(res, 200, data, types[path.extname(file)] || 'application/octet-stream');
  });
}

// Receipt images, newest first, rendered from the simulated printer's jobs.
const jobsDir = options.printerDir && path.join(options.printerDir, 'jobs');
const pngDir = options.printerDir && path.join(options.printerDir, 'png');
let rendering = false;

function renderNewJobs() {
  if (!jobsDir || rendering) return;
  let jobs;
  try { jobs = fs.readdirSync(jobsDir).filter((f) => /^\d+\.bin$/.test(f)); } catch { return; }
  fs.mkdirSync(pngDir, { recursive: true });
  const todo = jobs.filter((f) => !fs.existsSync(path.join(pngDir, f.replace(/\.bin$/, '.png'))));
  if (todo.length === 0) return;
  rendering = true;
  const next = () => {
    const job = todo.shift();
    if (!job) { rendering = false; return; }
    const png = path.join(pngDir, job.replace(/\.bin$/, '.png'));
    execFile(options.zunaPrinter, ['preview', path.join(jobsDir, job), '--png', png],
      { timeout: 20000 }, next);
  };
  next();
}
if (jobsDir) setInterval(renderNewJobs, 300).unref();

function receiptNames() {
  try {
    return fs.readdirSync(pngDir).filter((f) => /^\d+\.png$/.test(f))
      .sort((a, b) => parseInt(b, 10) - parseInt(a, 10)).slice(0, 6);
  } catch { return []; }
}

function tellPrinter(res, action) {
  // The FIFO is opened without blocking: a simulator that is not reading gets an error, not a hang.
  fs.open(path.join(options.printerDir, 'control'), fs.constants.O_WRONLY | fs.constants.O_NONBLOCK, (err, fd) => {
    if (err) return send(res, 503, `the simulated printer is not running (${err.code})`);
    fs.write(fd, `${action}\n`, (werr) => {
      fs.close(fd, () => {});
      if (werr) return send(res, 503, `the simulated printer did not take the command (${werr.code})`);
      send(res, 200, `${action} sent`);
    });
  });
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  const p = decodeURIComponent(url.pathname);
  if (req.method === 'HEAD' && p === '/') return send(res, 200, '');
  if (p === '/api/receipts') {
    if (!jobsDir) return send(res, 404, 'no simulated printer');
    renderNewJobs();
    return send(res, 200, JSON.stringify(receiptNames()), types['.json']);
  }
  if (req.method === 'POST' && (p === '/api/printer/plug' || p === '/api/printer/unplug')) {
    if (!options.printerDir) return send(res, 404, 'no simulated printer');
    return tellPrinter(res, p.endsWith('unplug') ? 'unplug' : 'plug');
  }
  const receipt = /^\/receipts\/(\d+\.png)$/.exec(p);
  if (receipt && pngDir) return serveFile(res, path.join(pngDir, receipt[1]));
  if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, 'method not allowed');
  const file = path.normalize(path.join(publicDir, p === '/' ? 'index.html' : p));
  if (!file.startsWith(publicDir + path.sep)) return send(res, 404, 'not found');
  serveFile(res, file);
});

server.listen(options.port, '127.0.0.1', () => {
  console.log(`demo service on http://127.0.0.1:${server.address().port}/`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
