#!/usr/bin/env python3
"""CPU time of the recorder while it records a 60-second call of another application (both sides, the
save left out): a private PulseAudio server, a fake meeting application (pacat) with a microphone
tone and a playback tone, and the recorder without a window. Goal: at most 2 % of one core.
Usage (under dbus-run-session): bench/app_call_cpu.py RECORDER SIM [SECONDS]"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
import e2e_sound as sound  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, the 14th and 15th fields of the line.
    return (int(fields[11]) + int(fields[12])) / TICKS


def main():
    recorder, sim = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    session = sound.SoundSession(recorder, sim, {})
    failed = True
    try:
        session.pulse.start()
        session.start_recorder()
        session.wait_log(r"^Sound server connected")
        session.start_call()
        session.wait_log(r"^Recording started: MeetApp ")
        pid = session.recorder.pid
        before, started = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        used, wall = cpu_seconds(pid) - before, time.monotonic() - started
        print(f"recorder CPU while recording an application call: {used:.2f} s in {wall:.1f} s "
              f"= {100 * used / wall:.2f} % of one core (goal <= 2 %)")
        failed = False
    finally:
        session.close(keep=failed)


if __name__ == "__main__":
    main()
