#!/usr/bin/env python3
"""Time from the end of a call to its finished file, with the save following the call (live) and with
the save from the captures at the stop (batch), side by side for every layout and format; then the
recorder's peak memory during a long call and its CPU time per hour of call. The client simulator plays
the calls N times faster than real time on a private session bus (run under dbus-run-session).

Usage: live_save.py --recorder EXE --sim EXE [--minutes 60] [--speed 60] [--long-minutes 180]"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

USER = "orvane.tester"
LAYOUTS = [("mono", {"cfgMix2OneFile": 1, "cfgSave2Channel": 0}, ["{stamp}"]),
           ("stereo", {"cfgMix2OneFile": 1, "cfgSave2Channel": 1}, ["{stamp}"]),
           ("separate", {"cfgMix2OneFile": 0}, ["{stamp}_me", "{stamp}_part"])]
FORMATS = [("wav", 0), ("mp3", 1)]
TICKS = os.sysconf("SC_CLK_TCK")


class Run:
    """One recorder and one simulated call in a fresh HOME."""

    def __init__(self, args, settings, live):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="orvane-live-bench-")
        self.records = os.path.join(self.dir, "records") + "/"
        home = os.path.join(self.dir, "home")
        conf = os.path.join(home, ".config", "Orvane")
        os.makedirs(conf)
        values = {"cfgRecordMe": 1, "cfgRecordPartner": 1, "cfgMix2OneFile": 1, "cfgSave2Channel": 0,
                  "cfgRecordMode": 0, "cfgAudioFormat": 1, "cfgRecordPath": self.records}
        values.update(settings)
        with open(os.path.join(conf, "Orvane Recorder.conf"), "w") as f:
            f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=home, TZ="UTC", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        if not live:
            self.env["ORVANE_LIVE_SAVE"] = "0"
        self.log = os.path.join(self.dir, "recorder.log")
        self.sim_err = os.path.join(self.dir, "sim.err")

    def lines(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait(self, what, condition, timeout):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise SystemExit(f"never happened: {what}\n" + "\n".join(self.lines()))
            time.sleep(0.002)

    def call(self, minutes, bases, extension):
        """Plays the call; answers (seconds from the end of the call to the last finished file, peak
        resident KiB of the recorder, its CPU seconds)."""
        with open(self.log, "w") as log:
            recorder = subprocess.Popen([self.args.recorder, "--headless"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=log, env=self.env)
        self.wait("first attach attempt", lambda: any(l.startswith("Attach status") for l in self.lines()), 30)
        with open(self.sim_err, "w") as err:
            sim = subprocess.Popen([self.args.sim, "--scenario", "-", "--speed", str(self.args.speed),
                                    "--log", os.devnull], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=err, env=self.env, text=True)
        sim.stdin.write(f"wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\n"
                        f"talk 1 {minutes * 60}\nsay talked\n")
        sim.stdin.flush()
        self.wait("the talk", lambda: "talked" in open(self.sim_err).read(), minutes * 60 * 3 / self.args.speed + 120)
        stamp = next(m.group(1) for m in (re.match(r"^Recording started: call 1 \((.*)\)$", l) for l in self.lines())
                     if m)
        targets = [self.records + b.format(stamp=stamp) + "." + extension for b in bases]
        ended = time.monotonic()
        sim.stdin.write("finish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
        sim.stdin.flush()
        self.wait("the finished files", lambda: all(os.path.exists(t) for t in targets), 600)
        seconds = time.monotonic() - ended
        sim.wait(timeout=60)
        self.wait("the saved lines", lambda: sum(l.startswith("Saved file:") for l in self.lines()) >= len(targets),
                  60)
        with open(f"/proc/{recorder.pid}/status") as f:
            peak = int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))
        with open(f"/proc/{recorder.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICKS
        recorder.terminate()
        recorder.wait(timeout=60)
        failures = [l for l in self.lines() if l.startswith("Live save") or "(result 0)" in l]
        if failures:
            raise SystemExit("\n".join(failures))
        shutil.rmtree(self.dir, ignore_errors=True)
        return seconds, peak, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--speed", type=float, default=60)
    parser.add_argument("--long-minutes", type=int, default=180)
    args = parser.parse_args()

    print(f"== From the end of a {args.minutes}-minute call (played at {args.speed:g}x) to its finished file")
    print(f"{'layout':10} {'format':6} {'live':>9} {'batch':>9}   {'CPU live':>9} {'CPU batch':>9}   "
          "(goal: live <= 0.5 s; CPU: the recorder's, per hour of call)")
    hours = args.minutes / 60
    for layout, settings, bases in LAYOUTS:
        for extension, value in FORMATS:
            times, cpu = {}, {}
            for mode in ("live", "batch"):
                seconds, _, used = Run(args, dict(settings, cfgAudioFormat=value), mode == "live").call(
                    args.minutes, bases, extension)
                times[mode], cpu[mode] = seconds, used / hours
            print(f"{layout:10} {extension:6} {times['live']:8.3f}s {times['batch']:8.3f}s   "
                  f"{cpu['live']:8.1f}s {cpu['batch']:8.1f}s", flush=True)

    print(f"\n== The recorder during a {args.long_minutes}-minute call (mono mix, MP3, live save)")
    seconds, peak, used = Run(args, {"cfgAudioFormat": 1}, True).call(args.long_minutes, ["{stamp}"], "mp3")
    print(f"peak resident memory: {peak} KiB (goal < 65536 KiB)")
    print(f"CPU time: {used:.1f} s, {used / (args.long_minutes / 60):.1f} s per hour of call")
    print(f"end of the call to the finished file: {seconds:.3f} s")


if __name__ == "__main__":
    sys.exit(main())
