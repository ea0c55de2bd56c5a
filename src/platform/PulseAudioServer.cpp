#include "platform/PulseAudioServer.h"

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, 16000, 1};
// Captures deliver in pieces of 100 ms: small enough for the aligner, few enough wake-ups.
constexpr std::uint32_t kFragmentBytes = 16000 / 50 * 2;
// Volume controls draw their level meters from streams resampled this way.
constexpr const char* kPeakResampleMethod = "peaks";

std::string text(const char* value) {
  return value ? value : "";
}

void fillFromProperties(AudioStream& stream, pa_proplist* properties) {
  stream.applicationName = text(pa_proplist_gets(properties, PA_PROP_APPLICATION_NAME));
  const char* process = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (process) {
    char* end = nullptr;
    const long long id = std::strtoll(process, &end, 10);
    if (end != process && *end == '\0' && id >= 0) {
      stream.processId = id;
    }
  }
}

} // namespace

struct PulseCallbacks {
  static void onContextState(pa_context* context, void* self);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                             void* self);
  static void onSource(pa_context* context, const pa_source_info* info, int eol, void* self);
  static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void onSourceOutput(pa_context* context, const pa_source_output_info* info, int eol, void* self);
  static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
  static void onConnectTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                               void* self);
  // One application stream of a listing; device is the source or sink it is on.
  template <typename Info>
  static void listStream(pa_context* context, const Info* info, int eol, void* self, AudioStream::Kind kind,
                         std::uint32_t device);
};

// The threaded main loop; captures keep it alive while they close their streams.
class PulseAudioServer::Loop {
public:
  Loop() : m_mainloop(pa_threaded_mainloop_new()) {
    if (m_mainloop && pa_threaded_mainloop_start(m_mainloop) < 0) {
      pa_threaded_mainloop_free(m_mainloop);
      m_mainloop = nullptr;
    }
  }
  ~Loop() {
    if (m_mainloop) {
      pa_threaded_mainloop_stop(m_mainloop);
      pa_threaded_mainloop_free(m_mainloop);
    }
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  pa_threaded_mainloop* get() const { return m_mainloop; }
  void lock() { pa_threaded_mainloop_lock(m_mainloop); }
  void unlock() { pa_threaded_mainloop_unlock(m_mainloop); }

private:
  pa_threaded_mainloop* m_mainloop;
};

namespace {
class LoopLock {
public:
  explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

private:
  pa_threaded_mainloop* m_loop;
};
} // namespace

class PulseAudioServer::Capture : public AudioCapture {
public:
  Capture(std::shared_ptr<Loop> loop, pa_stream* stream, SampleSink samples, CaptureEnded ended)
      : m_loop(std::move(loop)), m_stream(stream), m_samples(std::move(samples)), m_ended(std::move(ended)) {
    pa_stream_set_read_callback(m_stream, &Capture::onRead, this);
    pa_stream_set_state_callback(m_stream, &Capture::onState, this);
  }
  ~Capture() override {
    LoopLock lock(m_loop->get());
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
      pa_stream_disconnect(m_stream);
    }
    pa_stream_unref(m_stream);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

private:
  static void onRead(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<Capture*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
        return;
      }
      // A hole (no data) is time the aligner fills with silence.
      if (data && capture->m_samples) {
        capture->m_samples(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
      }
      pa_stream_drop(stream);
    }
  }
  static void onState(pa_stream* stream, void* self) {
    auto* capture = static_cast<Capture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !capture->m_endReported) {
      capture->m_endReported = true;
      const int code = pa_context_errno(pa_stream_get_context(stream));
      if (capture->m_ended) {
        capture->m_ended(state == PA_STREAM_TERMINATED ? "stream closed by the server" : pa_strerror(code));
      }
    }
  }

  std::shared_ptr<Loop> m_loop;
  pa_stream* m_stream;
  SampleSink m_samples;
  CaptureEnded m_ended;
  bool m_endReported = false;
};

PulseAudioServer::PulseAudioServer(double connectTimeoutSeconds)
    : m_loop(std::make_shared<Loop>()), m_connectTimeoutSeconds(connectTimeoutSeconds) {}

PulseAudioServer::~PulseAudioServer() {
  if (m_loop->get()) {
    LoopLock lock(m_loop->get());
    dropContext();
  }
}

void PulseAudioServer::stopConnectTimer() {
  if (m_connectTimer) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop->get());
    api->time_free(m_connectTimer);
    m_connectTimer = nullptr;
  }
}

void PulseAudioServer::dropContext() {
  stopConnectTimer();
  if (!m_context) {
    return;
  }
  pa_context_set_state_callback(m_context, nullptr, nullptr);
  pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
  pa_context_disconnect(m_context);
  pa_context_unref(m_context);
  m_context = nullptr;
  m_pendingLists = 0;
  m_refreshAgain = false;
}

bool PulseAudioServer::connect(std::string* error) {
  if (!m_loop->get()) {
    publishState(AudioServerState::Failed, "the sound server's client library could not start its main loop");
    if (error) {
      *error = lastError();
    }
    return false;
  }
  LoopLock lock(m_loop->get());
  dropContext();
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Orvane Recorder");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.orvane_recorder.Recorder");
  m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop->get()), "Orvane Recorder",
                                           properties);
  pa_proplist_free(properties);
  if (!m_context) {
    publishState(AudioServerState::Failed, "the sound server's client library could not make a context");
    if (error) {
      *error = lastError();
    }
    return false;
  }
  pa_context_set_state_callback(m_context, &PulseCallbacks::onContextState, this);
  pa_context_set_subscribe_callback(m_context, &PulseCallbacks::onSubscription, this);
  publishState(AudioServerState::Connecting, {});
  // No autospawn: a recorder must not start a sound server of its own; the caller retries instead.
  if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    publishState(AudioServerState::Failed, pa_strerror(pa_context_errno(m_context)));
    dropContext();
    return true;
  }
  const auto timeout = static_cast<pa_usec_t>(m_connectTimeoutSeconds * PA_USEC_PER_SEC);
  m_connectTimer =
      pa_context_rttime_new(m_context, pa_rtclock_now() + timeout, &PulseCallbacks::onConnectTimeout, this);
  return true;
}

void PulseCallbacks::onConnectTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<PulseAudioServer*>(self)->connectTimedOut();
}

void PulseAudioServer::connectTimedOut() {
  stopConnectTimer();
  if (state() != AudioServerState::Connecting) {
    return;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", m_connectTimeoutSeconds);
  publishState(AudioServerState::Failed,
               std::string("the sound server did not answer within ") + seconds + " seconds");
  dropContext();
}

void PulseAudioServer::disconnect() {
  if (!m_loop->get()) {
    return;
  }
  LoopLock lock(m_loop->get());
  dropContext();
  publishState(AudioServerState::Disconnected, {});
}

AudioServerState PulseAudioServer::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::string PulseAudioServer::lastError() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

std::vector<AudioStream> PulseAudioServer::streams() const {
  std::lock_guard lock(m_mutex);
  return m_streams;
}

void PulseAudioServer::publishState(AudioServerState state, const std::string& error) {
  std::lock_guard lock(m_mutex);
  m_state = state;
  if (!error.empty()) {
    m_error = error;
  }
  if (state != AudioServerState::Ready) {
    m_streams.clear();
  }
}

void PulseCallbacks::onContextState(pa_context* context, void* self) {
  auto* server = static_cast<PulseAudioServer*>(self);
  switch (pa_context_get_state(context)) {
  case PA_CONTEXT_READY: {
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) {
      pa_operation_unref(operation);
    }
    // Ready is published once the first lists are in, so a reader never sees a server without streams.
    server->refresh();
    break;
  }
  case PA_CONTEXT_FAILED:
  case PA_CONTEXT_TERMINATED:
    server->stopConnectTimer();
    server->m_pendingLists = 0;
    server->m_refreshAgain = false;
    server->publishState(AudioServerState::Failed, pa_strerror(pa_context_errno(context)));
    break;
  default:
    break;
  }
}

void PulseCallbacks::onSubscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
  static_cast<PulseAudioServer*>(self)->refresh();
}

void PulseAudioServer::refresh() {
  if (m_pendingLists > 0) {
    m_refreshAgain = true;
    return;
  }
  m_refreshAgain = false;
  m_listing = {};
  pa_operation* operations[] = {
      pa_context_get_source_info_list(m_context, &PulseCallbacks::onSource, this),
      pa_context_get_sink_info_list(m_context, &PulseCallbacks::onSink, this),
      pa_context_get_source_output_info_list(m_context, &PulseCallbacks::onSourceOutput, this),
      pa_context_get_sink_input_info_list(m_context, &PulseCallbacks::onSinkInput, this),
  };
  for (pa_operation* operation : operations) {
    if (operation) {
      ++m_pendingLists;
      pa_operation_unref(operation);
    }
  }
}

void PulseAudioServer::listDone() {
  if (--m_pendingLists > 0) {
    return;
  }
  for (AudioStream& stream : m_listing.streams) {
    if (stream.kind == AudioStream::Kind::Recording) {
      auto source = m_listing.sourceIsMonitor.find(stream.device);
      stream.sourceIsMonitor = source != m_listing.sourceIsMonitor.end() && source->second;
    }
  }
  stopConnectTimer();
  {
    std::lock_guard lock(m_mutex);
    m_streams = std::move(m_listing.streams);
    m_sinkMonitor = std::move(m_listing.sinkMonitor);
    m_state = AudioServerState::Ready;
  }
  m_listing = {};
  if (m_refreshAgain) {
    refresh();
  }
}

void PulseCallbacks::onSource(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* server = static_cast<PulseAudioServer*>(self);
  if (eol != 0) {
    server->listDone();
    return;
  }
  server->m_listing.sourceIsMonitor[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
}

void PulseCallbacks::onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* server = static_cast<PulseAudioServer*>(self);
  if (eol != 0) {
    server->listDone();
    return;
  }
  server->m_listing.sinkMonitor[info->index] = info->monitor_source;
}

template <typename Info>
void PulseCallbacks::listStream(pa_context* context, const Info* info, int eol, void* self,
                                AudioStream::Kind kind, std::uint32_t device) {
  auto* server = static_cast<PulseAudioServer*>(self);
  if (eol != 0) {
    server->listDone();
    return;
  }
  // The recorder's own captures are not an application's streams.
  if (info->client != PA_INVALID_INDEX && info->client == pa_context_get_index(context)) {
    return;
  }
  AudioStream stream;
  stream.index = info->index;
  stream.kind = kind;
  stream.device = device;
  stream.corked = info->corked != 0;
  stream.levelMeter = info->resample_method && std::strcmp(info->resample_method, kPeakResampleMethod) == 0;
  fillFromProperties(stream, info->proplist);
  server->m_listing.streams.push_back(std::move(stream));
}

void PulseCallbacks::onSourceOutput(pa_context* context, const pa_source_output_info* info, int eol,
                                    void* self) {
  listStream(context, info, eol, self, AudioStream::Kind::Recording, info ? info->source : PA_INVALID_INDEX);
}

void PulseCallbacks::onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self) {
  listStream(context, info, eol, self, AudioStream::Kind::Playback, info ? info->sink : PA_INVALID_INDEX);
}

std::unique_ptr<AudioCapture> PulseAudioServer::open(const std::string& device, std::int64_t monitoredStream,
                                                     SampleSink samples, CaptureEnded ended,
                                                     std::string* error) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<AudioCapture> {
    if (error) {
      *error = reason;
    }
    return nullptr;
  };
  if (!m_loop->get()) {
    return fail("the sound server's client library could not start its main loop");
  }
  LoopLock lock(m_loop->get());
  if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
    return fail("not connected to the sound server");
  }
  pa_stream* stream = pa_stream_new(m_context, "Call capture", &kCaptureSpec, nullptr);
  if (!stream) {
    return fail(pa_strerror(pa_context_errno(m_context)));
  }
  if (monitoredStream >= 0 &&
      pa_stream_set_monitor_stream(stream, static_cast<std::uint32_t>(monitoredStream)) < 0) {
    pa_stream_unref(stream);
    return fail(pa_strerror(pa_context_errno(m_context)));
  }
  // The capture is created before the connection so its callbacks see the first state change.
  auto capture = std::make_unique<Capture>(m_loop, stream, std::move(samples), std::move(ended));
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xff, sizeof attributes);
  attributes.fragsize = kFragmentBytes;
  // The streams do not move: the recording follows devices itself, so a device that goes away ends
  // the capture rather than moving it somewhere the call is not.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream, device.empty() ? nullptr : device.c_str(), &attributes, flags) < 0) {
    const std::string reason = pa_strerror(pa_context_errno(m_context));
    capture.reset(); // the loop's lock is recursive
    return fail(reason);
  }
  return capture;
}

std::unique_ptr<AudioCapture> PulseAudioServer::captureSource(std::uint32_t source, SampleSink samples,
                                                              CaptureEnded ended, std::string* error) {
  return open(std::to_string(source), -1, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> PulseAudioServer::capturePlaybackStream(std::uint32_t stream,
                                                                      std::uint32_t sink, SampleSink samples,
                                                                      CaptureEnded ended,
                                                                      std::string* error) {
  std::string monitor;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_sinkMonitor.find(sink);
    if (found != m_sinkMonitor.end() && found->second != PA_INVALID_INDEX) {
      monitor = std::to_string(found->second);
    }
  }
  if (monitor.empty()) {
    if (error) {
      *error = "the sink " + std::to_string(sink) + " has no monitor";
    }
    return nullptr;
  }
  return open(monitor, stream, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> PulseAudioServer::captureDefaultSource(SampleSink samples, CaptureEnded ended,
                                                                     std::string* error) {
  return open({}, -1, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> PulseAudioServer::captureDefaultOutput(SampleSink samples, CaptureEnded ended,
                                                                     std::string* error) {
  return open("@DEFAULT_MONITOR@", -1, std::move(samples), std::move(ended), error);
}
