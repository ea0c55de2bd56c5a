#include "soundserver/CallCaptureWriter.h"

#include "audio/CaptureInput.h"
#include "audio/WavLayout.h"
#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = WavLayout::kCaptureSampleRate;
// A sound at t seconds on one side must be at t +/- 20 ms on the other, and on the clock.
constexpr long kAlignmentSamples = kRate * 20 / 1000;
constexpr std::int16_t kBurstLevel = 12000;
constexpr double kBurstSeconds = 0.005;

// A clock the test moves by hand; atomic so a writer thread and a ticking thread may share it.
class FakeClock {
public:
  double now() const { return static_cast<double>(m_micros.load()) / 1e6; }
  void advance(double seconds) { m_micros += static_cast<std::int64_t>(std::llround(seconds * 1e6)); }
  CallCaptureWriter::Clock function() {
    return [this] { return now(); };
  }

private:
  std::atomic<std::int64_t> m_micros{1'000'000'000};
};

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The samples of a capture as the save pipeline reads them.
std::vector<std::int16_t> readCapture(const std::string& path) {
  CaptureInput input(path);
  EXPECT_TRUE(input.isOpen()) << path << ": " << input.problem();
  std::vector<std::int16_t> samples;
  std::vector<std::uint8_t> buffer(2 * 4096);
  for (;;) {
    const ssize_t got = input.read(buffer.data(), 4096);
    EXPECT_GE(got, 0);
    if (got <= 0)
      break;
    for (ssize_t i = 0; i < got; ++i)
      samples.push_back(static_cast<std::int16_t>(buffer[static_cast<std::size_t>(2 * i)] |
                                                  (buffer[static_cast<std::size_t>(2 * i + 1)] << 8)));
  }
  return samples;
}

// The header tells exactly the samples that follow it: a capture left at this moment is a valid WAV.
void expectHeaderTellsTheFile(const std::string& path) {
  const auto bytes = CaptureFiles::readFile(path);
  ASSERT_GE(bytes.size(), WavLayout::kHeaderSize) << path;
  const std::uint32_t data = le32(bytes, WavLayout::kDataSizeOffset);
  EXPECT_EQ(data, bytes.size() - WavLayout::kHeaderSize) << path;
  EXPECT_EQ(le32(bytes, WavLayout::kRiffSizeOffset), data + WavLayout::kRiffSizeOverData) << path;
  // Byte for byte the header the client's captures carry.
  const auto expected = CaptureFiles::header(kRate, data);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin())) << path;
}

// Where bursts start: a loud sample after at least 50 ms of quiet.
std::vector<long> burstStarts(const std::vector<std::int16_t>& samples) {
  std::vector<long> starts;
  long quiet = kRate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kBurstLevel / 2) {
      if (quiet >= kRate / 20)
        starts.push_back(static_cast<long>(i));
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return starts;
}

// One input as a device delivers it: a clock of its own (rate = 1.005 runs 0.5% fast), periods in
// which it delivers nothing, and short bursts at given times of the call's clock.
struct Device {
  CallSide side = CallSide::Local;
  int input = 0;
  double rate = 1.0;
  double from = 0.0;                                  // first delivery
  double until = 1e9;                                 // the input ends (endInput) here
  std::vector<std::pair<double, double>> silent = {}; // delivers nothing (paused, corked, underrun)
  std::vector<double> bursts = {};
  std::int16_t level = 0; // constant level under the bursts
  double jitter = 0.0;    // each delivery ends up to this much before or after the clock

  std::int64_t produced = 0; // samples of its own clock so far
  bool ended = false;

  bool delivering(double t) const {
    if (t < from || t >= until)
      return false;
    for (const auto& [begin, end] : silent)
      if (t >= begin && t < end)
        return false;
    return true;
  }
};

// Runs a call of `seconds` in steps of 20 ms: every device delivers what its clock produced during
// the step, and the writer ticks every 100 ms.
class CallRun {
public:
  explicit CallRun(std::vector<Device> devices) : m_devices(std::move(devices)) {}

  void run(double seconds) {
    constexpr double kStep = 0.02;
    const int steps = static_cast<int>(std::llround(seconds / kStep));
    for (int s = 0; s < steps; ++s) {
      const double t = m_elapsed;
      clock.advance(kStep);
      m_elapsed += kStep;
      for (Device& device : m_devices) {
        // Sample i of a device sounds at i / perSecond on the call's clock.
        const double perSecond = kRate * device.rate;
        const double shift = device.jitter * (2.0 * m_random.next() - 1.0);
        const auto total =
            std::max(device.produced, static_cast<std::int64_t>(std::floor((m_elapsed + shift) * perSecond)));
        const std::int64_t first = device.produced;
        const std::int64_t count = total - first;
        device.produced = total;
        if (device.ended)
          continue;
        if (m_elapsed > device.until) {
          writer.endInput(device.side, device.input);
          device.ended = true;
          continue;
        }
        if (!device.delivering(t) || count <= 0)
          continue;
        std::vector<std::int16_t> chunk(static_cast<std::size_t>(count), device.level);
        for (double burst : device.bursts) {
          const auto from = static_cast<std::int64_t>(std::ceil(burst * perSecond)) - first;
          const auto to = static_cast<std::int64_t>(std::ceil((burst + kBurstSeconds) * perSecond)) - first;
          for (std::int64_t j = std::max<std::int64_t>(from, 0); j < std::min(to, count); ++j)
            chunk[static_cast<std::size_t>(j)] = kBurstLevel;
        }
        writer.write(device.side, device.input, chunk.data(), chunk.size());
      }
      if (s % 5 == 4)
        writer.tick();
    }
  }

  double elapsed() const { return m_elapsed; }

  TempDir dir;
  FakeClock clock;
  CallCaptureWriter writer{dir.file("local.wav"), dir.file("far.wav"), clock.function()};

private:
  // The same sequence every run: a failure can be run again.
  struct Random {
    std::uint32_t state = 12345;
    double next() {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    }
  };

  std::vector<Device> m_devices;
  double m_elapsed = 0.0;
  Random m_random;
};

std::vector<double> everySecond(double from, double to) {
  std::vector<double> times;
  for (double t = from; t < to; t += 1.0)
    times.push_back(t);
  return times;
}

void expectBurstsAt(const std::vector<long>& found, const std::vector<double>& expected, const char* side) {
  ASSERT_EQ(found.size(), expected.size()) << side;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const long want = std::lround(expected[i] * kRate);
    EXPECT_LE(std::labs(found[i] - want), kAlignmentSamples)
        << side << " burst " << i << " expected at " << expected[i] << " s, found at "
        << static_cast<double>(found[i]) / kRate << " s";
  }
}

// Each case: the local device as the case makes it, a far device on the true clock, both with bursts
// at the same instants; every burst must be where the clock says on both sides.
struct AlignmentCase {
  const char* name;
  Device local;
  std::vector<double> localBursts; // the bursts that must appear on the local side
  double audibleSeconds = 0.0;     // when not 0: how much of the local device's sound must be kept
};

TEST(CallCaptureWriterAlignment, SoundsLandAtTheirClockTimeOnBothSidesWhateverTheInputDoes) {
  constexpr double kCall = 30.0;
  const std::vector<double> all = everySecond(0.5, kCall - 0.5);
  auto only = [&](double from, double to) {
    std::vector<double> kept;
    for (double t : all)
      if (t >= from && t < to)
        kept.push_back(t);
    return kept;
  };
  auto device = [&](double rate) {
    Device d;
    d.rate = rate;
    d.bursts = all;
    return d;
  };
  std::vector<AlignmentCase> cases;
  cases.push_back({"on the clock", device(1.0), all});
  cases.push_back({"device 0.5% fast", device(1.005), all});
  cases.push_back({"device 0.5% slow", device(0.995), all});
  cases.push_back({"device 2% fast", device(1.02), all});
  {
    Device d = device(1.0);
    d.silent = {{5.2, 8.2}, {12.0, 12.3}};
    std::vector<double> heard = only(0, 5.2);
    for (double t : only(8.2, 12.0))
      heard.push_back(t);
    for (double t : only(12.3, kCall))
      heard.push_back(t);
    cases.push_back({"gaps", d, heard});
  }
  {
    Device d = device(0.995);
    d.silent = {{10.1, 14.1}};
    std::vector<double> heard = only(0, 10.1);
    for (double t : only(14.1, kCall))
      heard.push_back(t);
    cases.push_back({"slow device with a gap", d, heard});
  }
  {
    Device d = device(1.0);
    d.from = 6.3;
    cases.push_back({"late start", d, only(6.3, kCall)});
  }
  {
    Device d = device(1.005);
    d.until = 11.2;
    cases.push_back({"ends early", d, only(0, 11.2)});
  }
  {
    // Deliveries that come early or late by up to 15 ms (a sink that renders ahead, a busy server):
    // placed as they come, without dropping sound or leaving gaps for the jitter.
    Device d = device(1.0);
    d.jitter = 0.015;
    d.level = 1000;
    cases.push_back({"jittery deliveries", d, all, kCall - 0.05});
  }
  {
    Device d = device(1.005);
    d.jitter = 0.015;
    d.level = 1000;
    cases.push_back({"jittery device 0.5% fast", d, all, 0.0});
  }

  for (const AlignmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Device far = device(1.0);
    far.side = CallSide::Far;
    CallRun call({c.local, far});
    std::string error;
    ASSERT_TRUE(call.writer.open(&error)) << error;
    call.run(kCall);
    ASSERT_TRUE(call.writer.close(&error)) << error;
    EXPECT_FALSE(call.writer.failed());

    const auto local = readCapture(call.dir.file("local.wav"));
    const auto farSamples = readCapture(call.dir.file("far.wav"));
    EXPECT_EQ(local.size(), farSamples.size());
    EXPECT_LE(std::labs(static_cast<long>(local.size()) - std::lround(kCall * kRate)), kAlignmentSamples);
    expectBurstsAt(burstStarts(local), c.localBursts, "local");
    if (c.audibleSeconds > 0) {
      const auto audible =
          std::count_if(local.begin(), local.end(), [](std::int16_t s) { return s >= 1000; });
      EXPECT_GE(audible, std::lround(c.audibleSeconds * kRate));
    }
    expectBurstsAt(burstStarts(farSamples), all, "far");
    expectHeaderTellsTheFile(call.dir.file("local.wav"));
    expectHeaderTellsTheFile(call.dir.file("far.wav"));
  }
}

TEST(CallCaptureWriterMixing, TwoFarInputsAreMixedEachAtItsTimeAndLoudOnesSaturate) {
  Device odd;
  odd.side = CallSide::Far;
  odd.input = 7;
  odd.bursts = {1.0, 3.0, 5.0};
  Device even = odd;
  even.input = 9;
  even.from = 1.5; // joins late: placed at its arrival
  even.bursts = {2.0, 4.0, 6.0};
  CallRun call({odd, even});
  ASSERT_TRUE(call.writer.open(nullptr));
  call.run(7.0);
  // Two inputs of full scale for one second: the sum is held at the top, never wrapped round.
  std::vector<std::int16_t> loud(kRate / 10, 30000);
  for (int i = 0; i < 10; ++i) {
    call.clock.advance(0.1);
    call.writer.write(CallSide::Far, 21, loud.data(), loud.size());
    call.writer.write(CallSide::Far, 22, loud.data(), loud.size());
    call.writer.tick();
  }
  std::string error;
  ASSERT_TRUE(call.writer.close(&error)) << error;

  const auto far = readCapture(call.dir.file("far.wav"));
  const auto local = readCapture(call.dir.file("local.wav"));
  EXPECT_EQ(local.size(), far.size());
  EXPECT_EQ(burstStarts(local).size(), 0u);
  std::vector<std::int16_t> before(far.begin(), far.begin() + 7 * kRate);
  expectBurstsAt(burstStarts(before), {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, "far");
  ASSERT_GE(far.size(), static_cast<std::size_t>(8 * kRate - kAlignmentSamples));
  for (std::size_t i = 7 * kRate + kAlignmentSamples; i < 8 * kRate - kAlignmentSamples; ++i)
    ASSERT_EQ(far[i], 32767) << "sample " << i;
}

TEST(CallCaptureWriterHeader, HeaderIsValidMidCallAndBothCapturesStartTogether) {
  Device local;
  local.bursts = {0.5};
  Device far = local;
  far.side = CallSide::Far;
  far.from = 2.0; // the far side says nothing at first
  CallRun call({local, far});
  ASSERT_TRUE(call.writer.open(nullptr));
  for (const std::string name : {"local.wav", "far.wav"}) {
    struct stat info {};
    ASSERT_EQ(::stat(call.dir.file(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(info.st_size, static_cast<off_t>(WavLayout::kHeaderSize)) << name;
  }
  for (double at : {1.2, 2.5, 4.0}) {
    call.run(at - call.elapsed());
    SCOPED_TRACE(at);
    for (const std::string name : {"local.wav", "far.wav"}) {
      expectHeaderTellsTheFile(call.dir.file(name));
      const auto samples = readCapture(call.dir.file(name));
      // Everything older than the hold-back and the tick interval is on the disk, silence included.
      EXPECT_GE(samples.size(),
                static_cast<std::size_t>((at - CallCaptureWriter::kHoldBackSeconds - 0.1) * kRate))
          << name;
      EXPECT_LE(samples.size(), static_cast<std::size_t>(at * kRate)) << name;
    }
    EXPECT_EQ(readCapture(call.dir.file("local.wav")).size(), readCapture(call.dir.file("far.wav")).size());
  }
  EXPECT_TRUE(call.writer.close(nullptr));
}

} // namespace

namespace {

// Files that cannot be created: nothing is left behind, and the reason names the path.
TEST(CallCaptureWriterFailure, OpenFailsCleanlyWhenACaptureCannotBeCreated) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> prepare;
    std::string local;
    std::string far;
    std::string named; // the path the error names
    bool localLeft;    // a file at the local path afterwards (one that was there before)
  };
  const std::vector<Case> cases = {
      {"missing folder", [](TempDir&) {}, "no/such/local.wav", "far.wav", "no/such/local.wav", false},
      {"far side exists",
       [](TempDir& d) {
         CaptureFiles::writeFile(d.file("far.wav"), {1, 2, 3});
       },
       "local.wav", "far.wav", "far.wav", false},
      {"local side exists", [](TempDir& d) { CaptureFiles::writeFile(d.file("local.wav"), {1}); },
       "local.wav", "far.wav", "local.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    FakeClock clock;
    CallCaptureWriter writer(dir.file(c.local), dir.file(c.far), clock.function());
    std::string error;
    EXPECT_FALSE(writer.open(&error));
    EXPECT_NE(error.find(dir.file(c.named)), std::string::npos) << error;
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.error(), error);
    EXPECT_EQ(CaptureFiles::exists(dir.file(c.local)), c.localLeft);
    if (c.localLeft) {
      EXPECT_EQ(CaptureFiles::readFile(dir.file(c.local)).size(), 1u);
    }
    // Nothing that follows a failed open crashes or writes.
    std::vector<std::int16_t> samples(160, 5);
    writer.write(CallSide::Local, 0, samples.data(), samples.size());
    writer.tick();
    EXPECT_FALSE(writer.close(&error));
  }
}

// A file-size limit makes writes fail as a full disk does (EFBIG in place of ENOSPC).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
  }

private:
  rlimit m_previous{};
  void (*m_previousHandler)(int) = nullptr;
};

TEST(CallCaptureWriterFailure, AFullDiskFailsTheWriterWithAClearErrorAndKeepsValidCaptures) {
  Device local;
  local.level = 100;
  Device far = local;
  far.side = CallSide::Far;
  CallRun call({local, far});
  ASSERT_TRUE(call.writer.open(nullptr));
  std::string error;
  {
    constexpr rlim_t kLimit = 64 * 1024; // two seconds of samples
    FileSizeLimit limit(kLimit);
    call.run(5.0);
    EXPECT_TRUE(call.writer.failed());
    EXPECT_NE(call.writer.error().find("Cannot write the capture"), std::string::npos) << call.writer.error();
    EXPECT_NE(call.writer.error().find(call.dir.file("local.wav")), std::string::npos) << call.writer.error();
    // Later deliveries and ticks are dropped without touching the files.
    call.run(1.0);
    EXPECT_FALSE(call.writer.close(&error));
  }
  EXPECT_EQ(error, call.writer.error());
  for (const std::string name : {"local.wav", "far.wav"}) {
    const auto bytes = CaptureFiles::readFile(call.dir.file(name));
    ASSERT_GE(bytes.size(), WavLayout::kHeaderSize);
    // The header never claims more than the file holds, so the capture reads as the samples written.
    EXPECT_LE(le32(bytes, WavLayout::kDataSizeOffset), bytes.size() - WavLayout::kHeaderSize) << name;
    EXPECT_GE(readCapture(call.dir.file(name)).size(), static_cast<std::size_t>(kRate)) << name;
  }
}

TEST(CallCaptureWriterFailure, ADiskThatFallsTooFarBehindFailsTheWriterInsteadOfGrowingMemory) {
  TempDir dir;
  FakeClock clock;
  CallCaptureWriter writer(dir.file("local.wav"), dir.file("far.wav"), clock.function());
  ASSERT_TRUE(writer.open(nullptr));
  std::vector<std::int16_t> chunk(kRate / 10, 1000);
  // No tick for longer than the buffer may hold.
  const int deliveries = static_cast<int>(CallCaptureWriter::kMaxBufferedSeconds * 10) + 20;
  for (int i = 0; i < deliveries; ++i) {
    clock.advance(0.1);
    writer.write(CallSide::Local, 0, chunk.data(), chunk.size());
  }
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.error().find("disk does not keep up"), std::string::npos) << writer.error();
  std::string error;
  EXPECT_FALSE(writer.close(&error));
  EXPECT_EQ(error, writer.error());
  expectHeaderTellsTheFile(dir.file("local.wav"));
}

TEST(CallCaptureWriterInputs, HostileDeliveriesNeitherCrashNorBreakTheTimeline) {
  TempDir dir;
  FakeClock clock;
  CallCaptureWriter writer(dir.file("local.wav"), dir.file("far.wav"), clock.function());
  std::vector<std::int16_t> samples(kRate, 700);
  writer.write(CallSide::Local, 0, samples.data(), samples.size()); // before open
  writer.tick();
  ASSERT_TRUE(writer.open(nullptr));
  std::string error;
  EXPECT_FALSE(writer.open(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(writer.failed());
  writer.write(CallSide::Local, 0, nullptr, 100);
  writer.write(CallSide::Local, 0, samples.data(), 0);
  // A minute's samples delivered at once after one second: only the newest second fits the call.
  std::vector<std::int16_t> huge(60 * kRate, 700);
  clock.advance(1.0);
  writer.write(CallSide::Local, 1, huge.data(), huge.size());
  writer.endInput(CallSide::Far, 42); // never seen
  writer.endInput(CallSide::Local, 1);
  clock.advance(1.0);
  writer.tick();
  ASSERT_TRUE(writer.close(&error)) << error;
  EXPECT_FALSE(writer.close(&error));
  writer.write(CallSide::Local, 0, samples.data(), samples.size()); // after close
  writer.tick();
  const auto local = readCapture(dir.file("local.wav"));
  const auto far = readCapture(dir.file("far.wav"));
  ASSERT_EQ(local.size(), far.size());
  EXPECT_LE(std::labs(static_cast<long>(local.size()) - 2 * kRate), kAlignmentSamples);
  std::size_t loud = 0;
  for (std::int16_t s : local)
    loud += s == 700;
  EXPECT_LE(std::labs(static_cast<long>(loud) - kRate), kAlignmentSamples);
}

// The sound server's thread delivers while another thread ticks (run under ThreadSanitizer too).
TEST(CallCaptureWriterThreads, DeliveriesFromOneThreadAndTicksFromAnotherKeepEverySample) {
  TempDir dir;
  FakeClock clock;
  CallCaptureWriter writer(dir.file("local.wav"), dir.file("far.wav"), clock.function());
  ASSERT_TRUE(writer.open(nullptr));
  std::atomic<bool> done{false};
  std::atomic<int> ticks{0};
  std::thread ticker([&] {
    while (!done) {
      writer.tick();
      ++ticks;
      std::this_thread::yield();
    }
  });
  constexpr int kDeliveries = 2000; // 20 s of 10 ms deliveries
  std::vector<std::int16_t> chunk(kRate / 100, 321);
  for (int i = 0; i < kDeliveries; ++i) {
    clock.advance(0.01);
    writer.write(CallSide::Local, 0, chunk.data(), chunk.size());
    writer.write(CallSide::Far, i % 2, chunk.data(), chunk.size() / 2);
    if (i % 3 == 0)
      writer.endInput(CallSide::Far, 3);
    // The fake clock runs far faster than time: wait for a tick every 100 ms of it, as the real
    // timer would give one.
    if (i % 10 == 9) {
      const int seen = ticks;
      while (ticks == seen)
        std::this_thread::yield();
    }
  }
  done = true;
  ticker.join();
  std::string error;
  ASSERT_TRUE(writer.close(&error)) << error;
  const auto local = readCapture(dir.file("local.wav"));
  EXPECT_EQ(local.size(), readCapture(dir.file("far.wav")).size());
  ASSERT_EQ(local.size(), static_cast<std::size_t>(kDeliveries * kRate / 100));
  for (std::size_t i = 0; i < local.size(); ++i)
    ASSERT_EQ(local[i], 321) << "sample " << i;
}

} // namespace
