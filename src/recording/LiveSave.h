#pragma once

#include "audio/CaptureInput.h"
#include "audio/Mp3Encoder.h"
#include "audio/OutputFile.h"
#include "audio/TrailerLayout.h"
#include "recording/SaveRequest.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The save of a recording made while the call runs: a thread of its own follows both captures as the
// client appends to them (reading only what is there, as "tail -f" does), and feeds the samples
// through the same mixing, interleaving and encoding as the save at the end, into outputs in the
// temporary folder. At the stop, finish() reads the rest, ends each output with the trailer, flushes
// it and moves it into the recordings folder in one rename: the finished file is there at once,
// whatever the length of the call. A live save that cannot go on (a capture shrinks or is replaced, a
// read or a write fails, the disk is full) removes what it wrote, logs why, and leaves the recording
// to the save from the captures, which stay untouched until a finished file is on disk.
class LiveSave {
public:
  // One finished output of finish(), in the order the save announces them.
  struct Result {
    std::vector<std::string> captures; // what it was made of
    std::string placed;                // where it went; empty when it failed at the end
  };

  // How long the thread sleeps when it has read everything there is.
  static constexpr int kPollMilliseconds = 100;
  // At the stop, the client closes the captures on the command that arrives just then: the rest is
  // read once their sizes have stood still this long (but no longer than kSettleLimitMilliseconds).
  static constexpr int kSettleMilliseconds = 30;
  static constexpr int kSettleLimitMilliseconds = 1000;
  // Written data is flushed to disk during the call each time this much has come together, so the
  // flush at the stop has little left to write, whatever the length of the call.
  static constexpr long long kSyncBytes = 4 * 1024 * 1024;

  // Starts following the request's captures (they need not exist yet) to make the files its options
  // ask for; nothing when only the save at the end makes them (a mix with a side not recorded, a
  // format other than WAV and MP3) or the outputs cannot be created, the reason logged.
  static std::unique_ptr<LiveSave> start(const SaveRequest& request);
  // Stops the thread; outputs not placed are removed.
  ~LiveSave();
  LiveSave(const LiveSave&) = delete;
  LiveSave& operator=(const LiveSave&) = delete;

  // At the stop, on the save's thread: reads the rest and places every output. Nothing when the live
  // save gave up earlier or gives up now (nothing placed; the reason logged); otherwise one result per
  // output, a failed one with its capture left for the save from the captures.
  std::optional<std::vector<Result>> finish(const TrailerBytes& trailer);

  // Why the live save gave up; empty while it goes on.
  std::string failure() const;

private:
  struct Input {
    std::string path;
    std::optional<CaptureInput> capture;
  };
  struct Output {
    std::vector<Input*> inputs; // one: a side on its own; two: mixed or interleaved
    bool interleave = false;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<Mp3Encoder> encoder; // none: a WAV file
    std::uint16_t channels = 1;
    std::uint64_t dataBytes = 0;
    long long syncedBytes = 0; // of the file, flushed during the call
  };

  explicit LiveSave(const SaveRequest& request);
  bool createOutputs(const std::string& tempFolder, std::string* reason);
  void run();
  // Reads what the captures hold now and writes what it makes; atEnd reads them as finished captures.
  bool advance(bool atEnd, std::string* reason);
  bool openInput(Input& input, bool atEnd, std::string* reason);
  bool feed(Output& output, bool atEnd, std::string* reason);
  bool write(Output& output, const std::uint8_t* samples, std::size_t units, std::string* reason);
  bool settle() const;
  bool syncWritten(std::string* reason);
  void giveUp(const std::string& reason);

  std::string m_stamp;
  SaveOptions m_layout;
  Input m_local;
  Input m_far;
  std::vector<Output> m_outputs;
  std::vector<std::uint8_t> m_first;
  std::vector<std::uint8_t> m_second;
  std::vector<std::uint8_t> m_made;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::string m_failure;
  std::thread m_thread;
};
