#pragma once

#include "support/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A private PulseAudio server for one test: its own runtime folder and HOME, two null sinks (the
// speakers and the one behind the virtual microphone) and the microphone itself, a remap source over
// that sink's monitor. The test process talks to it through PULSE_SERVER, which start() sets.
class PulseServerProcess {
public:
  static constexpr const char* kSpeakers = "speakers";
  static constexpr const char* kHeadphones = "headphones";
  static constexpr const char* kMicrophone = "microphone";
  static constexpr const char* kSecondMicrophone = "headset_microphone";
  // What plays into this sink is what the microphone hears.
  static constexpr const char* kMicrophoneFeed = "microphone_feed";
  static constexpr const char* kSecondMicrophoneFeed = "headset_microphone_feed";

  PulseServerProcess();
  ~PulseServerProcess();
  PulseServerProcess(const PulseServerProcess&) = delete;
  PulseServerProcess& operator=(const PulseServerProcess&) = delete;

  // Starts the server and waits until it answers; false with the reason (and its log) when it does not.
  bool start(std::string* error);
  // Ends the server at once, as a crash would.
  void kill();
  // Stops the server (SIGSTOP) as a hung one: it keeps its socket and answers nobody until resumed.
  void pause();
  void resume();
  bool running() const { return m_server > 0; }
  std::string address() const;
  std::string log() const;

  // Starts `command` under /bin/sh with PULSE_SERVER set, in its own process group; stopped with
  // stopProgram or at the end.
  pid_t startProgram(const std::string& command);
  void stopProgram(pid_t program);
  // A program that plays a sine tone of `hertz` through `sink` as application `application`.
  pid_t playTone(const std::string& application, const std::string& sink, int hertz);
  // A program that records from `source` as application `application`, throwing the sound away.
  pid_t recordFrom(const std::string& application, const std::string& source);
  // Runs pactl with these arguments; true when it succeeds.
  bool pactl(const std::string& arguments) const;

private:
  TempDir m_root;
  pid_t m_server = -1;
  std::vector<pid_t> m_programs;
};
