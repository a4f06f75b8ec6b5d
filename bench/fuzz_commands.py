#!/usr/bin/env python3
"""The long command fuzz, run by hand beside the benchmark: the seeded fuzz
of the black-box tests (tests/harness/tovi_fuzz.py), with a million frames by
default, against a server started here on 127.0.0.1 in a temporary HOME.

    bench/fuzz_commands.py [--build DIR] [--frames N] [--seed S]

Point --build at the sanitizer build (build-sanitize, made by
scripts/sanitize.sh) to have memory and undefined-behaviour faults end the
run; its reports go to the sanitizer-reports folder beside the program.
Prints the seed, the frames sent, the connections used and the time taken;
exits 1 when the server died or stopped serving.
"""

import argparse
import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "harness"))

parser = argparse.ArgumentParser()
parser.add_argument("--build", default=os.path.join(root, "build"))
parser.add_argument("--frames", type=int, default=1_000_000)
parser.add_argument("--seed", type=int, default=int(time.time()))
arguments = parser.parse_args()

os.environ["TOVI_BUILD_DIR"] = os.path.abspath(arguments.build)
reports = os.path.join(os.environ["TOVI_BUILD_DIR"], "sanitizer-reports")
os.makedirs(reports, exist_ok=True)
os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1:log_path=%s/asan" % reports)
os.environ.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:log_path=%s/ubsan" % reports)

import tovi_client  # noqa: E402 (needs the path above)
import tovi_fuzz  # noqa: E402
from tovi_server import ToviServer  # noqa: E402

started = time.monotonic()
with ToviServer() as server:
    server.start()
    connections = tovi_fuzz.run(arguments.seed, arguments.frames)
    alive = server.is_running()
    if alive:
        with tovi_client.CommandClient("after-fuzz") as client:
            client.barrier()
    print("seed=%d frames=%d connections=%d seconds=%.0f server=%s"
          % (arguments.seed, arguments.frames, connections, time.monotonic() - started,
             "alive" if alive else "DIED"))
    if not alive:
        print(server.stderr()[-4000:])
sys.exit(0 if alive else 1)
