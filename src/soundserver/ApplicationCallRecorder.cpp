#include "soundserver/ApplicationCallRecorder.h"

#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "util/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>

struct ApplicationCallRecorder::Recording {
  std::uint64_t callId = 0;
  std::string application;
  bool wholeOutput = false;
  double startedAt = 0;
  std::unique_ptr<CallRecording> recording;
  // Declared before the captures, so they are gone before the writer they write to.
  std::unique_ptr<CallCaptureWriter> writer;
  int nextInput = 0;
  int microphoneInput = -1;
  std::unique_ptr<AudioCapture> microphone;
  struct FarInput {
    PlaybackStream stream;
    int input = 0;
    std::unique_ptr<AudioCapture> capture;
  };
  std::vector<FarInput> far;
};

ApplicationCallRecorder::ApplicationCallRecorder(Environment environment) : m_env(std::move(environment)) {}

ApplicationCallRecorder::~ApplicationCallRecorder() {
  stopRecording();
}

ConfigObject& ApplicationCallRecorder::config() const {
  return m_env.config ? *m_env.config : ConfigObject::shareObj();
}

EventCenter& ApplicationCallRecorder::center() const {
  return m_env.center ? *m_env.center : EventCenter::defaultCenter();
}

CallManager& ApplicationCallRecorder::registry() const {
  return m_env.registry ? *m_env.registry : CallManager::SingleCallManager();
}

double ApplicationCallRecorder::monotonic() const {
  if (m_env.monotonic) {
    return m_env.monotonic();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ApplicationCallRecorder::watchesApplications() const {
  return config().callSource() != CallSource::ClientOnly;
}

std::string ApplicationCallRecorder::recordingApplication() const {
  return m_recording ? m_recording->application : std::string();
}

std::uint64_t ApplicationCallRecorder::recordingCallId() const {
  return m_recording ? m_recording->callId : 0;
}

std::string ApplicationCallRecorder::recordingStamp() const {
  return m_recording ? m_recording->recording->request().stamp : std::string();
}

void ApplicationCallRecorder::setClientProcess(std::int64_t processId) {
  m_clientProcess = processId;
}

void ApplicationCallRecorder::setServerState(const char* value, const std::string& logText) {
  if (m_serverState == value) {
    return;
  }
  m_serverState = value;
  if (!logText.empty()) {
    logLine(logText);
  }
  center().post(EventName::SoundServerState, EventPayload{{EventKey::SoundServer, std::string(value)}});
}

void ApplicationCallRecorder::keepConnection(double now) {
  AudioServer& server = *m_env.server;
  if (!watchesApplications()) {
    if (server.state() != AudioServerState::Disconnected) {
      server.disconnect();
    }
    m_retryDelay = kFirstRetrySeconds;
    m_nextAttempt = 0;
    setServerState(SoundServerStateValue::Off, {});
    return;
  }
  switch (server.state()) {
  case AudioServerState::Ready:
    m_retryDelay = kFirstRetrySeconds;
    m_nextAttempt = 0;
    setServerState(SoundServerStateValue::Watching,
                   "Sound server connected: watching applications for calls");
    break;
  case AudioServerState::Connecting:
    break;
  case AudioServerState::Disconnected:
  case AudioServerState::Failed:
    // One line when the server goes away (or is missing at the start), none for each retry.
    if (m_serverState != SoundServerStateValue::Unavailable && server.state() == AudioServerState::Failed) {
      setServerState(SoundServerStateValue::Unavailable, "Sound server unavailable: " + server.lastError());
    }
    if (now >= m_nextAttempt) {
      m_nextAttempt = now + m_retryDelay;
      m_retryDelay = std::min(m_retryDelay * 2, kLastRetrySeconds);
      std::string error;
      if (!server.connect(&error)) {
        setServerState(SoundServerStateValue::Unavailable, "Sound server unavailable: " + error);
      }
    }
    break;
  }
}

void ApplicationCallRecorder::poll() {
  const double now = monotonic();
  keepConnection(now);
  AudioServer& server = *m_env.server;
  const bool ready = watchesApplications() && server.state() == AudioServerState::Ready;
  m_watcher.setWatchedApplications(config().callAppList());
  m_watcher.setIgnoredProcess(config().callSource() == CallSource::Both ? m_clientProcess : -1);
  if (ready) {
    apply(m_watcher.update(server.streams(), now));
  } else {
    apply(m_watcher.endAll());
    // A recording of the sound output has no call to end with the server: it ends here.
    stopRecording();
  }
  if (!m_recording && ready && config().recordMode() == RecordMode::Automatic &&
      !registry().haveRecording()) {
    for (const ApplicationCall& call : m_watcher.calls()) {
      if (std::find(m_recordedCalls.begin(), m_recordedCalls.end(), call.id) == m_recordedCalls.end()) {
        startRecording(call.id, call.application, false);
        break;
      }
    }
  }
  if (m_recording) {
    reportCaptureProblems(now);
    m_recording->writer->tick();
    m_recording->recording->setDuration(std::llround(now - m_recording->startedAt));
    if (m_recording->writer->failed()) {
      reportCaptureProblem(m_recording->writer->error());
      stopRecording();
    }
  }
}

void ApplicationCallRecorder::apply(const std::vector<CallWatcher::Change>& changes) {
  for (const CallWatcher::Change& change : changes) {
    const bool recorded = m_recording && m_recording->callId == change.callId;
    switch (change.kind) {
    case CallWatcher::Change::Kind::Ended:
      m_recordedCalls.erase(std::remove(m_recordedCalls.begin(), m_recordedCalls.end(), change.callId),
                            m_recordedCalls.end());
      if (recorded) {
        stopRecording();
        registry().recordWaitingCall();
      }
      break;
    case CallWatcher::Change::Kind::MicrophoneMoved:
      if (recorded) {
        openMicrophone();
      }
      break;
    case CallWatcher::Change::Kind::PlaybackChanged:
      if (recorded) {
        openPlayback();
      }
      break;
    case CallWatcher::Change::Kind::Started:
      break;
    }
  }
}

bool ApplicationCallRecorder::canRecord() const {
  return watchesApplications() && m_env.server->state() == AudioServerState::Ready;
}

bool ApplicationCallRecorder::toggleRecording() {
  if (m_recording) {
    stopRecording();
    return true;
  }
  if (!canRecord() || registry().haveRecording()) {
    return false;
  }
  if (!m_watcher.calls().empty()) {
    const ApplicationCall& call = m_watcher.calls().front();
    startRecording(call.id, call.application, false);
  } else {
    startRecording(m_watcher.takeCallId(), kSoundOutputPartner, true);
  }
  return isRecording();
}

void ApplicationCallRecorder::startRecording(std::uint64_t callId, const std::string& application,
                                             bool wholeOutput) {
  m_recordedCalls.push_back(callId);
  CallRecording::Environment environment;
  environment.config = m_env.config;
  environment.center = m_env.center;
  environment.registry = m_env.registry;
  environment.journal = m_env.journal;
  environment.save = m_env.save;
  CallRecording::Start start;
  start.callid = callId;
  start.ownHandle = m_env.ownHandle;
  start.partnerHandle = application;
  start.startdate =
      m_env.now ? m_env.now()
                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::unique_ptr<CallRecording> recording = CallRecording::start(environment, start);
  if (!recording) {
    return;
  }
  const SaveRequest request = recording->request();
  auto writer = std::make_unique<CallCaptureWriter>(request.infilename, request.outfilename, m_env.monotonic);
  std::string error;
  if (!writer->open(&error)) {
    logLine("Recording failed: " + application + ": " + error);
    center().post(EventName::RecordFailed, EventPayload{{EventKey::CallId, static_cast<std::int64_t>(callId)},
                                                        {EventKey::Application, application},
                                                        {EventKey::Reason, error}});
    // The journal goes with a save that finds no capture to save.
    recording->stop(0, application, [] {});
    return;
  }
  m_recording = std::make_unique<Recording>();
  m_recording->callId = callId;
  m_recording->application = application;
  m_recording->wholeOutput = wholeOutput;
  m_recording->startedAt = monotonic();
  m_recording->recording = std::move(recording);
  m_recording->writer = std::move(writer);
  m_isRecording = true;
  openMicrophone();
  openPlayback();
  logLine("Recording started: " + application + " (" + request.stamp + ")");
  center().post(EventName::StartRecord, EventPayload{{EventKey::CallId, static_cast<std::int64_t>(callId)},
                                                     {EventKey::Partner, application},
                                                     {EventKey::Application, application},
                                                     {EventKey::InFileName, request.infilename},
                                                     {EventKey::OutFileName, request.outfilename}});
}

AudioServer::SampleSink ApplicationCallRecorder::sinkFor(CallSide side, int input) {
  CallCaptureWriter* writer = m_recording->writer.get();
  return [writer, side, input](const std::int16_t* samples, std::size_t count) {
    writer->write(side, input, samples, count);
  };
}

AudioServer::CaptureEnded ApplicationCallRecorder::endFor(CallSide side, int input) {
  CallCaptureWriter* writer = m_recording->writer.get();
  const std::string what = side == CallSide::Local ? "microphone" : "sound of the call";
  return [this, writer, side, input, what](const std::string& reason) {
    writer->endInput(side, input);
    std::lock_guard lock(m_problemMutex);
    m_endedCaptures.push_back({input, "the " + what + " stopped: " + reason, 0});
  };
}

void ApplicationCallRecorder::openMicrophone() {
  Recording& r = *m_recording;
  if (r.microphone) {
    r.microphone.reset();
    r.writer->endInput(CallSide::Local, r.microphoneInput);
  }
  r.microphoneInput = r.nextInput++;
  std::string error;
  if (r.wholeOutput) {
    r.microphone = m_env.server->captureDefaultSource(sinkFor(CallSide::Local, r.microphoneInput),
                                                      endFor(CallSide::Local, r.microphoneInput), &error);
  } else if (const ApplicationCall* call = m_watcher.find(r.callId)) {
    r.microphone = m_env.server->captureSource(call->microphone, sinkFor(CallSide::Local, r.microphoneInput),
                                               endFor(CallSide::Local, r.microphoneInput), &error);
  } else {
    return;
  }
  if (!r.microphone) {
    reportCaptureProblem("the sound server refused the microphone: " + error);
  }
}

void ApplicationCallRecorder::openPlayback() {
  Recording& r = *m_recording;
  std::string error;
  if (r.wholeOutput) {
    if (r.far.empty()) {
      const int input = r.nextInput++;
      auto capture = m_env.server->captureDefaultOutput(sinkFor(CallSide::Far, input),
                                                        endFor(CallSide::Far, input), &error);
      if (!capture) {
        reportCaptureProblem("the sound server refused the sound output: " + error);
      }
      r.far.push_back({PlaybackStream{}, input, std::move(capture)});
    }
    return;
  }
  const ApplicationCall* call = m_watcher.find(r.callId);
  const std::vector<PlaybackStream> wanted = call ? call->playback : std::vector<PlaybackStream>{};
  for (auto it = r.far.begin(); it != r.far.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->stream) == wanted.end()) {
      it->capture.reset();
      r.writer->endInput(CallSide::Far, it->input);
      it = r.far.erase(it);
    } else {
      ++it;
    }
  }
  for (const PlaybackStream& stream : wanted) {
    const bool open = std::any_of(r.far.begin(), r.far.end(),
                                  [&](const Recording::FarInput& input) { return input.stream == stream; });
    if (open) {
      continue;
    }
    const int input = r.nextInput++;
    auto capture = m_env.server->capturePlaybackStream(
        stream.stream, stream.sink, sinkFor(CallSide::Far, input), endFor(CallSide::Far, input), &error);
    if (!capture) {
      reportCaptureProblem("the sound server refused the sound of the call: " + error);
    }
    r.far.push_back({stream, input, std::move(capture)});
  }
}

void ApplicationCallRecorder::reportCaptureProblems(double now) {
  {
    std::lock_guard lock(m_problemMutex);
    for (EndedCapture& ended : m_endedCaptures) {
      ended.seenAt = now;
      m_waitingCaptures.push_back(std::move(ended));
    }
    m_endedCaptures.clear();
  }
  // Captures end with the server too; that is told once, as the server's state.
  if (m_env.server->state() != AudioServerState::Ready) {
    m_waitingCaptures.clear();
    return;
  }
  const Recording& r = *m_recording;
  auto current = [&r](int input) {
    return input == r.microphoneInput ||
           std::any_of(r.far.begin(), r.far.end(), [input](const auto& far) { return far.input == input; });
  };
  std::vector<EndedCapture> waiting;
  for (EndedCapture& ended : m_waitingCaptures) {
    if (!current(ended.input)) {
      continue;
    }
    if (now - ended.seenAt < kCaptureEndGraceSeconds) {
      waiting.push_back(std::move(ended));
    } else {
      reportCaptureProblem(ended.reason);
    }
  }
  m_waitingCaptures = std::move(waiting);
}

void ApplicationCallRecorder::reportCaptureProblem(const std::string& reason) {
  const std::string application = m_recording ? m_recording->application : std::string();
  logLine("Recording problem: " + application + ": " + reason);
  center().post(EventName::RecordFailed,
                EventPayload{{EventKey::CallId, static_cast<std::int64_t>(recordingCallId())},
                             {EventKey::Application, application},
                             {EventKey::Reason, reason}});
}

void ApplicationCallRecorder::stopRecording() {
  if (!m_recording) {
    return;
  }
  std::unique_ptr<Recording> r = std::move(m_recording);
  m_isRecording = false;
  m_waitingCaptures.clear();
  r->microphone.reset();
  r->far.clear();
  {
    std::lock_guard lock(m_problemMutex);
    m_endedCaptures.clear();
  }
  std::string error;
  if (!r->writer->close(&error)) {
    // The captures keep what was written; the save takes them as they are.
    logLine("Recording problem: " + r->application + ": " + error);
  }
  const std::int64_t duration = std::llround(std::max(0.0, monotonic() - r->startedAt));
  logLine("Recording stopped: " + r->application);
  center().post(EventName::StopRecord,
                EventPayload{{EventKey::CallId, static_cast<std::int64_t>(r->callId)}});
  r->recording->stop(duration, r->application, [] {});
}
