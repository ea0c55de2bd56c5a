#!/usr/bin/env python3
"""Calls of other applications end to end: a private PulseAudio server (null sinks for the speakers
and behind a virtual microphone), fake applications made of pacat with an application name, and the
recorder without a window in a temporary HOME. Run under dbus-run-session, one case per run."""

import argparse
import math
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_calls as calls  # noqa: E402
import recording_check as rc  # noqa: E402
from recording_check import require  # noqa: E402

APP = "MeetApp"
MIC_TONE, CALL_TONE, OTHER_TONE = 700, 440, 1000
# The 20 ms blocks tone_onset looks at, and how late in a capture a tone that was playing when the
# recording started may begin: the server needs a moment to start the recorder's new streams (PipeWire
# 20-60 ms when idle, 120 ms seen on a loaded machine), far less than the second a rewinding sink costs.
ONSET_BLOCK = 320
MAX_ONSET_SECONDS = 0.3
WAV = 0
# The settings of every case: one WAV file per side, so each side's tones can be told apart.
SETTINGS = {"cfgAudioFormat": WAV, "cfgMix2OneFile": 0, "cfgCallApps": "\"meetapp, other browser\"",
            "cfgCallSource": 2}


class PulseServer:
    """pulseaudio in a folder of its own; it runs as root in CI, which it allows with a warning."""

    def __init__(self, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "native")
        self.address = "unix:" + self.socket
        self.process = None
        self.programs = []
        for name in ("home", "run"):
            os.makedirs(os.path.join(folder, name), mode=0o700, exist_ok=True)

    def env(self):
        return dict(os.environ, PULSE_SERVER=self.address, HOME=os.path.join(self.folder, "home"),
                    XDG_RUNTIME_DIR=os.path.join(self.folder, "run"))

    def start(self):
        modules = ["module-native-protocol-unix auth-anonymous=1 socket=" + self.socket]
        # An idle null sink renders 2 s ahead and rewinds only a little for a new stream, so whatever
        # starts playing in those 2 s is not played (nor heard by its monitor) until they are over.
        # Without rewinds it renders at most 50 ms ahead, as a sound card's buffer is rewound at once.
        for sink in ("speakers", "headphones", "mic_feed", "headset_feed"):
            modules.append("module-null-sink norewinds=1 sink_name=" + sink)
        modules.append("module-remap-source source_name=mic master=mic_feed.monitor")
        modules.append("module-remap-source source_name=headset_mic master=headset_feed.monitor")
        command = ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                   "--disallow-exit=yes", "--use-pid-file=no", "--log-target=stderr"]
        for module in modules:
            command += ["-L", module]
        with open(os.path.join(self.folder, "server.log"), "a") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            env=self.env())
        deadline = time.monotonic() + 20
        while not (self.pactl("set-default-sink", "speakers") and self.pactl("set-default-source", "mic")):
            require(self.process.poll() is None, "pulseaudio ended: " + calls.read_text(
                os.path.join(self.folder, "server.log")))
            require(time.monotonic() < deadline, "pulseaudio never answered")
            time.sleep(0.05)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def program(self, command):
        process = subprocess.Popen(["sh", "-c", "exec " + command], env=self.env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.programs.append(process)
        return process

    def tone(self, application, sink, hertz):
        """An application playing a sine of `hertz` through `sink`."""
        return self.program(
            f"sh -c 'sox -q -n -t raw -r 16000 -e signed -b 16 -c 1 - synth 3600 sine {hertz} vol 0.5 | "
            f"pacat --playback --raw --rate=16000 --channels=1 --format=s16le --latency-msec=50 "
            f"--device={sink} --property=application.name=\"{application}\"'")

    def record(self, application, source):
        """An application reading a microphone (and throwing the sound away)."""
        return self.program(f"pacat --record --raw --rate=16000 --channels=1 --format=s16le --device={source} "
                            f"--property=application.name='{application}' >/dev/null")

    @staticmethod
    def stop(process):
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        process.wait(timeout=10)

    def close(self):
        for process in self.programs:
            if process.poll() is None:
                self.stop(process)
        self.kill()


class PipeWireServer(PulseServer):
    """PipeWire with its session manager and its PulseAudio server, in a folder of their own; the
    devices are the same modules, loaded through pipewire-pulse."""

    def __init__(self, folder):
        super().__init__(folder)
        self.socket = os.path.join(folder, "run", "pulse", "native")
        self.address = "unix:" + self.socket
        self.daemons = []

    def start(self):
        log = open(os.path.join(self.folder, "server.log"), "a")
        def daemon(name):
            self.daemons.append(subprocess.Popen([name], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                 env=self.env()))
        daemon("pipewire")
        calls.wait_until("the PipeWire socket", lambda: os.path.exists(os.path.join(self.folder, "run", "pipewire-0")),
                         timeout=20)
        daemon("wireplumber")
        daemon("pipewire-pulse")
        calls.wait_until("pipewire-pulse answering", lambda: self.pactl("info"), timeout=20)
        for sink in ("speakers", "headphones", "mic_feed", "headset_feed"):
            require(self.pactl("load-module", "module-null-sink", "sink_name=" + sink), f"no null sink {sink}")
        for source, master in (("mic", "mic_feed"), ("headset_mic", "headset_feed")):
            require(self.pactl("load-module", "module-remap-source", "source_name=" + source,
                               f"master={master}.monitor"), f"no source {source}")
        calls.wait_until("the defaults", lambda: self.pactl("set-default-sink", "speakers")
                         and self.pactl("set-default-source", "mic"), timeout=20)

    def kill(self):
        for process in reversed(self.daemons):
            if process.poll() is None:
                process.kill()
                process.wait()
        self.daemons = []


def tone_level(values, hertz):
    """Amplitude of a sine of `hertz` in 16 kHz samples (the Goertzel filter over a Hann window, so a
    block cut off in the middle of another tone does not leak into this one)."""
    count = len(values)
    if count < 2:
        return 0.0
    coefficient = 2 * math.cos(2 * math.pi * hertz / 16000)
    previous = before = 0.0
    for i, value in enumerate(values):
        windowed = value * (0.5 - 0.5 * math.cos(2 * math.pi * i / (count - 1)))
        previous, before = windowed + coefficient * previous - before, previous
    power = previous * previous + before * before - coefficient * previous * before
    return 4 * math.sqrt(max(power, 0.0)) / count


def side_samples(session, name):
    data = rc.read(session.records + name)
    return data, rc.samples(data[rc.HEADER_SIZE:-rc.TRAILER_SIZE])


def app_stamps(session, application=APP):
    pattern = r"^Recording started: " + re.escape(application) + r" \((.*)\)$"
    return [m.group(1) for m in (re.match(pattern, line) for line in session.log_lines()) if m]


def tone_onset(values, hertz):
    """Seconds from the start to the first 20 ms block that holds a loud tone of `hertz`; None if none does."""
    for start in range(0, len(values) - ONSET_BLOCK + 1, ONSET_BLOCK):
        if tone_level(values[start:start + ONSET_BLOCK], hertz) > 3000:
            return start / 16000
    return None


def check_sides(session, stamp, partner=APP, min_seconds=2.5, loud_seconds=2.0, mic=MIC_TONE, far=CALL_TONE):
    """Each side holds its own tone loud for loud_seconds at least, from its first 300 ms on (the tones
    play before the call starts), and never the other side's tone or the other program's."""
    own = pwd.getpwuid(os.getuid()).pw_name
    lengths = []
    for side, wanted, unwanted in (("me", mic, (far, OTHER_TONE)), ("part", far, (mic, OTHER_TONE))):
        data, values = side_samples(session, f"{stamp}_{side}.wav")
        lengths.append(len(values))
        require(len(values) >= min_seconds * 16000, f"{side}: {len(values) / 16000:.2f} s of audio")
        onset = tone_onset(values, wanted)
        require(onset is not None and onset <= MAX_ONSET_SECONDS,
                f"{side}: the {wanted} Hz tone begins at {onset} s, not at the start")
        blocks = [values[i:i + 8000] for i in range(0, len(values) - 7999, 8000)]
        loud = sum(1 for block in blocks if tone_level(block, wanted) > 3000)
        require(loud >= loud_seconds * 2, f"{side}: the {wanted} Hz tone is in {loud / 2} s only")
        # The tones play at 16384: under 300 is no more than the trace of a click.
        for hertz in unwanted:
            worst = max(tone_level(block, hertz) for block in blocks)
            require(worst < 300, f"{side}: holds the {hertz} Hz tone (level {worst:.0f})")
        fields = rc.trailer(data)
        require(fields["own"] == own, f"{side}: own handle {fields['own']!r}, expected the login name {own!r}")
        require(fields["partner"] == partner, f"{side}: partner {fields['partner']!r}")
    require(abs(lengths[0] - lengths[1]) <= 320, f"the sides differ by {abs(lengths[0] - lengths[1])} samples")


class SoundSession(calls.Session):
    def __init__(self, recorder, sim, settings):
        merged = dict(SETTINGS)
        merged.update(settings)
        super().__init__(recorder, sim, merged)
        server = PipeWireServer if os.environ.get("ORVANE_SOUND_SERVER") == "pipewire" else PulseServer
        self.pulse = server(os.path.join(self.dir, "pulse"))
        self.env["PULSE_SERVER"] = self.pulse.address

    def close(self, keep):
        self.pulse.close()
        if keep:
            print("--- pulseaudio\n" + calls.read_text(os.path.join(self.pulse.folder, "server.log"))[-3000:])
        super().close(keep)

    def start_call(self, source="mic", sink="speakers"):
        """The watched application in a call, another program playing beside it."""
        self.pulse.tone("Tone Source", "mic_feed", MIC_TONE)
        self.pulse.tone("Tone Source", "headset_feed", MIC_TONE)
        self.pulse.tone("Music Player", "speakers", OTHER_TONE)
        playback = self.pulse.tone(APP, sink, CALL_TONE)
        # Every tone plays before the call starts, so both sides hold theirs from the first second.
        calls.wait_until("the tones playing", lambda: playing(self) >= 4, timeout=30)
        time.sleep(0.5)
        microphone = self.pulse.record(APP, source)
        return microphone, playback


CASES = {}


def case(function):
    CASES[function.__name__[len("case_"):]] = function
    return function


@case
def case_app_call(make):
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    microphone, playback = s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    time.sleep(4)
    s.pulse.stop(microphone)
    s.pulse.stop(playback)
    s.wait_log(r"^Recording stopped: MeetApp$")
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    calls.check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    calls.check_saved_at_stop(s, "Recording stopped: MeetApp")
    check_sides(s, stamp)
    # The application closing its streams is the end of the call, not a problem of the recording.
    problems = [line for line in s.log_lines() if line.startswith("Recording problem")]
    require(not problems, f"problems logged: {problems}")


@case
def case_unwatched_app(make):
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    s.pulse.tone("Tone Source", "mic_feed", MIC_TONE)
    s.pulse.record("Some Recorder", "mic")
    s.pulse.tone("Some Recorder", "speakers", CALL_TONE)
    # A watched application's monitor stream is no call either.
    s.pulse.record(APP, "speakers.monitor")
    time.sleep(4)
    s.stop_recorder()
    require(not any(line.startswith("Recording started") for line in s.log_lines()), "an unwatched call was recorded")
    require(not os.path.exists(s.temp) or os.listdir(s.temp) == [], f"captures: {os.listdir(s.temp)}")
    require(s.finished_files() == [], f"recordings: {s.finished_files()}")


@case
def case_device_switch(make):
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    microphone, playback = s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    time.sleep(2)
    # The headset: the application closes its microphone and opens the headset's a second later, and
    # its sound moves to the headphones.
    s.pulse.stop(microphone)
    time.sleep(1)
    microphone = s.pulse.record(APP, "headset_mic")
    require(s.pulse.pactl("move-sink-input", sink_input_of(s, APP), "headphones"), "could not move the playback")
    time.sleep(5)
    s.pulse.stop(microphone)
    s.pulse.stop(playback)
    s.wait_log(r"^Recording stopped: MeetApp$")
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    require(app_stamps(s) == [stamp], f"the switch split the call: {app_stamps(s)}")
    calls.check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    check_sides(s, stamp, min_seconds=7, loud_seconds=5)
    # The last seconds come from the headset and the headphones.
    for side, hertz in (("me", MIC_TONE), ("part", CALL_TONE)):
        _, values = side_samples(s, f"{stamp}_{side}.wav")
        tail = values[-16000 * 4:-16000 * 2]
        require(tone_level(tail, hertz) > 3000, f"{side}: the call's end after the switch is missing")


def playing(s):
    """How many playback streams are running (not corked)."""
    listing = subprocess.run(["pactl", "list", "sink-inputs"], env=s.pulse.env(), capture_output=True,
                             text=True).stdout
    return listing.count("Corked: no")


def sink_input_of(s, application):
    listing = subprocess.run(["pactl", "list", "sink-inputs"], env=s.pulse.env(), capture_output=True,
                             text=True).stdout
    index = None
    for line in listing.splitlines():
        found = re.match(r"^Sink Input #(\d+)", line)
        if found:
            index = found.group(1)
        if f'application.name = "{application}"' in line:
            return index
    raise rc.CheckError(f"no playback stream of {application}")


@case
def case_server_killed(make):
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    time.sleep(3)
    s.pulse.close()
    s.wait_log(r"^Sound server unavailable: ")
    s.wait_log(r"^Recording stopped: MeetApp$")
    s.wait_log(r"^Saved file: ", 2)
    calls.check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    check_sides(s, stamp, min_seconds=2, loud_seconds=1)
    s.pulse.programs = []
    s.pulse.start()
    s.wait_log(r"^Sound server connected", 2, timeout=60)
    microphone, playback = s.start_call()
    s.wait_log(r"^Recording started: MeetApp ", 2)
    s.stop_recorder()
    unavailable = [line for line in s.log_lines() if line.startswith("Sound server unavailable")]
    require(len(unavailable) == 1, f"the lost server was logged {len(unavailable)} times")
    require(len(s.saved()) == 4, f"saved {s.saved()}")


@case
def case_server_ended_beside_client_call(make):
    """The server ends (SIGTERM, as `pulseaudio -k` sends it) while the client's call is recorded and
    an application's call waits beside it: the client's recording goes on and is saved whole."""
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\nsay recording\n"
                "talk 1 5\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("recording")
    s.start_call()
    s.pulse.process.terminate()
    s.pulse.process.wait(timeout=30)
    s.wait_log(r"^Sound server unavailable: ")
    s.finish_sim()
    client_stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    calls.check_saved(s, [client_stamp + "_me.wav", client_stamp + "_part.wav"])
    for side in ("me", "part"):
        calls.check_side_wav(s, client_stamp, side, duration=5)
    require(not app_stamps(s), "the waiting application call was recorded")


@case
def case_server_missing_at_start(make):
    s = make({})
    s.start_recorder()
    s.wait_log(r"^Sound server unavailable: ")
    time.sleep(2)
    s.pulse.start()
    # The retries of the first seconds find it; none of them is logged.
    s.wait_log(r"^Sound server connected", timeout=30)
    microphone, playback = s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    time.sleep(4)
    s.pulse.stop(microphone)
    s.pulse.stop(playback)
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    unavailable = [line for line in s.log_lines() if line.startswith("Sound server unavailable")]
    require(len(unavailable) == 1, f"the missing server was logged {len(unavailable)} times")
    calls.check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    check_sides(s, stamp)


@case
def case_server_stopped(make):
    """A server that takes the connection and never answers (stopped): the connection gives up after
    its timeout with one log line, the client's call is recorded meanwhile, and once the server runs
    again it is found."""
    s = make({})
    s.pulse.start()
    s.pulse.process.send_signal(signal.SIGSTOP)
    s.start_recorder()
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\nsay recording\n"
                "talk 1 2\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.finish_sim()
    client_stamp = s.stamps()[0]
    s.wait_log(r"^Saved file: ", 2)
    s.wait_log(r"^Sound server unavailable: the sound server did not answer within 10 seconds$", timeout=30)
    s.pulse.process.send_signal(signal.SIGCONT)
    s.wait_log(r"^Sound server connected", timeout=60)
    s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    s.stop_recorder()
    unavailable = [line for line in s.log_lines() if line.startswith("Sound server unavailable")]
    require(len(unavailable) == 1, f"the stopped server was logged {len(unavailable)} times")
    calls.check_saved(s, sorted([client_stamp + "_me.wav", client_stamp + "_part.wav", stamp + "_me.wav",
                                 stamp + "_part.wav"]))


@case
def case_recorder_killed(make):
    s = make({})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    microphone, playback = s.start_call()
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    time.sleep(3)
    calls.kill_recorder(s)
    s.pulse.stop(microphone)
    s.pulse.stop(playback)
    # The captures and their journal, beside the live save's unfinished outputs (hidden, ".part").
    live = re.compile(r"^\." + re.escape(stamp) + r"_(me|part)\.wav\.\d+-\d+-[0-9a-f]+\.part$")
    kept = sorted(n for n in os.listdir(s.temp) if not live.match(n))
    require(kept == [stamp + ".journal", stamp + "_me.wav", stamp + "_part.wav"],
            f"temporary folder after the kill: {os.listdir(s.temp)}")
    calls.restart_recorder(s)
    s.wait_log(r"^Recovered interrupted recording: " + re.escape(stamp) + "$")
    s.wait_log(r"^Saved file: ", 2)
    s.stop_recorder()
    calls.check_saved(s, [stamp + "_me.wav", stamp + "_part.wav"])
    check_sides(s, stamp, min_seconds=2, loud_seconds=1)


@case
def case_client_and_app(make):
    s = make({"cfgCallApps": "\"*\""})
    s.pulse.start()
    s.start_recorder()
    s.wait_log(r"^Sound server connected")
    # The client's call is recorded first; the application's call, going on meanwhile, is recorded
    # once the client's has ended.
    s.start_sim("wait-attach 60\nincoming 1 partner.one\nanswer 1\nwait-capture 1 2\nsay recording\n"
                "talk 1 3\nfinish 1\nexpect ALTER CALL 1 SET_CAPTURE_MIC file=\"\"\nquit\n")
    s.wait_sim_says("recording")
    microphone, playback = s.start_call()
    s.finish_sim()
    client_stamp = s.stamps()[0]
    stamp = s.wait_log(r"^Recording started: MeetApp \((.*)\)$")[0].group(1)
    require(not [l for l in s.log_lines() if l.startswith("Recording started: Tone Source")],
            "a program that only plays was taken for a call")
    time.sleep(3)
    s.pulse.stop(microphone)
    s.pulse.stop(playback)
    s.wait_log(r"^Recording stopped: MeetApp$")
    s.wait_log(r"^Saved file: ", 4)
    s.stop_recorder()
    require(client_stamp != stamp, "both calls have one stamp")
    calls.check_saved(s, sorted([client_stamp + "_me.wav", client_stamp + "_part.wav", stamp + "_me.wav",
                                 stamp + "_part.wav"]))
    check_sides(s, stamp)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--server", choices=("pulseaudio", "pipewire"), default="pulseaudio")
    args = parser.parse_args()
    os.environ["ORVANE_SOUND_SERVER"] = args.server
    require("DBUS_SESSION_BUS_ADDRESS" in os.environ, "run under dbus-run-session")
    require(shutil.which("pulseaudio") and shutil.which("pacat"), "pulseaudio and pacat are needed")
    sessions = []

    def make(settings):
        sessions.append(SoundSession(args.recorder, args.sim, settings))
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
