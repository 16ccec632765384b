#!/usr/bin/env python3
"""Start-up figures of the real window, measured from outside as a user sees them.

For each run: a private Xvfb, then the program started; "window" is the time until
its window named Vantrove is mapped (xdotool), "list" the time until select-all and
copy in it (xdotool keys, xclip) give a volume entry's "file system · size · media"
line. Both from the process start; "window to list" is their difference. Polling
adds a few milliseconds to each figure. Prints the median and maximum of the runs.

    python3 bench/window_start.py build/release/app/vantrove [runs]
"""
import os
import statistics
import subprocess
import sys
import time

MEDIA = (" \u00b7 HDD", " \u00b7 SSD", " \u00b7 Unknown media")


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 1)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def quiet(args, env):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)


def one_run(program):
    xvfb, display = start_display()
    env = dict(os.environ, DISPLAY=display, WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    try:
        start = time.monotonic()
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xid = ""
        while not xid:
            xid = quiet(["xdotool", "search", "--onlyvisible", "--name", "^Vantrove$"], env).stdout.split("\n")[0]
            if not xid:
                time.sleep(0.005)
        window = time.monotonic() - start
        while True:
            quiet(["xdotool", "windowfocus", "--sync", xid, "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], env)
            copied = quiet(["xclip", "-selection", "clipboard", "-o"], env).stdout
            if any(m in copied for m in MEDIA):
                break
        listed = time.monotonic() - start
        app.terminate()
        app.wait(timeout=60)
        return window, listed
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/release/app/vantrove"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    figures = [one_run(program) for _ in range(runs)]
    for name, values in (("start to window", [w for w, _ in figures]), ("start to list drawn", [l for _, l in figures]),
                         ("window to list drawn", [l - w for w, l in figures])):
        ms = [v * 1000 for v in values]
        print(f"{name}: median {statistics.median(ms):.0f} ms, max {max(ms):.0f} ms (n={len(ms)})")
    print(f"load average: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
