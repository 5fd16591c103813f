#!/usr/bin/env python3
"""End-to-end test of the demo: the real program in a real X server, run by the simulated
printer, showing the real demo service (Node). A small proxy in front of the service adds a
driver script to the demo page, which clicks through the page and reports to the test."""

import argparse
import http.client
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402  (Display, Program, State)

ARGS = None


def start_demo_service(printer_dir):
    """The demo service on a free port; returns the process and its port."""
    proc = subprocess.Popen(
        [ARGS.node, os.path.join(ARGS.demo_service, "server.mjs"), "--port", "0",
         "--printer-dir", printer_dir, "--zuna-printer", ARGS.printer_tool],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()  # "demo service on http://127.0.0.1:PORT/"
    match = re.search(r":(\d+)/", line)
    if not match:
        proc.kill()
        raise RuntimeError(f"the demo service did not start: {line!r}")
    return proc, int(match.group(1))


def start_proxy(port, service_port, state):
    """Forwards everything to the demo service; adds the driver to the page; takes reports."""
    with open(os.path.join(HERE, "pages", "demo_drive.js"), encoding="utf-8") as f:
        driver = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, code, body, ctype):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def forward(self):
            path = self.path.split("?")[0]
            if path.startswith("/e2e/go/"):
                with state.cond:
                    allowed = path[8:] in state.go
                return self.reply(200, b"yes" if allowed else b"no", "text/plain")
            if path == "/e2e/driver.js":
                return self.reply(200, driver.encode(), "text/javascript")
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else None
            if path.startswith("/e2e/result/"):
                state.put(path[12:], json.loads(body))
                return self.reply(200, b"ok", "text/plain")
            conn = http.client.HTTPConnection("127.0.0.1", service_port, timeout=30)
            conn.request(self.command, self.path, body=body)
            res = conn.getresponse()
            data = res.read()
            conn.close()
            ctype = res.getheader("Content-Type", "application/octet-stream")
            if path == "/" and self.command == "GET":
                data = data.replace(b"</body>", b'<script src="/e2e/driver.js"></script></body>')
            self.reply(res.status, data, ctype)

        do_GET = do_HEAD = do_POST = forward

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def descendants(pid):
    """Process ids below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


class DemoE2E(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zuna-demo-e2e-")
        self.printer_dir = os.path.join(self.tmp, "printer")
        self.state = run_e2e.State()
        self.display = run_e2e.Display().__enter__()
        self.program = run_e2e.Program(self.display, self.tmp)
        self.service, service_port = start_demo_service(self.printer_dir)
        self.proxy = start_proxy(ARGS.service_port, service_port, self.state)

    def tearDown(self):
        self.program.kill()
        self.proxy.shutdown()
        self.proxy.server_close()
        self.service.terminate()
        try:
            self.service.wait(5)
        except subprocess.TimeoutExpired:
            self.service.kill()
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait(self, name, timeout):
        try:
            return self.state.wait(name, timeout)
        except AssertionError:
            error = self.state.results.get("error")
            self.fail(f"{name} did not arrive: {error}")

    def test_print_a_receipt_from_the_demo_page_and_plug_the_printer(self):
        p = self.program
        p.err = open(os.path.join(self.tmp, "stderr.txt"), "a+")
        # The simulated printer runs the program as its child.
        p.proc = subprocess.Popen([ARGS.sim, "--dir", self.printer_dir, "--", ARGS.app],
                                  env=p.env, stdout=subprocess.DEVNULL, stderr=p.err)
        printed = self.wait("printed", 90)
        self.assertIn("print_receipt (lt-fiscal): resolved", "\n".join(printed["log"]))
        self.assertIn("0416:5011", printed["chosen"])
        self.assertEqual(printed["image"], "/receipts/1.png")
        self.assertEqual(printed["imageWidth"], 576, "an 80 mm receipt is 576 dots wide")

        # What the printer received is exactly what compose gives for the same record.
        sample = os.path.join(ARGS.demo_service, "public", "samples", "lt-fiscal.json")
        composed = subprocess.run([ARGS.printer_tool, "compose", "receipt", sample],
                                  capture_output=True, timeout=30, check=True).stdout
        with open(os.path.join(self.printer_dir, "jobs", "1.bin"), "rb") as f:
            self.assertEqual(f.read(), composed)
        self.assertEqual(sorted(os.listdir(os.path.join(self.printer_dir, "jobs"))), ["1.bin"])
        with open(os.path.join(self.printer_dir, "png", "1.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # WebKit's own processes run without the emulation; the program itself has it.
        program = [c for c in descendants(p.proc.pid)
                   if os.path.basename(os.readlink(f"/proc/{c}/exe")) == os.path.basename(ARGS.app)]
        self.assertEqual(len(program), 1)
        webkit = descendants(program[0])
        self.assertTrue(webkit, "WebKit's processes")
        for pid in webkit:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read()
            self.assertNotIn(b"UMOCKDEV_DIR=", environ, pid)
            self.assertNotIn(b"LD_PRELOAD=", environ, pid)

        time.sleep(1)  # the receipt image reaches the screen
        p.screenshot("demo.png")

        self.state.allow("plug-cycle")
        cycle = self.wait("plug-cycle", 60)
        self.assertEqual(cycle["events"], 2, "one usb-change for the unplug, one for the plug")
        log = "\n".join(cycle["log"])
        self.assertIn("simulated printer unplug: resolved", log)
        self.assertIn("list_usb_printers after usb-change: resolved[]", log)

        # Closing the window ends the program, and the simulator with the program's status.
        self.assertEqual(p.close(), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--printer-tool", required=True)
    parser.add_argument("--shot", required=True)
    parser.add_argument("--node", default="node")
    parser.add_argument("--demo-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--out")
    ARGS, rest = parser.parse_known_args()
    run_e2e.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
