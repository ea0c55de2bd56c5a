#!/usr/bin/env python3
"""Whole calls on a private session bus: the client simulator plays the client, the recorder runs
without a window in a temporary HOME, and every finished file is checked against the captures the
simulator wrote (it keeps a copy of each). Run under dbus-run-session, one case per run."""

import argparse
import calendar
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_check as rc  # noqa: E402
from recording_check import require  # noqa: E402

USER = "orvane.tester"
APP_NAME = "Orvane Recorder for Mac"
WAV, MP3, OPUS, FLAC = 0, 1, 2, 3


class Session:
    def __init__(self, recorder, sim, settings):
        self.recorder_exe, self.sim_exe = recorder, sim
        self.dir = tempfile.mkdtemp(prefix="orvane-e2e-")
        self.home = os.path.join(self.dir, "home")
        self.records = os.path.join(self.dir, "records") + "/"
        self.temp = self.records + "tempfile/"
        self.copies = os.path.join(self.dir, "copies")
        os.makedirs(self.copies)
        conf_dir = os.path.join(self.home, ".config", "Orvane")
        os.makedirs(conf_dir)
        values = {"cfgRecordMe": 1, "cfgRecordPartner": 1, "cfgMix2OneFile": 1, "cfgSave2Channel": 0,
                  "cfgRecordMode": 0, "cfgAudioFormat": MP3, "cfgRecordPath": self.records}
        values.update(settings)
        with open(os.path.join(conf_dir, "Orvane Recorder.conf"), "w") as f:
            f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        self.env.update(HOME=self.home, TZ="UTC", LC_ALL="C.UTF-8")
        # The lock that keeps a second recorder of the user out is per case, so cases run side by side.
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.recorder = None
        self.sim = None
        self.rec_log = os.path.join(self.dir, "recorder.log")
        self.sim_log = os.path.join(self.dir, "received.log")
        self.sim_err = os.path.join(self.dir, "sim.err")

    # Processes
    def start_recorder(self, extra_env=None):
        with open(self.rec_log, "w") as log:
            self.recorder = subprocess.Popen([self.recorder_exe, "--headless"], stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=log, env=dict(self.env, **(extra_env or {})))
        # The first attach attempt finds no client; the simulator starts after it.
        self.wait_log(r"^Attach status 0 ")

    def start_sim(self, scenario, *options):
        path = os.path.join(self.dir, "scenario.txt")
        with open(path, "w") as f:
            f.write(scenario)
        with open(self.sim_err, "w") as err:
            self.sim = subprocess.Popen([self.sim_exe, "--scenario", path, "--log", self.sim_log,
                                         "--copy-captures", self.copies, *options],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=self.env)

    def finish_sim(self, timeout=90):
        code = self.sim.wait(timeout=timeout)
        require(code == 0, f"simulator ended with {code}: {read_text(self.sim_err)}")

    def stop_recorder(self, timeout=90):
        self.recorder.send_signal(signal.SIGTERM)
        code = self.recorder.wait(timeout=timeout)
        require(code == 0, f"recorder ended with {code}")

    def close(self, keep):
        for process in (self.sim, self.recorder):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        if keep:
            print(f"files kept in {self.dir}")
            for name in (self.rec_log, self.sim_err, self.sim_log):
                print(f"--- {os.path.basename(name)}\n{read_text(name)}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    # What happened
    def log_lines(self):
        return read_text(self.rec_log).splitlines()

    def wait_log(self, pattern, count=1, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            found = [m for m in (re.search(pattern, line) for line in self.log_lines()) if m]
            if len(found) >= count:
                return found
            require(time.monotonic() < deadline, f"recorder never logged {pattern!r} {count} time(s)")
            require(self.recorder.poll() is None, f"recorder ended early with {self.recorder.returncode}")
            time.sleep(0.05)

    def wait_sim_says(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in read_text(self.sim_err):
            require(time.monotonic() < deadline, f"simulator never said {text!r}")
            require(self.sim.poll() is None, f"simulator ended early: {read_text(self.sim_err)}")
            time.sleep(0.05)

    def received(self):
        return read_text(self.sim_log).splitlines()

    def attach_statuses(self):
        return [int(m.group(1)) for m in (re.match(r"^Attach status (\d+) ", l) for l in self.log_lines()) if m]

    def stamps(self):
        return [m.group(2) for m in (re.match(r"^Recording started: call (\d+) \((.*)\)$", l)
                                     for l in self.log_lines()) if m]

    def saved(self):
        return [(m.group(1), int(m.group(2))) for m in (re.match(r"^Saved file: (.*) \(result (\d+)\)$", l)
                                                       for l in self.log_lines()) if m]

    def finished_files(self):
        return sorted(n for n in os.listdir(self.records) if os.path.isfile(self.records + n))

    def copy(self, name):
        return rc.capture_parts(os.path.join(self.copies, name))


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def call_scenario(call_id=1, partner="partner.one", captures=2, seconds=2):
    return (f"wait-attach 60\nincoming {call_id} {partner}\nanswer {call_id}\n"
            f"wait-capture {call_id} {captures}\ntalk {call_id} {seconds}\nfinish {call_id}\n"
            f"expect ALTER CALL {call_id} SET_CAPTURE_MIC file=\"\"\nquit\n")


def alter_commands(session, call_id, stamp, sides=("me", "part")):
    """The capture commands of one recording, in the order they must reach the client."""
    lines = []
    if "me" in sides:
        lines.append(f'ALTER CALL {call_id} SET_CAPTURE_MIC file="{session.temp}{stamp}_me.wav"')
    if "part" in sides:
        lines.append(f'ALTER CALL {call_id}  SET_OUTPUT file="{session.temp}{stamp}_part.wav"')
    lines.append(f'ALTER CALL {call_id}  SET_OUTPUT file=""')
    lines.append(f'ALTER CALL {call_id} SET_CAPTURE_MIC file=""')
    return lines


def check_trailer(data, stamp, partner, duration):
    fields = rc.trailer(data)
    require(fields["own"] == USER, f"own handle {fields['own']!r}")
    require(fields["partner"] == partner, f"partner handle {fields['partner']!r}, expected {partner!r}")
    require(fields["duration"] == duration, f"duration {fields['duration']}, expected {duration}")
    require(fields["flag"] == 0, "flag of a new recording is not 0")
    stamped = calendar.timegm(time.strptime(stamp.split("-")[0], "%m_%d_%Y %H_%M_%S"))
    require(stamped <= fields["start"] < stamped + 1,
            f"start time {fields['start']} does not fall in the second of the stamp {stamp}")


def check_saved(session, names):
    """The recorder announced exactly these files, all saved, and no capture is left behind."""
    expected = [(session.records + n, 1) for n in names]
    require(session.saved() == expected, f"saved {session.saved()}, expected {expected}")
    require(session.finished_files() == sorted(names), f"recordings folder holds {session.finished_files()}")
    require(os.listdir(session.temp) == [], f"captures left: {os.listdir(session.temp)}")


def check_mixed_wav(session, stamp, two_channels, partner="partner.one", duration=2):
    data = rc.read(session.records + stamp + ".wav")
    header, local = session.copy(stamp + "_me.wav")
    _, far = session.copy(stamp + "_part.wav")
    require(len(local) > 16000, "the local capture holds less than a second")
    if two_channels:
        body = rc.to_bytes(rc.two_channel(local, far))
        expected = rc.two_channel_header(header, len(body)) + body
    else:
        body = rc.to_bytes(rc.mono_mix(local, far))
        expected = rc.mono_header(header, len(body)) + body
    require(data[:-rc.TRAILER_SIZE] == expected, "the mixed recording differs from the mix of the captures")
    check_trailer(data, stamp, partner, duration)


def check_side_wav(session, stamp, side, partner="partner.one", duration=2):
    name = f"{stamp}_{side}.wav"
    data = rc.read(session.records + name)
    require(data[:-rc.TRAILER_SIZE] == rc.read(os.path.join(session.copies, name)),
            f"{name} is not the capture followed by its trailer")
    check_trailer(data, stamp, partner, duration)


def check_mp3(session, name, stamp, sources, channels, rate, partner="partner.one", duration=2):
    """Decodes the MP3 and compares each channel's rhythm of words and pauses with its source."""
    data = rc.read(session.records + name)
    check_trailer(data, stamp, partner, duration)
    got_channels, got_rate, decoded = rc.decode_mp3(name, data)
    require((got_channels, got_rate) == (channels, rate), f"{name}: {got_channels} channels at {got_rate} Hz")
    source_seconds = len(sources[0]) / 16000
    decoded_seconds = len(decoded) / channels / rate
    # The encoder adds up to a few frames of priming and padding (72 ms each at 8 kHz) and drops nothing.
    require(source_seconds - 0.05 < decoded_seconds < source_seconds + 0.45,
            f"{name}: {decoded_seconds:.2f} s of audio for {source_seconds:.2f} s of call")
    step = 16000 // rate  # the one-channel form plays every second sample
    for channel, source in enumerate(sources):
        mine = rc.envelope(decoded, rate, channels, channel)
        own = rc.best_correlation(mine, rc.envelope(source[::step], rate))
        require(own > 0.7, f"{name}: channel {channel} does not follow its source (r={own:.2f})")
        if channels == 2:
            other = rc.best_correlation(mine, rc.envelope(sources[1 - channel][::step], rate))
            require(own > other, f"{name}: channel {channel} follows the other side (r={own:.2f} vs {other:.2f})")


def check_encoded(session, name, stamp, sources, codec, rate):
    """Opus or FLAC: the whole file plays cleanly for exactly the call's length; FLAC holds the very
    samples, an Opus channel follows its source's rhythm of words and pauses."""
    data = rc.read(session.records + name)
    check_trailer(data, stamp, "partner.one", 2)
    channels = len(sources)
    got_channels, got_rate, decoded = rc.decode_file(session.records + name, codec)
    require((got_channels, got_rate) == (channels, rate), f"{name}: {got_channels} channels at {got_rate} Hz")
    frames = len(sources[0])
    require(len(decoded) == frames * channels * rate // 16000,
            f"{name}: {len(decoded) / channels / rate:.3f} s of audio for {frames / 16000:.3f} s of call")
    if codec == "flac":
        expected = sources[0] if channels == 1 else rc.two_channel(*sources)
        require(list(decoded) == list(expected), f"{name}: the samples differ from the call's")
        return
    for channel, source in enumerate(sources):
        own = rc.best_correlation(rc.envelope(decoded, rate, channels, channel), rc.envelope(source, 16000))
        require(own > 0.7, f"{name}: channel {channel} does not follow its source (r={own:.2f})")


def check_encoded_files(codec, layout):
    extension, rate = {"opus": (".opus", 48000), "flac": (".flac", 16000)}[codec]

    def check(s, stamp):
        _, local = s.copy(stamp + "_me.wav")
        _, far = s.copy(stamp + "_part.wav")
        if layout == "mono":
            check_encoded(s, stamp + extension, stamp, [rc.mono_mix(local, far)], codec, rate)
        elif layout == "stereo":
            n = max(len(local), len(far))
            padded = [list(side) + [0] * (n - len(side)) for side in (local, far)]
            check_encoded(s, stamp + extension, stamp, padded, codec, rate)
        else:
            for side, source in (("me", local), ("part", far)):
                check_encoded(s, f"{stamp}_{side}{extension}", stamp, [source], codec, rate)
    return check


# Cases

def whole_call(settings, expected, check, sim_options=()):
    def case(session_factory):
        s = session_factory(settings)
        s.start_recorder()
        s.start_sim(call_scenario(captures=(settings.get("cfgRecordMe", 1) + settings.get("cfgRecordPartner", 1))),
                    *sim_options)
        s.finish_sim()
        stamp = s.stamps()[0]
        names = [n.format(stamp=stamp) for n in expected]
        s.wait_log(r"^Saved file: ", len(names))
        s.stop_recorder()
        check_saved(s, names)
        sides = tuple(side for side, key in (("me", "cfgRecordMe"), ("part", "cfgRecordPartner"))
                      if settings.get(key, 1))
        alters = [l for l in s.received() if l.startswith("ALTER")]
        require(alters == alter_commands(s, 1, stamp, sides), f"capture commands {alters}")
        check(s, stamp)
        return s
    return case


def check_mono_mp3(s, stamp):
    _, local = s.copy(stamp + "_me.wav")
    _, far = s.copy(stamp + "_part.wav")
    check_mp3(s, stamp + ".mp3", stamp, [rc.mono_mix(local, far)], 1, 8000)


def check_stereo_mp3(s, stamp):
    _, local = s.copy(stamp + "_me.wav")
    _, far = s.copy(stamp + "_part.wav")
    check_mp3(s, stamp + ".mp3", stamp, [local, far], 2, 16000)


def check_sides_mp3(s, stamp, sides=("me", "part")):
    for side in sides:
        _, source = s.copy(f"{stamp}_{side}.wav")
        check_mp3(s, f"{stamp}_{side}.mp3", stamp, [source], 1, 8000)


def case_mono_wav(make):
    s = whole_call({"cfgAudioFormat": WAV}, ["{stamp}.wav"],
                   lambda s, stamp: check_mixed_wav(s, stamp, False))(make)
    stamp = s.stamps()[0]
    # Everything the recorder said to the client, in order: the handshake, the questions that
    # follow the user's handle and status, the partner query and the capture commands.
    expected = [f"NAME {APP_NAME}", "PROTOCOL 8", "GET PROFILE FULLNAME",
                f"GET USER {USER} FULLNAME", f"GET USER {USER} STATUS",
                f"GET USER {USER} FULLNAME", f"GET USER {USER} STATUS", "GET PROFILE WALLPAPER",
                "GET CALL 1 PARTNER HANDLE ", "GET CALL 1 PARTNER_HANDLE"] + alter_commands(s, 1, stamp)
    require(s.received() == expected, f"commands received:\n" + "\n".join(s.received()))
    # No client at start, the client came, it granted; later only its going (0) may follow.
    statuses = s.attach_statuses()
    require(statuses[:3] == [0, 0, 1] and set(statuses[3:]) <= {0}, f"attach statuses {statuses}")


CASES = {
    "mono_wav": case_mono_wav,
    # The client holds its OK to the attach request back, as while it asks its user.
    "stereo_wav": whole_call({"cfgAudioFormat": WAV, "cfgSave2Channel": 1}, ["{stamp}.wav"],
                             lambda s, stamp: check_mixed_wav(s, stamp, True), ("--hold", "1.5")),
    "mono_mp3": whole_call({"cfgAudioFormat": MP3}, ["{stamp}.mp3"], check_mono_mp3),
    "stereo_mp3": whole_call({"cfgAudioFormat": MP3, "cfgSave2Channel": 1}, ["{stamp}.mp3"], check_stereo_mp3),
    "sides_wav": whole_call({"cfgAudioFormat": WAV, "cfgMix2OneFile": 0}, ["{stamp}_me.wav", "{stamp}_part.wav"],
                            lambda s, stamp: [check_side_wav(s, stamp, side) for side in ("me", "part")]),
    "sides_mp3": whole_call({"cfgAudioFormat": MP3, "cfgMix2OneFile": 0}, ["{stamp}_me.mp3", "{stamp}_part.mp3"],
                            check_sides_mp3),
    "mono_opus": whole_call({"cfgAudioFormat": OPUS}, ["{stamp}.opus"], check_encoded_files("opus", "mono")),
    "stereo_opus": whole_call({"cfgAudioFormat": OPUS, "cfgSave2Channel": 1}, ["{stamp}.opus"],
                              check_encoded_files("opus", "stereo")),
    "sides_opus": whole_call({"cfgAudioFormat": OPUS, "cfgMix2OneFile": 0}, ["{stamp}_me.opus", "{stamp}_part.opus"],
                             check_encoded_files("opus", "sides")),
    "mono_flac": whole_call({"cfgAudioFormat": FLAC}, ["{stamp}.flac"], check_encoded_files("flac", "mono")),
    "stereo_flac": whole_call({"cfgAudioFormat": FLAC, "cfgSave2Channel": 1}, ["{stamp}.flac"],
                              check_encoded_files("flac", "stereo")),
    "sides_flac": whole_call({"cfgAudioFormat": FLAC, "cfgMix2OneFile": 0}, ["{stamp}_me.flac", "{stamp}_part.flac"],
                             check_encoded_files("flac", "sides")),
    # Mixing needs both sides: the one captured side is kept as a WAV file whatever the format.
    "mix_without_mic": whole_call({"cfgAudioFormat": MP3, "cfgRecordMe": 0}, ["{stamp}_part.wav"],
                                  lambda s, stamp: check_side_wav(s, stamp, "part")),
    "sides_without_partner": whole_call({"cfgAudioFormat": MP3, "cfgMix2OneFile": 0, "cfgRecordPartner": 0},
                                        ["{stamp}_me.mp3"], lambda s, stamp: check_sides_mp3(s, stamp, ("me",))),
}


def case(function):
    CASES[function.__name__[len("case_"):]] = function
    return function


@case
def case_manual_mode(make):
    s = make({"cfgAudioFormat": WAV, "cfgRecordMode": 1})
    s.start_recorder()
    # The pause lets the recorder take in the call's first DURATION before the button is pressed.
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\ntalk 1 1\nsleep 1\nsay answered\n"
                "wait-capture 1 2\ntalk 1 2\nfinish 1\nexpect SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("answered")
    require(not any(l.startswith("ALTER") for l in s.received()), "manual mode started a recording by itself")
    require(os.listdir(s.temp) == [], "a capture exists before the record button")
    s.recorder.send_signal(signal.SIGUSR1)  # the record button
    s.finish_sim()
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])
    require([l for l in s.received() if l.startswith("ALTER")] == alter_commands(s, 1, stamp), "capture commands")
    # Started after the call's first second: the recording holds the two seconds that followed.
    check_mixed_wav(s, stamp, False, duration=2)


@case
def case_detach_during_call(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 1\n"
                "detach\nsleep 0.5\nquit\n")
    s.finish_sim()
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ")
    s.wait_log(r"^Recording stopped: call 1$")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])
    require(s.attach_statuses()[-1] == 0, "the client's going is not an attach status 0")
    check_mixed_wav(s, stamp, False, duration=1)


def refused(answer, statuses):
    def run(make):
        s = make({})
        s.start_recorder()
        s.start_sim("sleep 2\nquit\n", "--attach", answer)
        s.finish_sim()
        s.wait_log(r"^Attach status ", len(statuses))
        s.stop_recorder()
        # One response per attempt: none at start, the client coming (0), its answer, its going (0).
        require(s.attach_statuses() == statuses, f"attach statuses {s.attach_statuses()}")
        require(s.received() == [f"NAME {APP_NAME}"], f"commands after a refused attach: {s.received()}")
        require(s.finished_files() == [], "files in the recordings folder")
    return run


CASES["refused_attach"] = refused("deny", [0, 0, 2, 0])
CASES["signed_out_client"] = refused("offline", [0, 0, 0, 0])


@case
def case_two_calls(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    # Call 2 is answered while call 1 is recorded: its status lines are not applied then, so it is
    # recorded only when it comes back from hold after call 1 has ended.
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\n"
                "incoming 2 partner.two\nanswer 2\ntalk 1 2\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\n"
                "hold 2\nresume 2\nwait-capture 2 2\ntalk 2 1\nfinish 2\nexpect ALTER CALL 2 SET_CAPTURE_MIC file=\"\"\n"
                "quit\n")
    s.finish_sim()
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    first, second = s.stamps()
    require(first != second, "two recordings share a stamp")
    check_saved(s, [first + ".wav", second + ".wav"])
    alters = [l for l in s.received() if l.startswith("ALTER")]
    require(alters == alter_commands(s, 1, first) + alter_commands(s, 2, second), f"capture commands {alters}")
    check_mixed_wav(s, first, False, "partner.one", 2)
    check_mixed_wav(s, second, False, "partner.two", 1)


@case
def case_quit_during_call(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 2\nsay talking\n"
                "expect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("talking")
    # The client says so right after sending its last DURATION, which may not have reached the
    # recorder yet: quit once the journal, which follows the duration, holds it.
    stamp = s.wait_log(r"^Recording started: call 1 \((.*)\)$")[0].group(1)
    wait_journal(s, stamp, "duration=2")
    s.stop_recorder()  # returns only after the save
    s.finish_sim()
    check_saved(s, [stamp + ".wav"])
    # The save may have read the captures while the client was still writing: the recording holds
    # the mix of what had been captured: more than a second of the two the call had lasted.
    data = rc.read(s.records + stamp + ".wav")
    check_trailer(data, stamp, "partner.one", 2)
    require(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file")
    mixed = rc.samples(data[rc.HEADER_SIZE:-rc.TRAILER_SIZE])
    _, local = s.copy(stamp + "_me.wav")
    _, far = s.copy(stamp + "_part.wav")
    require(16000 <= len(mixed) <= max(len(local), len(far)),
            f"{len(mixed)} samples saved of {len(local)} and {len(far)} captured")
    # The save reads while the client may still be writing, and on a busy machine one side can lag:
    # the recording is the full mix up to some point, then the other side alone (the lagging side's
    # missing samples count as silence). Nothing else may differ.
    full = rc.mono_mix(local, far)[: len(mixed)]
    both = next((i for i, (got, want) in enumerate(zip(mixed, full)) if got != want), len(mixed))
    require(both >= 8000, f"only {both} samples hold both sides")
    rest = list(mixed[both:])
    require(rest in (list(local[both : len(mixed)]), list(far[both : len(mixed)])),
            "the saved part differs from the captures")


@case
def case_given_voice(make):
    s = make({"cfgAudioFormat": WAV, "cfgMix2OneFile": 0})
    # A two-channel source: the local side takes its first channel, from the start, again and again.
    source = os.path.join(s.dir, "voice.wav")
    pattern = [((i * 37) % 2000) - 1000 for i in range(8000)]
    with wave.open(source, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(rc.to_bytes([v for value in pattern for v in (value, 12345)]))
    s.start_recorder()
    s.start_sim(call_scenario(), "--mic-wav", source)
    s.finish_sim()
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    data = rc.read(s.records + stamp + "_me.wav")
    local = rc.samples(data[rc.HEADER_SIZE:-rc.TRAILER_SIZE])
    require(len(local) > len(pattern), "less than one pass of the given voice")
    require(list(local) == (pattern * (len(local) // len(pattern) + 1))[:len(local)],
            "the local side is not the given file's first channel")
    check_side_wav(s, stamp, "part")


# Every word that ends a call stops and saves its recording; the next call is recorded as well.
END_WORDS = ["FAILED", "MISSED", "REFUSED", "BUSY", "CANCELLED", "FINISHED"]


@case
def case_end_words(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    scenario = "wait-attach 60\n"
    for call_id, word in enumerate(END_WORDS, 1):
        scenario += (f"incoming {call_id} partner.{call_id}\nanswer {call_id}\nwait-capture {call_id} 2\n"
                     f"talk {call_id} 2\nstatus {call_id} {word}\n"
                     f"expect ALTER CALL {call_id} SET_CAPTURE_MIC file=\"\"\n")
    s.start_sim(scenario + "quit\n")
    s.finish_sim()
    s.wait_log(r"^Saved file: ", len(END_WORDS))
    s.wait_log(r"^Recording stopped: call ", len(END_WORDS))
    s.stop_recorder()
    stamps = s.stamps()
    require(len(stamps) == len(END_WORDS), f"recordings started: {stamps}")
    check_saved(s, [stamp + ".wav" for stamp in stamps])
    alters = [l for l in s.received() if l.startswith("ALTER")]
    expected = [line for call_id, stamp in enumerate(stamps, 1) for line in alter_commands(s, call_id, stamp)]
    require(alters == expected, f"capture commands {alters}")
    for call_id, stamp in enumerate(stamps, 1):
        check_mixed_wav(s, stamp, False, f"partner.{call_id}", 2)


@case
def case_vanished_folder(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    require(os.path.isdir(s.temp), "the temporary folder was not made at start")
    shutil.rmtree(s.records)  # the whole recordings folder goes while the recorder runs
    s.start_sim(call_scenario())
    s.finish_sim()
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    require(os.stat(s.temp).st_mode & 0o777 == 0o700, "the temporary folder made again is not private")
    check_saved(s, [stamp + ".wav"])
    check_mixed_wav(s, stamp, False)


@case
def case_blocked_temp_folder(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    shutil.rmtree(s.temp)
    with open(s.temp.rstrip("/"), "w") as f:
        f.write("not a folder")
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\ntalk 1 1\nfinish 1\nquit\n")
    # Said as the call goes in progress, not after it.
    s.wait_log(r"^Recording failed: call 1: cannot create the folder " + re.escape(s.temp))
    s.finish_sim()
    s.stop_recorder()
    require(not any(l.startswith("ALTER") for l in s.received()), "capture commands into a folder that is not there")
    require(s.stamps() == [] and s.saved() == [], "a recording was announced")


@case
def case_fast_client(make):
    """--speed: the captures and the call's durations run 30 times faster than the clock."""
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    began = time.monotonic()
    s.start_sim(call_scenario(seconds=60), "--speed", "30")
    s.finish_sim()
    elapsed = time.monotonic() - began
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])
    # A minute of call in a few seconds (the first attach attempt alone takes a moment).
    require(elapsed < 30, f"a minute of call at 30x took {elapsed:.1f} s")
    for side in ("me", "part"):
        _, samples = s.copy(f"{stamp}_{side}.wav")
        # The whole talk, and no more than call time at this speed allows (the client writes from the
        # capture command to the end, a little longer than the talk).
        seconds = len(samples) / 16000
        require(59.5 < seconds <= 30 * elapsed, f"{side}: {seconds:.2f} s captured in {elapsed:.2f} s")
    check_mixed_wav(s, stamp, False, duration=60)


# Saves that follow the call

LAYOUTS = [("mono", {"cfgMix2OneFile": 1, "cfgSave2Channel": 0}, ["{stamp}"]),
           ("stereo", {"cfgMix2OneFile": 1, "cfgSave2Channel": 1}, ["{stamp}"]),
           ("separate", {"cfgMix2OneFile": 0}, ["{stamp}_me", "{stamp}_part"])]
FORMATS = [("wav", WAV), ("mp3", MP3)]


def check_saved_at_stop(s, stop_line="Recording stopped: call 1"):
    """In the log, the stop of the recording is followed by its saved files, nothing between."""
    lines = [l for l in s.log_lines() if not l.startswith("Attach status")]
    stop = lines.index(stop_line)
    require(lines[stop + 1].startswith("Saved file: "), f"after the stop: {lines[stop + 1:]}")


def batch_save(s, stamp, layout, fmt, duration):
    """The save from the captures of the same call, by orvane-records, into its own folder."""
    out = os.path.join(s.dir, "batch")
    os.makedirs(out)
    start = calendar.timegm(time.strptime(stamp, "%m_%d_%Y %H_%M_%S"))
    subprocess.run([RECORDS_TOOL, "save", os.path.join(s.copies, stamp + "_me.wav"),
                    os.path.join(s.copies, stamp + "_part.wav"), "--layout", layout, "--format", fmt,
                    "--out", out, "--own", USER, "--partner", "partner.one", "--duration", str(duration),
                    "--start", str(start)], check=True, env=s.env, stdout=subprocess.DEVNULL)
    return out + "/"


@case
def case_live_equals_batch(make):
    """Every layout and format: the files a live save finishes at the stop are those the save from the
    captures makes (WAV byte for byte, MP3 sample for sample)."""
    for layout, layout_settings, bases in LAYOUTS:
        for fmt, fmt_value in FORMATS:
            s = make(dict(layout_settings, cfgAudioFormat=fmt_value))
            s.start_recorder()
            s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 2\n"
                        "say talking\ntalk 1 2\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
            s.wait_sim_says("talking")
            stamp = s.stamps()[0]
            names = [b.format(stamp=stamp) + "." + fmt for b in bases]
            # The live save writes while the call runs.
            live_output(s, bases[0].format(stamp=stamp), "." + fmt)
            s.finish_sim()
            s.wait_log(r"^Saved file: ", len(names))
            s.stop_recorder()
            check_saved(s, names)
            check_saved_at_stop(s)
            require(not any(l.startswith("Live save") for l in s.log_lines()), f"log: {s.log_lines()}")
            batch = batch_save(s, stamp, layout, fmt, 4)
            for name in names:
                live, made = rc.read(s.records + name), rc.read(batch + name)
                check_trailer(live, stamp, "partner.one", 4)
                if fmt == "wav":
                    require(live[:-rc.TRAILER_SIZE] == made[:-rc.TRAILER_SIZE], f"{layout}: {name} differs")
                else:
                    require(rc.decode_mp3(name, live) == rc.decode_mp3(name, made),
                            f"{layout}: {name} decodes to other samples")


@case
def case_capture_restarted_during_call(make):
    """The client starts its captures over: the live save gives up, and the save from the captures
    at the stop keeps everything they hold."""
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 2\nsay talking\n"
                "sleep 0.5\nrestart-captures 1\ntalk 1 2\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\n"
                "quit\n")
    s.wait_sim_says("talking")
    stamp = s.stamps()[0]
    live_output(s, stamp)
    s.finish_sim()
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    s.wait_log(r"^Live save stopped, .*: " + re.escape(stamp) + ": the capture (shrank|was written over)")
    check_saved(s, [stamp + ".wav"])
    check_mixed_wav(s, stamp, False, duration=4)


def start_with_full_disk(s):
    flag = os.path.join(s.dir, "disk-full")
    asan = os.environ.get("ASAN_OPTIONS", "")
    s.start_recorder({"LD_PRELOAD": FAIL_OUTPUT_WRITES, "ORVANE_TEST_DISK_FULL": flag,
                      "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 2\nsay talking\n"
                "talk 1 3\nsay full\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("talking")
    stamp = s.stamps()[0]
    live_output(s, stamp)
    with open(flag, "w"):
        pass
    s.wait_log(r"^Live save stopped, .*: " + re.escape(stamp) + ": cannot write the output")
    require(not any(n.endswith(".part") for n in os.listdir(s.temp)), f"left: {os.listdir(s.temp)}")
    return stamp, flag


@case
def case_disk_full_during_call(make):
    """The disk fills during the call and has room again at the stop: the save from the captures
    makes the whole recording."""
    s = make({"cfgAudioFormat": WAV})
    stamp, flag = start_with_full_disk(s)
    os.remove(flag)
    s.finish_sim()
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])
    check_mixed_wav(s, stamp, False, duration=5)


@case
def case_disk_full_at_stop(make):
    """The disk is still full at the stop: the save fails where the log shows it and keeps the captures
    and the journal, which the next start saves."""
    s = make({"cfgAudioFormat": WAV})
    stamp, flag = start_with_full_disk(s)
    s.finish_sim()
    failed = s.wait_log(r"^Saved file: (.*) \(result 0\)$", 2)
    s.stop_recorder()
    require(s.saved() == [(s.records + stamp + "_me.wav", 0), (s.records + stamp + "_part.wav", 0)],
            f"saved {s.saved()}")
    require(len(failed) == 2 and s.finished_files() == [], f"recordings folder: {s.finished_files()}")
    require(sorted(os.listdir(s.temp)) == [stamp + ".journal", stamp + "_me.wav", stamp + "_part.wav"],
            f"temporary folder: {os.listdir(s.temp)}")
    os.remove(flag)
    restart_recorder(s)
    s.wait_log(r"^Recovered interrupted recording: " + re.escape(stamp) + "$")
    s.wait_log(r"^Saved file: .* \(result 1\)$")
    s.stop_recorder()
    require(s.saved()[2:] == [(s.records + stamp + ".wav", 1)], f"saved {s.saved()}")
    require(s.finished_files() == [stamp + ".wav"] and os.listdir(s.temp) == [],
            f"left: {s.finished_files()}, {os.listdir(s.temp)}")
    check_mixed_wav(s, stamp, False, duration=5)


# Kills: the recorder dies (SIGKILL) and the next start saves what it left in the temporary folder.

QUIET_SECONDS = 2  # the recovery's quiet time in these runs


def restart_recorder(s):
    """Starts the recorder again after a kill; its lines follow the first run's in the same log."""
    s.env["ORVANE_RECOVERY_QUIET_SECONDS"] = str(QUIET_SECONDS)
    with open(s.rec_log, "a") as log:
        s.recorder = subprocess.Popen([s.recorder_exe, "--headless"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=log, env=s.env)


def kill_recorder(s):
    s.recorder.kill()
    require(s.recorder.wait(timeout=30) == -signal.SIGKILL, "the recorder did not die of the kill")


def journal_text(s, stamp):
    return read_text(s.temp + stamp + ".journal")


def wait_until(what, condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        require(time.monotonic() < deadline, f"never happened: {what}")
        time.sleep(0.05)


def wait_journal(s, stamp, *fields):
    wait_until(f"journal of {stamp} holding {fields}",
               lambda: all(f + "\n" in journal_text(s, stamp) for f in fields))


def live_output(s, stamp, suffix=".wav"):
    """The live save's output of the stamp in the temporary folder, once it holds samples."""
    pattern = re.compile(r"^\." + re.escape(stamp + suffix) + r"\.\d+-\d+-[0-9a-f]+\.part$")

    def find():
        for name in os.listdir(s.temp):
            if pattern.match(name) and os.path.getsize(s.temp + name) > 46:
                return s.temp + name
        return None
    wait_until("the live save's output", find)
    return find()


def wait_recovered(s, stamp):
    s.wait_log(r"^Recovered interrupted recording: " + re.escape(stamp) + "$")
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])


@case
def case_kill_during_call(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    # The client goes on with the call while no recorder runs, and ends it before the next start.
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 2\nsay talking\n"
                "wait-detach 60\ntalk 1 1\nfinish 1\nquit\n")
    s.wait_sim_says("talking")
    stamp = s.wait_log(r"^Recording started: call 1 \((.*)\)$")[0].group(1)
    # The journal follows the call: the partner's handle and the duration as they arrive.
    wait_journal(s, stamp, "partnerid=partner.one", "duration=2", "callid=1")
    # A live save follows the call: the journal says so, and its output grows beside the captures.
    require("liveSave=1\n" in journal_text(s, stamp), f"journal: {journal_text(s, stamp)}")
    live = live_output(s, stamp)
    require(live, f"no live save output beside the captures: {os.listdir(s.temp)}")
    kill_recorder(s)
    s.finish_sim()
    require(sorted(os.listdir(s.temp)) == sorted([stamp + ".journal", stamp + "_me.wav", stamp + "_part.wav",
                                                  os.path.basename(live)]),
            f"temporary folder after the kill: {os.listdir(s.temp)}")

    restart_recorder(s)
    wait_recovered(s, stamp)
    s.wait_log(r"^Removed unfinished output of an interrupted save: " + re.escape(live) + "$")
    # The whole call as the client captured it, with the journal's handles, start and last duration.
    check_mixed_wav(s, stamp, False, duration=2)


@case
def case_kill_during_save(make):
    s = make({"cfgAudioFormat": WAV})
    asan = os.environ.get("ASAN_OPTIONS", "")
    # The save from the captures at the stop: the one that writes into the recordings folder.
    s.start_recorder({"LD_PRELOAD": HOLD_OUTPUT_SYNC, "ORVANE_LIVE_SAVE": "0",
                      "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 4\nfinish 1\n"
                "expect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    stamp = s.wait_log(r"^Recording started: call 1 \((.*)\)$")[0].group(1)
    # The save writes its output under a temporary name and flushes it before giving it its name; the
    # preloaded flush never returns, so the recorder dies with the save caught half-way.
    pattern = re.compile(r"^\." + re.escape(stamp) + r"\.wav\.\d+-\d+-[0-9a-f]+\.part$")
    whole = 46 + 4 * 32000

    def temporary_output():
        names = [n for n in os.listdir(s.records) if pattern.match(n)]
        if names and os.path.getsize(s.records + names[0]) >= whole:
            return s.records + names[0]
        return None

    wait_until("the save's temporary output", temporary_output)
    output = temporary_output()
    with open(output, "rb") as f:
        require(f.read(4) == b"RIFF", "the save did not start with the mix's header")
    require(not s.saved(), "the save finished although its output was never flushed")
    kill_recorder(s)
    s.finish_sim()
    # The journal holds the values the save had: the final duration and the partner.
    journal = journal_text(s, stamp)
    require("duration=4\n" in journal and "partnerid=partner.one\n" in journal, f"journal at the kill: {journal}")

    restart_recorder(s)
    wait_recovered(s, stamp)
    s.wait_log(r"^Removed unfinished output of an interrupted save: " + re.escape(output) + "$")
    require(not os.path.exists(output), "the killed save's temporary output is still there")
    check_mixed_wav(s, stamp, False, duration=4)


@case
def case_kill_while_client_writes(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    # The recorder comes back while the call goes on; the client writes for longer than the quiet time.
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\ntalk 1 1\nsay talking\n"
                f"wait-detach 60\nwait-attach 60\ntalk 1 {3 * QUIET_SECONDS}\nfinish 1\nsay finished\nquit\n")
    s.wait_sim_says("talking")
    stamp = s.wait_log(r"^Recording started: call 1 \((.*)\)$")[0].group(1)
    wait_journal(s, stamp, "partnerid=partner.one", "duration=1")
    kill_recorder(s)

    restart_recorder(s)
    s.wait_log(r"^Interrupted recording still being written: " + re.escape(stamp) + "$")
    s.wait_sim_says("finished", timeout=90)
    # Taken only once quiet: a capture saved while the client still wrote it would come out cut short.
    s.finish_sim()
    wait_recovered(s, stamp)
    lines = s.log_lines()
    waiting = lines.index("Interrupted recording still being written: " + stamp)
    require(waiting < lines.index("Recovered interrupted recording: " + stamp), "recovered before it was seen writing")
    check_mixed_wav(s, stamp, False, duration=1)


def run_second_recorder(s, *options):
    """Starts the recorder again while the first runs; returns its exit code and what it logged."""
    path = os.path.join(s.dir, "second.log")
    env = dict(s.env, ORVANE_RECOVERY_QUIET_SECONDS="0", QT_QPA_PLATFORM="offscreen")
    with open(path, "w") as log:
        second = subprocess.Popen([s.recorder_exe, *options], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=log, env=env)
    try:
        code = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        second.wait()
        require(False, f"the second recorder kept running: {read_text(path)}")
    return code, read_text(path).splitlines()


def second_start_during_call(s, options, expect_code, expect_line, first_line=None):
    """A second start while the first records a call: the second ends at once and touches nothing;
    the first records the whole call and saves it."""
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\nsay talking\ntalk 1 3\n"
                "finish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("talking")

    def recording_files():  # journal writes in progress come and go
        return sorted(n for n in os.listdir(s.temp) if ".tmp" not in n)
    live = recording_files()
    # The captures, the journal and the live save's output.
    require(len(live) == 4, f"temporary folder during the call: {live}")
    # Had it run with a quiet time of 0, it would have taken the live captures for interrupted ones.
    code, lines = run_second_recorder(s, *options)
    require(code == expect_code, f"the second recorder ended with {code}: {lines}")
    require(expect_line in lines, f"the second recorder logged {lines}")
    require(not any(l.startswith("Recovered") for l in lines), f"the second recorder recovered: {lines}")
    require(recording_files() == live, f"temporary folder after the second start: {os.listdir(s.temp)}")
    if first_line:
        s.wait_log("^" + re.escape(first_line) + "$")
    s.finish_sim()


@case
def case_second_headless_recorder(make):
    s = make({"cfgAudioFormat": WAV})
    s.start_recorder()
    second_start_during_call(
        s, ["--headless"], 1,
        "Another Orvane Recorder is already running for this user "
        f"({s.env['XDG_RUNTIME_DIR']}/orvane-recorder.lock): not starting a second one")
    stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ")
    s.stop_recorder()
    check_saved(s, [stamp + ".wav"])
    check_mixed_wav(s, stamp, False, duration=3)


def desktop_second_start(make, options, expect_line, raised):
    """The desktop program started with options records a call while the same start is repeated."""
    s = make({"cfgAudioFormat": WAV})
    with open(s.rec_log, "w") as log:
        s.recorder = subprocess.Popen([s.recorder_exe, *options], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=log,
                                      env=dict(s.env, QT_QPA_PLATFORM="offscreen"))
    second_start_during_call(s, options, 0, expect_line,
                             "Showing the window for a second start" if raised else None)
    deadline = time.monotonic() + 60
    while not [n for n in s.finished_files() if n.endswith(".wav")] or os.listdir(s.temp):
        require(time.monotonic() < deadline, f"the first program never saved the call: {s.finished_files()}")
        time.sleep(0.05)
    names = s.finished_files()
    require(len(names) == 1, f"recordings folder holds {names}")
    check_mixed_wav(s, names[0][:-len(".wav")], False, duration=3)
    if not raised:
        require("Showing the window" not in read_text(s.rec_log), f"the window was shown: {read_text(s.rec_log)}")
    # The window closes to the tray or minimises, but SIGTERM still ends the desktop program.
    s.recorder.send_signal(signal.SIGTERM)
    try:
        code = s.recorder.wait(timeout=30)
    except subprocess.TimeoutExpired:
        require(False, "the desktop program did not end on SIGTERM")
    require(code == 0, f"the desktop program ended with {code} on SIGTERM")


@case
def case_second_desktop_start(make):
    desktop_second_start(make, [], "Orvane Recorder is already running: showed its window", True)


@case
def case_hidden_desktop_start(make):
    """The session's autostart: a recorder started hidden records calls, and the next session start
    leaves its window as it is."""
    desktop_second_start(make, ["--hidden"], "Orvane Recorder is already running", False)


HOLD_OUTPUT_SYNC = None
FAIL_OUTPUT_WRITES = None
RECORDS_TOOL = None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--hold-output-sync", required=True, help="library that holds a save's flush")
    parser.add_argument("--fail-output-writes", required=True, help="library that fails a save's writes")
    parser.add_argument("--records", required=True, help="the orvane-records tool")
    args = parser.parse_args()
    global HOLD_OUTPUT_SYNC, FAIL_OUTPUT_WRITES, RECORDS_TOOL
    HOLD_OUTPUT_SYNC = args.hold_output_sync
    FAIL_OUTPUT_WRITES = args.fail_output_writes
    RECORDS_TOOL = args.records
    require("DBUS_SESSION_BUS_ADDRESS" in os.environ, "run under dbus-run-session")
    sessions = []

    def make(settings):
        sessions.append(Session(args.recorder, args.sim, settings))
        return sessions[-1]

    failed = True
    try:
        CASES[args.case](make)
        failed = False
    finally:
        for s in sessions:
            s.close(keep=failed)
    print(f"{args.case}: passed")


if __name__ == "__main__":
    main()
