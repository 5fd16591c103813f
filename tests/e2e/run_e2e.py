#!/usr/bin/env python3
"""End-to-end tests: the real program in a real X server (Xvfb + openbox), talking to a test
service and a foreign site on 127.0.0.1, with a fake default browser that records addresses."""

import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None  # filled in by main()
TITLE = "ZUNA Virmena"


class State:
    """What the pages reported, which steps they may take, and the requests the servers saw."""

    def __init__(self):
        self.cond = threading.Condition()
        self.results = {}
        self.go = set()
        self.requests = []  # (port, method, path)

    def put(self, name, value):
        with self.cond:
            self.results[name] = value
            self.cond.notify_all()

    def wait(self, name, timeout):
        with self.cond:
            self.cond.wait_for(lambda: name in self.results, timeout)
            if name not in self.results:
                raise AssertionError(f"page result {name!r} did not arrive within {timeout}s; "
                                     f"have {sorted(self.results)}")
            return self.results[name]

    def wait_request(self, port, method, timeout):
        with self.cond:
            self.cond.wait_for(lambda: any(r[0] == port and r[1] == method for r in self.requests),
                               timeout)
            return [r for r in self.requests if r[0] == port]

    def allow(self, name):
        with self.cond:
            self.go.add(name)


def make_server(port, state, pages):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def record(self):
            with state.cond:
                state.requests.append((port, self.command, self.path))
                state.cond.notify_all()

        def send(self, code, body, ctype="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_HEAD(self):
            self.record()
            self.send(405, "")  # any answer counts as reachable

        def do_GET(self):
            self.record()
            path = self.path.split("?")[0]
            if path.startswith("/go/"):
                with state.cond:
                    allowed = path[4:] in state.go
                return self.send(200, "yes" if allowed else "no", "text/plain")
            if path == "/opened":
                return self.send(200, "opened")
            name = pages.get(path)
            if name is None:
                return self.send(404, "not found")
            with open(os.path.join(HERE, "pages", name), encoding="utf-8") as f:
                text = f.read()
            text = (text.replace("@FOREIGN_PORT@", str(ARGS.foreign_port))
                    .replace("@SERVICE_PORT@", str(ARGS.service_port)))
            self.send(200, text, "text/javascript" if name.endswith(".js") else
                      "text/html; charset=utf-8")

        def do_POST(self):
            self.record()
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path.startswith("/result/"):
                state.put(self.path[8:], json.loads(body))
            self.send(200, "ok", "text/plain")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


SERVICE_PAGES = {"/": "service.html", "/common.js": "common.js", "/done.html": "done.html",
                 "/foreign.html": "foreign.html"}
FOREIGN_PAGES = {"/common.js": "common.js", "/frame.html": "frame.html",
                 "/foreign.html": "foreign.html"}


class Display:
    """Xvfb with openbox on a free display number."""

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.name),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)


class Program:
    """The program with its own home, XDG folders and a fake default browser."""

    def __init__(self, display, tmp):
        self.tmp = tmp
        self.opened = os.path.join(tmp, "opened.txt")
        home = os.path.join(tmp, "home")
        data = os.path.join(tmp, "data")
        config = os.path.join(tmp, "config")
        runtime = os.path.join(tmp, "runtime")
        for d in (home, os.path.join(data, "applications"), config, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        browser = os.path.join(tmp, "fake-browser")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(browser, 0o755)
        with open(os.path.join(data, "applications", "zuna-fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zuna-fake-browser.desktop\n"
                    "x-scheme-handler/https=zuna-fake-browser.desktop\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_"))}
        self.env.update(DISPLAY=display.name, HOME=home, XDG_DATA_HOME=data,
                        XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                        XDG_RUNTIME_DIR=runtime, GIO_USE_VFS="local", NO_AT_BRIDGE="1")
        self.display = display
        self.proc = None

    def start(self):
        if getattr(self, "err", None):
            self.err.close()
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "a+")
        self.proc = subprocess.Popen([ARGS.app], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        return self

    def x(self, *cmd):
        return subprocess.run(list(cmd), env=self.env, capture_output=True, text=True, timeout=20)

    def window_titles(self):
        out = self.x("wmctrl", "-l", "-p").stdout
        titles = []
        for line in out.splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 4 and parts[2] == str(self.proc.pid):
                titles.append(parts[4] if len(parts) == 5 else "")
        return titles

    def wait_window(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.window_titles():
                return
            time.sleep(0.2)
        raise AssertionError("the program's window did not appear")

    def screenshot(self, name):
        if ARGS.out:
            os.makedirs(ARGS.out, exist_ok=True)
            self.x(ARGS.shot, os.path.join(ARGS.out, name))

    def close(self, timeout=20):
        self.x("wmctrl", "-c", TITLE)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
            raise AssertionError("the program did not end after its window was closed")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(5)
        if self.proc:
            self.err.close()

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return [line.strip() for line in f]
        except FileNotFoundError:
            return []


class E2E(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zuna-e2e-")
        self.state = State()
        self.servers = []
        self.display = Display().__enter__()
        self.program = Program(self.display, self.tmp)

    def tearDown(self):
        self.program.kill()
        for s in self.servers:
            s.shutdown()
            s.server_close()
        self.display.__exit__(None, None, None)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, port, pages):
        self.servers.append(make_server(port, self.state, pages))

    def assert_table(self, report):
        failures = "\n".join(json.dumps(f, ensure_ascii=False) for f in report["failures"])
        self.assertEqual(report["failures"], [], "cases that answered otherwise:\n" + failures)
        self.assertGreater(report["count"], 0)

    def test_service_pages_commands_refusals_links_and_exit(self):
        self.serve(ARGS.service_port, SERVICE_PAGES)
        self.serve(ARGS.foreign_port, FOREIGN_PAGES)
        p = self.program.start()
        state = self.state

        start = state.wait("service-start", 40)
        self.assertEqual(start["historyLength"], 1, "the loader page stayed in the history")
        first = [r[1:] for r in state.requests if r[0] == ARGS.service_port][:2]
        self.assertEqual(first, [("HEAD", "/"), ("GET", "/")], "the loader probes, then replaces itself")

        self.assertEqual(state.wait("service-shape", 10),
                         {"frozen": True, "replaced": False, "keys": ["invoke", "listen"]})
        self.assert_table(state.wait("service-table", 60))
        self.assertEqual(state.wait("service-events", 20)["seen"], [{"n": 1}, 2],
                         "emit and emit_to main reach the listener; other targets and "
                         "emits after unlisten do not")
        self.assertEqual(state.wait("frame", 20),
                         {"bridge": "undefined", "webkit": "undefined", "parentBridge": "blocked",
                          "forgedAnswered": False})
        self.assertEqual(state.wait("service-links", 20), {"openReturned": "null"})
        self.assertEqual(p.window_titles(), [TITLE], "the page's own title must not show")
        wid = p.x("xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid)).stdout.split()
        self.assertEqual(len(wid), 1)
        icon = p.x("xprop", "-id", wid[0], "_NET_WM_ICON").stdout
        self.assertIn("Icon (32 x 32)", icon, "the window icon")

        deadline = time.monotonic() + 10
        want = {"blank-link", "ctrl-click", "window-open"}
        while time.monotonic() < deadline and not want <= {u.split("via=")[-1] for u in p.opened_urls()}:
            time.sleep(0.2)
        vias = sorted(u.split("via=")[-1] for u in p.opened_urls())
        self.assertEqual(vias, sorted(want), f"default browser got {p.opened_urls()}")
        state.allow("leave-service")

        foreign = state.wait("foreign", 30)
        self.assert_table(foreign["table"])
        self.assertEqual(foreign["title"], "Foreign sign-in")
        self.assertEqual(p.window_titles(), [TITLE])
        time.sleep(3)  # let the first frame of the page reach the screen
        p.screenshot("foreign.png")
        state.allow("leave-foreign")

        other = state.wait("other-host", 30)
        self.assert_table(other["table"])
        state.allow("leave-other-host")

        done = state.wait("done", 30)
        self.assertEqual(done, {"version": "0.2.0", "historyLength": 4})

        # Nothing from the foreign pages reached the browser, and no second window opened.
        self.assertFalse([u for u in p.opened_urls() if "foreign" in u], p.opened_urls())
        self.assertEqual(p.window_titles(), [TITLE])

        self.assertEqual(p.close(), 0, "exit status after the window closed")
        state_file = os.path.join(p.env["XDG_CONFIG_HOME"], "lt.zuna.virmena.e2e",
                                  "window-state.json")
        with open(state_file) as f:
            saved = json.load(f)
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]),
                         (1400, 900, False), "the geometry saved on close")

    def test_window_geometry_survives_restarts_and_maximizing(self):
        # No service: the loader shows its offline view, which is all this test needs.
        state_file = os.path.join(self.program.env["XDG_CONFIG_HOME"], "lt.zuna.virmena.e2e",
                                  "window-state.json")

        def saved():
            try:
                with open(state_file) as f:
                    return json.load(f)
            except (FileNotFoundError, ValueError):
                return None

        def wait_for(what, predicate, timeout=15):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                value = predicate()
                if value:
                    return value
                time.sleep(0.2)
            raise AssertionError(f"timed out waiting for {what}; file: {saved()}")

        def window_id(p):
            ids = p.x("xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid)).stdout.split()
            return ids[0] if len(ids) == 1 else None

        def geometry(p, wid):
            out = p.x("xdotool", "getwindowgeometry", "--shell", wid).stdout
            g = dict(line.split("=", 1) for line in out.split())
            return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

        def maximized(p, wid):
            return "_NET_WM_STATE_MAXIMIZED_HORZ" in p.x("xprop", "-id", wid, "_NET_WM_STATE").stdout

        def start():
            p = self.program.start()
            p.wait_window()
            return p, wait_for("the window", lambda: window_id(p))

        # First run: 1400 x 900, not maximized, no file until the window changes.
        p, wid = start()
        self.assertEqual(wait_for("first size", lambda: geometry(p, wid)[2:] == (1400, 900) and
                                  geometry(p, wid))[2:], (1400, 900))
        p.x("xdotool", "windowsize", wid, "1000", "700")
        p.x("xdotool", "windowmove", wid, "120", "90")
        wait_for("the moved window in the file",
                 lambda: (s := saved()) and (s["width"], s["height"]) == (1000, 700) and
                 s["x"] is not None and 100 <= s["x"] <= 140 and 70 <= s["y"] <= 110)
        before = wait_for("a settled position", lambda: geometry(p, wid))
        self.assertEqual(p.close(), 0)
        first = saved()
        self.assertEqual((first["width"], first["height"], first["maximized"]), (1000, 700, False))

        # Second run: the same size and place; maximizing keeps the restored geometry in the file.
        p, wid = start()
        self.assertEqual(wait_for("the restored geometry",
                                  lambda: geometry(p, wid) == before and geometry(p, wid)), before)
        p.x("wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz")
        wait_for("maximized in the file", lambda: (s := saved()) and s["maximized"])
        wait_for("the maximized window", lambda: geometry(p, wid)[2] > 1000)
        time.sleep(1)  # configure events of the maximized window that are still on their way
        self.assertEqual(saved(), dict(first, maximized=True), "the restored geometry is kept")
        self.assertEqual(p.close(), 0)
        self.assertEqual(saved(), dict(first, maximized=True))

        # Third run: maximized again, and un-maximizing returns to the stored geometry.
        p, wid = start()
        wait_for("maximized at start", lambda: maximized(p, wid))
        p.x("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
        self.assertEqual(wait_for("the restored size", lambda: geometry(p, wid)[2:] == (1000, 700)
                                  and geometry(p, wid))[2:], (1000, 700))
        wait_for("not maximized in the file", lambda: (s := saved()) and not s["maximized"])
        time.sleep(1)
        self.assertEqual((saved()["width"], saved()["height"]), (1000, 700),
                         "the size saved after un-maximizing is the restored one")
        self.assertEqual(p.close(), 0)
        self.assertEqual(saved(), first)

    def test_offline_view_and_retry(self):
        # The service port first resets every connection: the probe fails and we see when.
        refused = threading.Event()
        dead = socket.create_server(("127.0.0.1", ARGS.service_port))

        def reset_all():
            while True:
                try:
                    conn, _ = dead.accept()
                except OSError:
                    return
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                refused.set()

        threading.Thread(target=reset_all, daemon=True).start()
        p = self.program.start()
        try:
            self.assertTrue(refused.wait(30), "the loader did not probe the service")
        finally:
            dead.shutdown(socket.SHUT_RDWR)  # wakes the accept, then frees the port
            dead.close()
        time.sleep(4)  # the first frame of a fresh web process takes a moment under Xvfb
        p.screenshot("offline.png")
        self.assertIsNone(p.proc.poll())

        self.serve(ARGS.service_port, SERVICE_PAGES)
        self.serve(ARGS.foreign_port, FOREIGN_PAGES)
        # No periodic retry: nothing reaches the service until the button is pressed.
        time.sleep(1.5)
        self.assertEqual(self.state.requests, [])
        self.press_retry(p)
        start = self.state.wait("service-start", 30)
        self.assertEqual(start["historyLength"], 1)
        methods = [r[1] for r in self.state.requests if r[0] == ARGS.service_port][:2]
        self.assertEqual(methods, ["HEAD", "GET"])
        self.assertEqual(p.close(), 0)

    def test_silent_service_ends_in_the_offline_view_after_8_seconds(self):
        # The service accepts connections and never answers.
        accepted = []
        cond = threading.Condition()
        silent = socket.create_server(("127.0.0.1", ARGS.service_port))

        def hold_all():
            while True:
                try:
                    conn, _ = silent.accept()
                except OSError:
                    return
                with cond:
                    accepted.append(conn)
                    cond.notify_all()

        threading.Thread(target=hold_all, daemon=True).start()
        p = self.program.start()
        try:
            with cond:
                self.assertTrue(cond.wait_for(lambda: len(accepted) >= 1, 30), "no probe")
                probes = len(accepted)
            time.sleep(9)  # the probe is aborted after 8 s and the offline view shows
            self.press_retry(p)
            with cond:
                self.assertTrue(cond.wait_for(lambda: len(accepted) > probes, 10),
                                "the retry button did not probe again")
        finally:
            silent.shutdown(socket.SHUT_RDWR)
            silent.close()
            for conn in accepted:
                conn.close()
        self.assertEqual(p.close(), 0)

    def press_retry(self, p):
        # Keyboard: Tab reaches the only focusable element, the retry button.
        r = p.x("xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid), "--name", TITLE,
                "windowactivate", "--sync")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = p.x("xdotool", "key", "--delay", "100", "Tab", "Return")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_events_emitted_from_worker_threads_reach_the_page(self):
        if not ARGS.emit_program:
            self.skipTest("no --emit-program")
        r = subprocess.run([ARGS.emit_program], env=self.program.env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("events 300, in order per thread: yes", r.stdout)

    def test_failed_setup_step_closes_the_window_and_ends_with_101(self):
        if not ARGS.setup_failure_program:
            self.skipTest("no --setup-failure-program")
        r = subprocess.run([ARGS.setup_failure_program], env=self.program.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertIn("Failed to setup app: error encountered during setup hook: "
                      "a window labelled `main` exists\n", r.stderr)

    def test_start_failure_exit_status(self):
        env = dict(self.program.env)
        env.pop("DISPLAY")
        env.pop("WAYLAND_DISPLAY", None)
        r = subprocess.run([ARGS.app], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 101)
        self.assertIn("error while running the application: cannot open the display", r.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--shot", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--foreign-port", type=int, required=True)
    parser.add_argument("--out", help="folder for screenshots")
    parser.add_argument("--emit-program", help="the shell's emit test program")
    parser.add_argument("--setup-failure-program", help="the shell's setup failure program")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
