#!/usr/bin/env python3
"""hostprobe -R 500 over 5,000 targets: the start rate as the server side
sees it. A loopback listener records the time of every connection it
accepts (and closes it at once, so that each target ends quickly). Prints
the rate over the whole run (target: within 10% of the -R rate) and, to
show that the starts are spread evenly rather than in bursts, the fewest and
most starts in any 100 ms window of the run (ideally rate / 10 each) and in
any one-second window.

usage: python3 bench/hostprobe_rate_bench.py [BUILD_DIR] [RATE] [COUNT]
"""
import bisect
import os
import socket
import subprocess
import sys
import threading
import time

ADDRESS = "127.0.211.1"


def accept_times(listener, times, stop):
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        times.append(time.monotonic())
        conn.close()


def window_counts(times, width):
    """Starts in each window of `width` seconds from the first start to the
    last full window."""
    counts = []
    start = times[0]
    while start + width <= times[-1]:
        counts.append(bisect.bisect_left(times, start + width) - bisect.bisect_left(times, start))
        start += width
    return counts


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 500
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    hostprobe = os.path.join(build, "bin", "hostprobe")
    listener = socket.socket()
    listener.bind((ADDRESS, 0))
    listener.listen(4096)
    listener.settimeout(0.2)
    port = listener.getsockname()[1]
    times, stop = [], threading.Event()
    thread = threading.Thread(target=accept_times, args=(listener, times, stop))
    thread.start()
    try:
        with open(os.devnull, "w") as null:
            hosts = "".join(f"{ADDRESS} t{i}\n" for i in range(count))
            start = time.monotonic()
            subprocess.run([hostprobe, "-R", str(rate), "-T", "5", "-p", str(port), "-f", "-"],
                           input=hosts, text=True, stdout=null, stderr=null)
            wall = time.monotonic() - start
        time.sleep(0.3)
    finally:
        stop.set()
        thread.join()
        listener.close()
    times.sort()
    observed = (len(times) - 1) / (times[-1] - times[0])
    tenths = window_counts(times, 0.1)
    seconds = window_counts(times, 1.0)
    print(f"hostprobe -R {rate:g} over {count} targets: {len(times)} connections seen in {wall:.2f} s, "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"observed start rate {observed:.1f}/s ({observed / rate:.3f} of the rate; target 0.9 to 1.1)")
    print(f"starts per 100 ms window: fewest {min(tenths)}, most {max(tenths)} (even: {rate / 10:g})")
    print(f"starts per 1 s window: fewest {min(seconds)}, most {max(seconds)} (even: {rate:g})")
    return 0 if len(times) == count and abs(observed / rate - 1) <= 0.1 else 1


if __name__ == "__main__":
    sys.exit(main())
