#include "support/PulseServerProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

pid_t spawnShell(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

void endGroup(pid_t group, int signal) {
  if (group <= 0) {
    return;
  }
  ::kill(-group, signal);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(group, nullptr, WNOHANG) != 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
}

} // namespace

PulseServerProcess::PulseServerProcess() {
  mkdir(m_root.file("run").c_str(), 0700);
  mkdir(m_root.file("home").c_str(), 0700);
}

PulseServerProcess::~PulseServerProcess() {
  for (pid_t program : m_programs) {
    endGroup(program, SIGTERM);
  }
  kill();
}

std::string PulseServerProcess::address() const {
  return "unix:" + m_root.file("native");
}

std::string PulseServerProcess::log() const {
  std::ifstream in(m_root.file("server.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PulseServerProcess::start(std::string* error) {
  setenv("PULSE_SERVER", address().c_str(), 1);
  // The client library looks for its cookie and configuration under HOME and XDG_RUNTIME_DIR; the
  // server runs as root in CI, which it warns about and allows outside system mode.
  // An idle null sink renders 2 s ahead and rewinds only a little for a new stream, so a tone started
  // then is not heard for up to 2 s; without rewinds it renders at most 50 ms ahead, like a sound card.
  const std::string nullSink = "module-null-sink norewinds=1 sink_name=";
  std::ostringstream command;
  command << "HOME=" << quoted(m_root.file("home")) << " XDG_RUNTIME_DIR=" << quoted(m_root.file("run"))
          << " exec pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit=yes"
          << " --use-pid-file=no --log-target=stderr"
          << " -L " << quoted("module-native-protocol-unix auth-anonymous=1 socket=" + m_root.file("native"))
          << " -L " << quoted(nullSink + kSpeakers) << " -L " << quoted(nullSink + kHeadphones) << " -L "
          << quoted(nullSink + kMicrophoneFeed) << " -L " << quoted(nullSink + kSecondMicrophoneFeed)
          << " -L "
          << quoted(std::string("module-remap-source source_name=") + kMicrophone +
                    " master=" + kMicrophoneFeed + ".monitor")
          << " -L "
          << quoted(std::string("module-remap-source source_name=") + kSecondMicrophone +
                    " master=" + kSecondMicrophoneFeed + ".monitor")
          << " >" << quoted(m_root.file("server.log")) << " 2>&1";
  m_server = spawnShell(command.str());
  for (int i = 0; i < 200; ++i) {
    if (waitpid(m_server, nullptr, WNOHANG) == m_server) {
      m_server = -1;
      break;
    }
    if (pactl("set-default-sink " + std::string(kSpeakers)) &&
        pactl("set-default-source " + std::string(kMicrophone))) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (error) {
    *error = "the sound server did not answer; its log:\n" + log();
  }
  kill();
  return false;
}

void PulseServerProcess::kill() {
  if (m_server > 0) {
    endGroup(m_server, SIGKILL);
    m_server = -1;
  }
}

void PulseServerProcess::pause() {
  if (m_server > 0) {
    ::kill(m_server, SIGSTOP);
  }
}

void PulseServerProcess::resume() {
  if (m_server > 0) {
    ::kill(m_server, SIGCONT);
  }
}

pid_t PulseServerProcess::startProgram(const std::string& command) {
  const pid_t program = spawnShell("PULSE_SERVER=" + quoted(address()) + " exec " + command);
  m_programs.push_back(program);
  return program;
}

void PulseServerProcess::stopProgram(pid_t program) {
  endGroup(program, SIGTERM);
  m_programs.erase(std::remove(m_programs.begin(), m_programs.end(), program), m_programs.end());
}

pid_t PulseServerProcess::playTone(const std::string& application, const std::string& sink, int hertz) {
  // sox writes the tone (an hour of it) and pacat plays it; exec keeps both in the program's group.
  return startProgram("sh -c " +
                      quoted("sox -q -n -t raw -r 16000 -e signed -b 16 -c 1 - synth 3600 sine " +
                             std::to_string(hertz) + " vol 0.5 | PULSE_SERVER=" + quoted(address()) +
                             " pacat --playback --raw --rate=16000 --channels=1 --format=s16le"
                             " --latency-msec=50 --device=" +
                             sink + " --property=application.name=" + quoted(application)));
}

pid_t PulseServerProcess::recordFrom(const std::string& application, const std::string& source) {
  return startProgram("pacat --record --raw --rate=16000 --channels=1 --format=s16le --device=" + source +
                      " --property=application.name=" + quoted(application) + " >/dev/null");
}

bool PulseServerProcess::pactl(const std::string& arguments) const {
  const std::string command =
      "PULSE_SERVER=" + quoted(address()) + " pactl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
