// The sound server's thread must never wait on the disk. A disk that stops is played by this test
// program's own write(): writes to one chosen file wait until the test lets them go; every other
// write goes straight to the system.
#include "soundserver/CallCaptureWriter.h"

#include "audio/CaptureInput.h"
#include "audio/WavLayout.h"
#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_holding{false};
std::string g_heldPath; // set before g_holding, read only while it is set
std::mutex g_holdMutex;
std::condition_variable g_released;
std::atomic<int> g_heldWrites{0};

bool isHeldFile(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0)
    return false;
  path[n] = '\0';
  return g_heldPath == path;
}

void holdWritesTo(const std::string& path) {
  g_heldPath = path;
  g_heldWrites = 0;
  g_holding = true;
}

void releaseWrites() {
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_holding = false;
  }
  g_released.notify_all();
}

// Waits (at most 20 s, so a fault fails the test instead of hanging it) until a write is held.
bool waitForAHeldWrite() {
  for (int i = 0; i < 2000 && g_heldWrites == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return g_heldWrites > 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (g_holding && isHeldFile(fd)) {
    ++g_heldWrites;
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_released.wait(lock, [] { return !g_holding.load(); });
  }
  return ::syscall(SYS_write, fd, buffer, count);
}

namespace {

constexpr int kRate = WavLayout::kCaptureSampleRate;
constexpr std::int16_t kLevel = 321;

class FakeClock {
public:
  double now() const { return static_cast<double>(m_micros.load()) / 1e6; }
  void advance(double seconds) { m_micros += static_cast<std::int64_t>(seconds * 1e6); }

private:
  std::atomic<std::int64_t> m_micros{5'000'000};
};

std::vector<std::int16_t> readCapture(const std::string& path) {
  CaptureInput input(path);
  EXPECT_TRUE(input.isOpen()) << path;
  std::vector<std::uint8_t> bytes(2 * 4096);
  std::vector<std::int16_t> samples;
  ssize_t got = 0;
  while ((got = input.read(bytes.data(), 4096)) > 0) {
    for (ssize_t i = 0; i < got; ++i)
      samples.push_back(static_cast<std::int16_t>(bytes[static_cast<std::size_t>(2 * i)] |
                                                  (bytes[static_cast<std::size_t>(2 * i + 1)] << 8)));
  }
  return samples;
}

// A call whose writer is ticked by a thread of its own, as the recorder's timer does.
class StalledDisk : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(writer.open(nullptr));
    ticker = std::thread([this] {
      while (!stop) {
        writer.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void TearDown() override {
    releaseWrites();
    stop = true;
    if (ticker.joinable())
      ticker.join();
  }

  // Delivers `seconds` of both sides in 10 ms steps from another thread; answers whether every
  // delivery returned within 20 s, however long the disk stays stopped.
  bool deliver(double seconds) {
    auto done = std::async(std::launch::async, [this, seconds] {
      const std::vector<std::int16_t> chunk(kRate / 100, kLevel);
      for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5); ++i) {
        clock.advance(0.01);
        writer.write(CallSide::Local, 0, chunk.data(), chunk.size());
        writer.write(CallSide::Far, 0, chunk.data(), chunk.size());
      }
    });
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned)
      releaseWrites(); // lets the test end; the failure is reported by the caller
    return returned;
  }

  TempDir dir;
  FakeClock clock;
  CallCaptureWriter writer{dir.file("local.wav"), dir.file("far.wav"), [this] { return clock.now(); }};
  std::atomic<bool> stop{false};
  std::thread ticker;
};

TEST_F(StalledDisk, DeliveriesGoOnWhileTheDiskIsStoppedAndNothingIsLostWhenItResumes) {
  holdWritesTo(dir.file("local.wav"));
  ASSERT_TRUE(deliver(1.0));
  ASSERT_TRUE(waitForAHeldWrite());
  // The ticking thread is stuck in the disk; five more seconds of the call arrive meanwhile.
  ASSERT_TRUE(deliver(5.0)) << "a delivery waited on the disk";
  releaseWrites();
  std::string error;
  stop = true;
  ticker.join();
  ASSERT_TRUE(writer.close(&error)) << error;

  const auto local = readCapture(dir.file("local.wav"));
  const auto far = readCapture(dir.file("far.wav"));
  EXPECT_EQ(local.size(), far.size());
  ASSERT_EQ(local.size(), static_cast<std::size_t>(6 * kRate));
  for (std::size_t i = 0; i < local.size(); ++i) {
    ASSERT_EQ(local[i], kLevel) << "local sample " << i;
    ASSERT_EQ(far[i], kLevel) << "far sample " << i;
  }
}

TEST_F(StalledDisk, ADiskStoppedLongerThanTheBufferFailsTheWriterAndKeepsWhatWasWritten) {
  ASSERT_TRUE(deliver(2.0));
  holdWritesTo(dir.file("far.wav"));
  ASSERT_TRUE(deliver(0.5));
  ASSERT_TRUE(waitForAHeldWrite());
  ASSERT_TRUE(deliver(CallCaptureWriter::kMaxBufferedSeconds + 1.0)) << "a delivery waited on the disk";
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.error().find("disk does not keep up"), std::string::npos) << writer.error();
  releaseWrites();
  stop = true;
  ticker.join();
  std::string error;
  EXPECT_FALSE(writer.close(&error));
  EXPECT_EQ(error, writer.error());
  for (const char* name : {"local.wav", "far.wav"}) {
    const auto bytes = CaptureFiles::readFile(dir.file(name));
    ASSERT_GE(bytes.size(), WavLayout::kHeaderSize) << name;
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < 4; ++i)
      data |= static_cast<std::uint32_t>(bytes[WavLayout::kDataSizeOffset + i]) << (8 * i);
    EXPECT_EQ(data, bytes.size() - WavLayout::kHeaderSize) << name;
    // At least the two seconds before the disk stopped, less what was held back in memory.
    EXPECT_GE(readCapture(dir.file(name)).size(),
              static_cast<std::size_t>((2.0 - CallCaptureWriter::kHoldBackSeconds) * kRate))
        << name;
  }
}

} // namespace
