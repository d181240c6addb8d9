#!/usr/bin/env python3
"""hostprobe -t gost2001 over 200 test servers on loopback addresses, each
waiting 50 ms before every reply (a 50 ms round trip). Prints the wall time
of one scan over all of them (target: under 2 s), and as the baseline the
time of a scan that meets the servers one at a time, as the synchronous
design did (measured on a sample of hosts, then counted for all 200), with
their ratio. Every key found must be the test server's key.

usage: python3 bench/hostprobe_delay_bench.py [BUILD_DIR] [SAMPLE]
"""
import os
import subprocess
import sys
import time

COUNT = 200
DELAY_MS = 50
FIRST = "127.0.210.1"


def start_servers(test_sshd):
    server = subprocess.Popen([test_sshd, "-r", f"{FIRST}:{COUNT}", "-p", "0", "-d", str(DELAY_MS),
                               "-t", "gost2001", "-T", "300"],
                              stdout=subprocess.PIPE, text=True)
    port, key = None, None
    for line in server.stdout:
        line = line.strip()
        if line.startswith("port "):
            port = int(line.split()[1])
        elif line.startswith("ssh-gost2001 "):
            key = " ".join(line.split()[:2])
        elif line == "ready":
            break
    if port is None or key is None:
        server.kill()
        raise SystemExit("test_sshd did not start")
    return server, port, key


def scan(hostprobe, port, hosts):
    start = time.monotonic()
    out = subprocess.run([hostprobe, "-t", "gost2001", "-p", str(port)] + hosts,
                         capture_output=True, text=True, check=True).stdout
    return time.monotonic() - start, out


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
    sample = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    hostprobe = os.path.join(build, "bin", "hostprobe")
    prefix, last = FIRST.rsplit(".", 1)
    hosts = [f"{prefix}.{int(last) + i}" for i in range(COUNT)]
    server, port, key = start_servers(os.path.join(build, "bin", "test_sshd"))
    try:
        wall, out = scan(hostprobe, port, hosts)
        found = dict(line.split(" ", 1) for line in out.splitlines())
        same = found == {h: key for h in hosts}
        one_at_a_time = sum(scan(hostprobe, port, [h])[0] for h in hosts[:sample]) / sample * COUNT
    finally:
        server.kill()
        server.wait()
    print(f"{COUNT} test servers, {DELAY_MS} ms before each reply")
    print(f"hostprobe -t gost2001, all at once: {wall:.3f} s (target < 2 s), "
          f"{len(found)} keys, all the server's key: {same}")
    print(f"one server at a time ({sample} measured, counted for {COUNT}): {one_at_a_time:.1f} s")
    print(f"ratio all at once / one at a time: {wall / one_at_a_time:.3f}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
