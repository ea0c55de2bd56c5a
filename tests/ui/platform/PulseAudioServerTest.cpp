/*
 * Tests the PulseAudio wrapper against a private server process. The tests list applications'
 * streams with their kind, device, process id and monitor and level-meter flags. They capture a
 * source, a single playback stream, the default output and the default source, and check which
 * tones reach each capture. They also check how captures and the connection end when the server
 * dies, never answers, or is stopped and later resumed. Received gathers samples delivered on the
 * wrapper's threads under a mutex, LevelMeter opens a separate peak-detect client, and
 * SilentSocket is a socket that accepts connections but never answers.
 */
#include "platform/PulseAudioServer.h"
#include "support/PulseServerProcess.h"
#include "support/TempDir.h"
#include "support/ToneLevel.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Polls every 20 ms until the deadline, then checks once more, so a condition that turns true
// during the last sleep still counts.
bool waitFor(const std::function<bool()>& condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Samples one capture delivered, and whether and why it ended.
struct Received {
  // Guards every field, because the sink and end callbacks run on the server's threads while the
  // test reads from its own.
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::string endReason;
  bool ended = false;

  AudioServer::SampleSink sink() {
    return [this](const std::int16_t* data, std::size_t count) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), data, data + count);
    };
  }
  AudioServer::CaptureEnded end() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex);
      ended = true;
      endReason = reason;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  // The last second delivered.
  std::vector<std::int16_t> lastSecond() {
    std::lock_guard lock(mutex);
    // Keeps at most the newest 16000 samples, which the comment above calls one second; from 40000
    // samples it returns indices 24000 to 39999, and from fewer than 16000 it returns them all.
    const std::size_t from = samples.size() > 16000 ? samples.size() - 16000 : 0;
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
  }
  bool hasEnded() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

// A level meter as volume controls open one: a client of its own with a peak-detect stream of a
// source, 25 values a second.
class LevelMeter {
public:
  // The mainloop is started before anything else and locked while the context is set up, so the
  // state callback, which runs on the mainloop thread, cannot fire before m_source is set.
  explicit LevelMeter(const std::string& source) : m_loop(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_start(m_loop);
    pa_threaded_mainloop_lock(m_loop);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Volume Control");
    m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Volume Control", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(m_context, &LevelMeter::onContext, this);
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    m_source = source;
    pa_threaded_mainloop_unlock(m_loop);
  }
  // Streams and the context are released under the lock, but the loop is unlocked before it is
  // stopped, because the threaded mainloop must not be stopped while its lock is held.
  ~LevelMeter() {
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
      pa_stream_disconnect(m_stream);
      pa_stream_unref(m_stream);
    }
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
  }
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

private:
  static void onContext(pa_context* context, void* self) {
    auto* meter = static_cast<LevelMeter*>(self);
    // The state callback fires on every context state change; only READY creates the stream, and
    // the m_stream check keeps it to a single stream.
    if (pa_context_get_state(context) != PA_CONTEXT_READY || meter->m_stream) {
      return;
    }
    // One float channel at 25 values a second, with a fragment size of one float, so the server
    // hands over each peak value as it comes rather than in batches.
    const pa_sample_spec levels{PA_SAMPLE_FLOAT32LE, 25, 1};
    meter->m_stream = pa_stream_new(context, "Peak detect", &levels, nullptr);
    pa_buffer_attr attributes{};
    // The all-ones value tells PulseAudio to pick its own default for this buffer attribute.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = sizeof(float);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT |
                                                      PA_STREAM_ADJUST_LATENCY);
    pa_stream_connect_record(meter->m_stream, meter->m_source.c_str(), &attributes, flags);
  }

  pa_threaded_mainloop* m_loop;
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  std::string m_source;
};

class PulseAudioServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_process.start(&error)) << error;
    ASSERT_TRUE(m_server.connect(&error)) << error;
    // Connecting does not mean ready; the test waits up to ten seconds for the Ready state and
    // shows lastError if that never comes.
    ASSERT_TRUE(waitFor([&] { return m_server.state() == AudioServerState::Ready; })) << m_server.lastError();
  }

  std::optional<AudioStream> streamOf(const std::string& application, AudioStream::Kind kind) {
    for (const AudioStream& stream : m_server.streams()) {
      if (stream.applicationName == application && stream.kind == kind) {
        return stream;
      }
    }
    return std::nullopt;
  }
  AudioStream waitForStream(const std::string& application, AudioStream::Kind kind) {
    std::optional<AudioStream> found;
    // EXPECT rather than ASSERT, so a missing stream is reported and the test goes on with a
    // default-constructed AudioStream.
    EXPECT_TRUE(waitFor([&] { return (found = streamOf(application, kind)).has_value(); })) << application;
    return found.value_or(AudioStream{});
  }

  PulseServerProcess m_process;
  PulseAudioServer m_server;
};

TEST_F(PulseAudioServerTest, ListsTheApplicationsStreamsWithWhatTheWatcherNeeds) {
  m_process.recordFrom("Meeting App", PulseServerProcess::kMicrophone);
  // The source name ending in .monitor is what should set sourceIsMonitor on this stream.
  m_process.recordFrom("Volume Meter", std::string(PulseServerProcess::kSpeakers) + ".monitor");
  m_process.playTone("Meeting App", PulseServerProcess::kSpeakers, 440);

  LevelMeter meter(PulseServerProcess::kMicrophone);

  const AudioStream microphone = waitForStream("Meeting App", AudioStream::Kind::Recording);
  const AudioStream monitor = waitForStream("Volume Meter", AudioStream::Kind::Recording);
  // The peak-detect stream of the meter must be marked as a level meter, yet it reads the
  // microphone and so is not a monitor.
  const AudioStream peaks = waitForStream("Volume Control", AudioStream::Kind::Recording);
  EXPECT_TRUE(peaks.levelMeter);
  EXPECT_FALSE(peaks.sourceIsMonitor);
  const AudioStream playback = waitForStream("Meeting App", AudioStream::Kind::Playback);
  EXPECT_FALSE(microphone.sourceIsMonitor);
  EXPECT_FALSE(microphone.levelMeter);
  EXPECT_GT(microphone.processId, 0);
  EXPECT_TRUE(monitor.sourceIsMonitor);
  EXPECT_NE(playback.device, microphone.device);

  // The recorder's own capture is not an application's stream.
  Received own;
  std::string error;
  auto capture = m_server.captureSource(microphone.device, own.sink(), own.end(), &error);
  ASSERT_TRUE(capture) << error;
  // Waits until more than 1600 samples have arrived (a tenth of a second at 16000 per second), so
  // that the recorder's own stream exists before the list is checked.
  ASSERT_TRUE(waitFor([&] { return own.count() > 1600; }));
  for (const AudioStream& stream : m_server.streams()) {
    // No listed stream may carry the recorder's own application name.
    EXPECT_NE(stream.applicationName, "Orvane Recorder");
  }
}

TEST_F(PulseAudioServerTest, APlaybackStreamsCaptureHoldsOnlyWhatThatStreamPlays) {
  m_process.playTone("Meeting App", PulseServerProcess::kSpeakers, 440);
  m_process.playTone("Music Player", PulseServerProcess::kSpeakers, 1000);
  // The 700 Hz tone goes into the microphone feed, so only the default source should hear it, and
  // the 440 Hz tone on the speakers should stay out of it.
  m_process.playTone("Tone Source", PulseServerProcess::kMicrophoneFeed, 700);
  const AudioStream playback = waitForStream("Meeting App", AudioStream::Kind::Playback);
  waitForStream("Music Player", AudioStream::Kind::Playback);

  Received far;
  Received whole;
  Received microphone;
  std::string error;
  auto farCapture =
      m_server.capturePlaybackStream(playback.index, playback.device, far.sink(), far.end(), &error);
  ASSERT_TRUE(farCapture) << error;
  auto wholeCapture = m_server.captureDefaultOutput(whole.sink(), whole.end(), &error);
  ASSERT_TRUE(wholeCapture) << error;
  auto microphoneCapture = m_server.captureDefaultSource(microphone.sink(), microphone.end(), &error);
  ASSERT_TRUE(microphoneCapture) << error;
  ASSERT_TRUE(
      waitFor([&] { return far.count() > 32000 && whole.count() > 32000 && microphone.count() > 32000; }));

  const auto farSecond = far.lastSecond();
  EXPECT_GT(toneLevel(farSecond, 440), 4000);
  // The single-stream capture must hold the meeting tone and almost none of the other player's
  // tone, while the whole-output capture below holds both.
  EXPECT_LT(toneLevel(farSecond, 1000), 100);
  const auto wholeSecond = whole.lastSecond();
  EXPECT_GT(toneLevel(wholeSecond, 440), 4000);
  EXPECT_GT(toneLevel(wholeSecond, 1000), 4000);
  const auto microphoneSecond = microphone.lastSecond();
  EXPECT_GT(toneLevel(microphoneSecond, 700), 4000);
  EXPECT_LT(toneLevel(microphoneSecond, 440), 100);
}

TEST_F(PulseAudioServerTest, ACaptureOfASourceThatIsGoneEndsWithAReason) {
  Received received;
  std::string error;
  auto capture = m_server.captureSource(9999, received.sink(), received.end(), &error);
  EXPECT_TRUE(waitFor([&] { return !capture || received.hasEnded(); }));
  EXPECT_FALSE((capture ? received.endReason : error).empty());
}

TEST_F(PulseAudioServerTest, AKilledServerFailsTheConnectionAndItsCapturesAndAReconnectFindsTheNextOne) {
  Received received;
  std::string error;
  auto capture = m_server.captureDefaultSource(received.sink(), received.end(), &error);
  ASSERT_TRUE(capture) << error;
  ASSERT_TRUE(waitFor([&] { return received.count() > 1600; }));

  m_process.kill();
  // Killing the server must move the connection to Failed, end the running capture, leave an error
  // text, and clear the stream list.
  EXPECT_TRUE(waitFor([&] { return m_server.state() == AudioServerState::Failed; }));
  EXPECT_TRUE(waitFor([&] { return received.hasEnded(); }));
  EXPECT_FALSE(m_server.lastError().empty());
  EXPECT_TRUE(m_server.streams().empty());
  capture.reset();

  // No server: the connect fails without hanging.
  ASSERT_TRUE(m_server.connect(&error));
  EXPECT_TRUE(waitFor([&] { return m_server.state() == AudioServerState::Failed; }));

  ASSERT_TRUE(m_process.start(&error)) << error;
  ASSERT_TRUE(m_server.connect(&error));
  EXPECT_TRUE(waitFor([&] { return m_server.state() == AudioServerState::Ready; })) << m_server.lastError();
  m_process.recordFrom("Meeting App", PulseServerProcess::kMicrophone);
  waitForStream("Meeting App", AudioStream::Kind::Recording);
}

// A unix socket that takes connections (the kernel queues them) and never says a word.
class SilentSocket {
public:
  // m_dir is declared before m_path, so it is built first and m_path can use it in this
  // initializer list.
  SilentSocket() : m_path(m_dir.file("native")), m_socket(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size minus one bytes are copied, so sun_path always ends
    // with a terminator.
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    // The socket listens but never accepts, so a client's connect succeeds from the kernel's queue
    // and then never gets a byte back.
    m_listening = m_socket >= 0 &&
                  ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_socket, 16) == 0;
  }
  ~SilentSocket() {
    if (m_socket >= 0) {
      ::close(m_socket);
    }
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  bool listening() const { return m_listening; }
  std::string address() const { return "unix:" + m_path; }

private:
  TempDir m_dir;
  std::string m_path;
  int m_socket;
  bool m_listening = false;
};

constexpr double kShortConnectTimeout = 1.0;

// A connection to a server that never answers: connect() returns at once, nothing the recorder's
// thread calls waits for the server, and the connection fails with the timeout as its reason.
void expectConnectionTimesOut(PulseAudioServer& server) {
  std::string error;
  ASSERT_TRUE(server.connect(&error)) << error;
  EXPECT_EQ(server.state(), AudioServerState::Connecting);
  EXPECT_TRUE(server.streams().empty());
  Received received;
  // While still Connecting, no capture may be started.
  EXPECT_EQ(server.captureDefaultSource(received.sink(), received.end(), &error), nullptr);
  // The wait is bounded at ten times the connect timeout, and the state must then be Failed with a
  // reason that mentions the server not answering.
  EXPECT_TRUE(
      waitFor([&] { return server.state() != AudioServerState::Connecting; }, 10 * kShortConnectTimeout));
  EXPECT_EQ(server.state(), AudioServerState::Failed);
  EXPECT_NE(server.lastError().find("did not answer"), std::string::npos) << server.lastError();
}

TEST(PulseAudioServerConnectTest, ASocketThatNeverAnswersFailsTheConnectionAfterTheTimeout) {
  SilentSocket silent;
  ASSERT_TRUE(silent.listening()) << std::strerror(errno);
  // PULSE_SERVER points the client library at the silent socket; the last argument overwrites any
  // value already set.
  setenv("PULSE_SERVER", silent.address().c_str(), 1);
  PulseAudioServer server(kShortConnectTimeout);
  expectConnectionTimesOut(server);
  // A new attempt times out the same way, and one given up while connecting leaves nothing running.
  expectConnectionTimesOut(server);
  std::string error;
  ASSERT_TRUE(server.connect(&error)) << error;
  // Disconnecting during a connect attempt must go straight back to Disconnected.
  server.disconnect();
  EXPECT_EQ(server.state(), AudioServerState::Disconnected);
}

TEST(PulseAudioServerConnectTest, AStoppedServerFailsTheConnectionAndIsFoundOnceItRunsAgain) {
  PulseServerProcess process;
  std::string error;
  ASSERT_TRUE(process.start(&error)) << error;
  process.pause();
  PulseAudioServer server(kShortConnectTimeout);
  expectConnectionTimesOut(server);

  process.resume();
  ASSERT_TRUE(server.connect(&error)) << error;
  EXPECT_TRUE(waitFor([&] { return server.state() == AudioServerState::Ready; })) << server.lastError();
  // Ready for longer than the timeout: the timer ended with the connection.
  std::this_thread::sleep_for(std::chrono::duration<double>(2 * kShortConnectTimeout));
  EXPECT_EQ(server.state(), AudioServerState::Ready) << server.lastError();
}

} // namespace
