#!/usr/bin/env python3
"""Benchmark: mean round trip of 2000 sequential __ZUNA_IPC__.invoke calls from a service page.

Runs the e2e build of the program (its service is on 127.0.0.1) in its own Xvfb:
    python3 bench/bridge.py --app build/tests/zuna-virmena-e2e --service-port 47311
"""

import argparse
import os
import sys
import tempfile
import shutil

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import run_e2e  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>bridge bench</title></head><body>
<script>
// performance.now() is coarse in WebKit, so the mean comes from the whole loop's time.
async function measure(cmd, args, n) {
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    await window.__ZUNA_IPC__.invoke(cmd, args).catch(() => {});
  }
  return { mean: (performance.now() - t) / n, n };
}
(async () => {
  await measure('plugin:app|version', {}, 1000);  // warm-up
  const out = {
    version: await measure('plugin:app|version', {}, 2000),
    detect: await measure('detect_printer', { vendorId: 1234, productId: 5678 }, 2000),
    error: await measure('detect_printer', { vendorId: 'x', productId: 1 }, 2000),
  };
  await fetch('/result/bench', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service-port", type=int, default=47311)
    args = parser.parse_args()
    run_e2e.ARGS = argparse.Namespace(app=args.app, service_port=args.service_port,
                                      foreign_port=0, out=None, shot=None)
    pages_dir = tempfile.mkdtemp(prefix="zuna-bench-")
    with open(os.path.join(pages_dir, "bench.html"), "w") as f:
        f.write(PAGE)
    run_e2e.HERE = pages_dir
    os.makedirs(os.path.join(pages_dir, "pages"))
    shutil.move(os.path.join(pages_dir, "bench.html"), os.path.join(pages_dir, "pages", "bench.html"))
    state = run_e2e.State()
    server = run_e2e.make_server(args.service_port, state, {"/": "bench.html"})
    tmp = tempfile.mkdtemp(prefix="zuna-bench-home-")
    with run_e2e.Display() as display:
        program = run_e2e.Program(display, tmp).start()
        try:
            result = state.wait("bench", 120)
        finally:
            program.kill()
            server.shutdown()
            server.server_close()
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.rmtree(pages_dir, ignore_errors=True)
    for name, label in (("version", "plugin:app|version"), ("detect", "detect_printer"),
                        ("error", "detect_printer, argument error")):
        r = result[name]
        print(f"{label:32s} n={r['n']}  mean round trip {r['mean']:.3f} ms")
    print("target: mean <= 0.5 ms")


if __name__ == "__main__":
    main()
