#!/usr/bin/env python3
"""hostprobe -A over many targets (10,000 by default) on test servers that
wait 50 ms before each reply, side by side in each round with its peer: the
short asyncssh script a user would otherwise write (get_server_host_key for
every target at once under asyncio.gather), run by the system interpreter
as a process of its own so that both are measured alike.

The targets are 200 loopback addresses of one test_sshd process, each
address named 50 times. For each side it prints the wall time, its CPU time
and peak RSS, the CPU time the server spent on it, and whether every key
found is the server's; and the floor that the server side allows: the
server's CPU time for the run (it serves every connection from one thread)
plus the latency of one connection alone (which holds the 50 ms waits).
Targets: hostprobe within 1.5 x that floor, under 200 MB of RSS. hostprobe
runs twice per round: with every target at once (the default) and with -n
3000. The key
exchange each side negotiated is named (hostprobe's debug line, asyncssh's
debug log, from one connection each outside the timed runs).

usage: python3 bench/hostprobe_delay_bench.py [BUILD_DIR] [COUNT] [ROUNDS]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

DELAY_MS = 50
ADDRESSES = 200
# Every target at once (the default) holds one exchange per target in
# memory; this bound on connections at once is measured beside it.
BOUNDED = 3000
FIRST = "127.0.210.1"
TICK = os.sysconf("SC_CLK_TCK")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scanlines import found_keys, negotiated  # noqa: E402

SCRIPT = r"""
import asyncio, base64, logging, re, sys, warnings
warnings.simplefilter("ignore")
import asyncssh
port, hosts_file, negotiate = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
targets = [line.split() for line in open(hosts_file)]

async def one(address, name):
    try:
        key = await asyncssh.get_server_host_key(address, port)
    except (OSError, asyncssh.Error):
        return name, None
    blob = key.public_data
    n = int.from_bytes(blob[:4], "big")
    return name, blob[4:4 + n].decode() + " " + base64.b64encode(blob).decode()

async def main():
    return await asyncio.gather(*(one(a, n) for a, n in targets))

if negotiate:
    kept = []
    class Keep(logging.Handler):
        def emit(self, record):
            kept.append(record.getMessage())
    logging.getLogger("asyncssh").addHandler(Keep())
    logging.getLogger("asyncssh").setLevel(logging.DEBUG)
    asyncssh.set_debug_level(2)
    asyncio.run(one(*targets[0]))
    print(next((m.group(1) for t in kept for m in [re.search(r"Key exchange alg: b?'?([^'\s]+)", t)] if m),
               "unknown"))
else:
    for name, key in asyncio.run(main()):
        if key:
            print(name, key)
"""


def server_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def start_server(test_sshd):
    server = subprocess.Popen([test_sshd, "-r", f"{FIRST}:{ADDRESSES}", "-p", "0", "-d", str(DELAY_MS),
                               "-t", "rsa", "-T", "3000"], stdout=subprocess.PIPE, text=True)
    port, key = None, None
    for line in server.stdout:
        line = line.strip()
        if line.startswith("port "):
            port = int(line.split()[1])
        elif line.startswith("ssh-rsa "):
            key = " ".join(line.split()[:2])
        elif line == "ready":
            break
    if port is None or key is None:
        server.kill()
        raise SystemExit("test_sshd did not start")
    return server, port, key


def run(argv, server):
    """Wall time, CPU time and peak RSS (MB) of the command, the server's CPU
    time meanwhile, and the command's output."""
    before = server_cpu(server.pid)
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    served = server_cpu(server.pid) - before
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, served, out


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    hostprobe = os.path.join(build, "bin", "hostprobe")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the script and the server need them
    prefix, last = FIRST.rsplit(".", 1)
    addresses = [f"{prefix}.{int(last) + i}" for i in range(ADDRESSES)]
    names = [f"t{i}" for i in range(count)]
    server, port, key = start_server(os.path.join(build, "bin", "test_sshd"))
    try:
        with tempfile.TemporaryDirectory() as work:
            hosts = os.path.join(work, "hosts")
            with open(hosts, "w") as f:
                for i, name in enumerate(names):
                    f.write(f"{addresses[i % ADDRESSES]} {name}\n")
            one = os.path.join(work, "one")
            with open(one, "w") as f:
                f.write(f"{addresses[0]} t0\n")
            scanner = [hostprobe, "-A", "-t", "rsa", "-p", str(port), "-f", hosts]
            bounded = scanner + ["-n", str(BOUNDED)]
            script = ["/usr/bin/python3", "-c", SCRIPT, str(port), hosts, "0"]
            err = subprocess.run([hostprobe, "-v", "-A", "-t", "rsa", "-p", str(port), "-f", one],
                                 capture_output=True, text=True).stderr
            scanner_kex = negotiated(err)
            script_kex = subprocess.run(["/usr/bin/python3", "-c", SCRIPT, str(port), one, "1"],
                                        capture_output=True, text=True).stdout.strip()
            latency = min(run([hostprobe, "-A", "-t", "rsa", "-p", str(port), "-f", one], server)[0]
                          for _ in range(3))
            expected = {name: key for name in names}
            sides = (("asyncssh script", script), ("hostprobe -A", scanner),
                     (f"hostprobe -n {BOUNDED}", bounded))
            results = {label: [] for label, _ in sides}
            for _ in range(rounds):
                for label, argv in sides:
                    wall, cpu, rss, served, out = run(argv, server)
                    results[label].append((wall, cpu, rss, served, found_keys(out) == expected))
    finally:
        server.kill()
        server.wait()
    print(f"{count} targets on {ADDRESSES} test server addresses (one test_sshd), "
          f"{DELAY_MS} ms before each reply, {rounds} round(s), load {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores")
    print(f"negotiated by hostprobe -A: {scanner_kex}")
    print(f"negotiated by the asyncssh script: {script_kex} (its log names no host key algorithm)")
    print(f"one connection alone (the waits): {latency:.3f} s")
    for label, runs in results.items():
        for wall, cpu, rss, served, same in runs:
            floor = served + latency
            print(f"{label:16s} wall {wall:7.2f} s  cpu {cpu:7.2f} s  rss {rss:6.1f} MB  "
                  f"server cpu {served:6.2f} s  floor {floor:6.2f} s  wall/floor {wall / floor:5.2f}  "
                  f"all keys the server's: {same}")
    peer = min(results["asyncssh script"], key=lambda r: r[0])
    for label in ("hostprobe -A", f"hostprobe -n {BOUNDED}"):
        best = min(results[label], key=lambda r: r[0])
        print(f"{label}: wall / script wall {best[0] / peer[0]:.3f}, cpu / script cpu {best[1] / peer[1]:.3f}; "
              f"targets: wall/floor <= 1.5 ({best[0] / (best[3] + latency):.2f}), rss < 200 MB ({best[2]:.1f})")
    return 0 if all(r[4] for runs in results.values() for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
