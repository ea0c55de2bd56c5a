#include "recording/LiveSave.h"

#include "audio/SampleMath.h"
#include "audio/WavLayout.h"
#include "audio/WavMixer.h"
#include "recording/RecordingFiles.h"
#include "util/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

using WavLayout::kBytesPerSample;

namespace {
constexpr std::size_t kChunkSamples = WavLayout::kStreamBufferBytes / kBytesPerSample;

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

// Size of the file at path; -1 when there is none.
long long sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}
} // namespace

std::unique_ptr<LiveSave> LiveSave::start(const SaveRequest& request) {
  const SaveOptions& layout = request.options;
  if (layout.format != AudioFormat::Wav && layout.format != AudioFormat::Mp3)
    return nullptr;
  // A mix needs both sides; with one not recorded, the save at the end keeps the other as it is.
  if (layout.mix2OneFile && !(layout.recordMe && layout.recordPartner))
    return nullptr;
  if (!layout.mix2OneFile && !layout.recordMe && !layout.recordPartner)
    return nullptr;
  std::unique_ptr<LiveSave> save(new LiveSave(request));
  std::string reason;
  if (!save->createOutputs(folderOf(request.infilename), &reason)) {
    logLine("Live save not started: " + request.stamp + ": " + reason);
    return nullptr;
  }
  try {
    save->m_thread = std::thread([raw = save.get()] { raw->run(); });
  } catch (const std::system_error&) {
    logLine("Live save not started: " + request.stamp + ": no thread");
    return nullptr;
  }
  return save;
}

LiveSave::LiveSave(const SaveRequest& request)
    : m_stamp(request.stamp), m_layout(request.options), m_first(WavLayout::kStreamBufferBytes),
      m_second(WavLayout::kStreamBufferBytes), m_made(2 * WavLayout::kStreamBufferBytes) {
  m_local.path = request.infilename;
  m_far.path = request.outfilename;
  m_layout.recordFolder = withSlash(m_layout.recordFolder);
}

LiveSave::~LiveSave() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

bool LiveSave::createOutputs(const std::string& tempFolder, std::string* reason) {
  const bool mp3 = m_layout.format == AudioFormat::Mp3;
  auto add = [&](std::vector<Input*> inputs, bool interleave, const std::string& wavTarget) {
    Output output;
    output.inputs = std::move(inputs);
    output.interleave = interleave;
    output.channels = interleave ? 2 : 1;
    output.file =
        std::make_unique<OutputFile>(mp3 ? RecordingFiles::asMp3(wavTarget) : wavTarget, tempFolder);
    if (!output.file->isOpen()) {
      *reason = systemError("cannot create an output in " + tempFolder);
      return false;
    }
    if (mp3) {
      output.encoder = std::make_unique<Mp3Encoder>(output.channels);
      if (!output.encoder->isOpen()) {
        *reason = "the MP3 encoder cannot be set up";
        return false;
      }
    } else {
      std::uint8_t header[WavLayout::kHeaderSize];
      WavMixer::putHeader(header, output.channels, 0);
      if (!output.file->file().writeAll(header, sizeof header)) {
        *reason = systemError("cannot write the output");
        return false;
      }
    }
    m_outputs.push_back(std::move(output));
    return true;
  };
  if (m_layout.mix2OneFile)
    return add({&m_local, &m_far}, m_layout.save2Channel,
               RecordingFiles::mixed(m_layout.recordFolder, m_stamp));
  if (m_layout.recordMe && !add({&m_local}, false, m_layout.recordFolder + fileNameOf(m_local.path)))
    return false;
  return !m_layout.recordPartner || add({&m_far}, false, m_layout.recordFolder + fileNameOf(m_far.path));
}

std::string LiveSave::failure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

void LiveSave::giveUp(const std::string& reason) {
  // Outputs go at once: a full disk gets its space back while the call goes on.
  m_outputs.clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = reason;
  }
  logLine("Live save stopped, the recording is saved from its captures at the end: " + m_stamp + ": " +
          reason);
}

void LiveSave::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    lock.unlock();
    std::string reason;
    const bool ok = advance(false, &reason) && syncWritten(&reason);
    if (!ok)
      giveUp(reason);
    lock.lock();
    if (!ok)
      return;
    m_wake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds), [this] { return m_stop; });
  }
}

bool LiveSave::openInput(Input& input, bool atEnd, std::string* reason) {
  if (input.capture)
    return input.capture->follow(atEnd, reason);
  const long long size = sizeOf(input.path);
  // Opened once its header is there: before that there is nothing to read, and the header's format
  // decides how the rest is read. At the end a capture shorter than a header holds no samples.
  if (size < static_cast<long long>(WavLayout::kHeaderSize) && !(atEnd && size >= 0)) {
    if (atEnd)
      *reason = "no capture " + input.path;
    return !atEnd;
  }
  input.capture.emplace(input.path);
  if (!input.capture->isOpen()) {
    *reason = input.path + ": " + input.capture->problem();
    return false;
  }
  return !atEnd || size < static_cast<long long>(WavLayout::kHeaderSize) ||
         input.capture->follow(true, reason);
}

bool LiveSave::advance(bool atEnd, std::string* reason) {
  for (Input* input : {&m_local, &m_far}) {
    const bool used = std::any_of(m_outputs.begin(), m_outputs.end(), [input](const Output& output) {
      return std::find(output.inputs.begin(), output.inputs.end(), input) != output.inputs.end();
    });
    if (used && !openInput(*input, atEnd, reason))
      return false;
  }
  for (Output& output : m_outputs) {
    if (!feed(output, atEnd, reason))
      return false;
  }
  return true;
}

bool LiveSave::feed(Output& output, bool atEnd, std::string* reason) {
  for (const Input* input : output.inputs) {
    if (!input->capture)
      return true; // not there yet: nothing to mix it with
  }
  CaptureInput& first = *output.inputs[0]->capture;
  CaptureInput* second = output.inputs.size() > 1 ? &*output.inputs[1]->capture : nullptr;
  for (;;) {
    // While the call runs, only samples both sides have; at the end the longer side decides, the
    // other adding silence, as the save from the captures mixes them.
    std::uint64_t ready = first.samplesLeft();
    if (second)
      ready = atEnd ? std::max(ready, second->samplesLeft()) : std::min(ready, second->samplesLeft());
    if (ready == 0)
      return true;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(ready, kChunkSamples));
    const ssize_t gotFirst = first.read(m_first.data(), want);
    const ssize_t gotSecond = second ? second->read(m_second.data(), want) : 0;
    if (gotFirst < 0 || gotSecond < 0) {
      *reason = systemError("cannot read a capture");
      return false;
    }
    const std::size_t samples =
        std::max(static_cast<std::size_t>(gotFirst), static_cast<std::size_t>(gotSecond));
    if (samples == 0) {
      *reason = "a capture ended before the samples it had";
      return false;
    }
    if (!second) {
      if (!write(output, m_first.data(), samples, reason))
        return false;
      continue;
    }
    std::fill(m_first.begin() + gotFirst * static_cast<std::ptrdiff_t>(kBytesPerSample),
              m_first.begin() + static_cast<std::ptrdiff_t>(samples * kBytesPerSample), 0);
    std::fill(m_second.begin() + gotSecond * static_cast<std::ptrdiff_t>(kBytesPerSample),
              m_second.begin() + static_cast<std::ptrdiff_t>(samples * kBytesPerSample), 0);
    if (output.interleave)
      SampleMath::interleave(m_first.data(), m_second.data(), m_made.data(), samples);
    else
      SampleMath::mixSaturating(m_first.data(), m_second.data(), m_made.data(), samples);
    if (!write(output, m_made.data(), samples, reason))
      return false;
  }
}

bool LiveSave::write(Output& output, const std::uint8_t* samples, std::size_t units, std::string* reason) {
  FileHandle& file = output.file->file();
  const bool ok = output.encoder ? output.encoder->encode(samples, units, file)
                                 : file.writeAll(samples, units * kBytesPerSample * output.channels);
  if (!ok) {
    *reason = systemError("cannot write the output");
    return false;
  }
  output.dataBytes += units * kBytesPerSample * output.channels;
  return true;
}

bool LiveSave::syncWritten(std::string* reason) {
  for (Output& output : m_outputs) {
    FileHandle& file = output.file->file();
    const long long size = file.size();
    if (size < 0 || size - output.syncedBytes < kSyncBytes)
      continue;
    if (!file.sync()) {
      *reason = systemError("cannot flush the output");
      return false;
    }
    output.syncedBytes = size;
  }
  return true;
}

// Waits until the captures stop growing: the client closes them as the stop reaches it.
bool LiveSave::settle() const {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::milliseconds(kSettleLimitMilliseconds);
  auto sizes = [this] { return std::make_pair(sizeOf(m_local.path), sizeOf(m_far.path)); };
  for (auto before = sizes(); Clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMilliseconds));
    const auto now = sizes();
    if (now == before)
      return true;
    before = now;
  }
  return false;
}

std::optional<std::vector<LiveSave::Result>> LiveSave::finish(const TrailerBytes& trailer) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable())
    m_thread.join();
  if (!failure().empty())
    return std::nullopt;
  settle();
  std::string reason;
  if (!advance(true, &reason)) {
    giveUp(reason);
    return std::nullopt;
  }
  // Every output is complete before any takes its name, so a failure here places nothing.
  for (Output& output : m_outputs) {
    FileHandle& file = output.file->file();
    bool ok = !output.encoder || output.encoder->finish(file, 0, trailer.size());
    ok = ok && file.writeAll(trailer.data(), trailer.size());
    if (ok && !output.encoder) {
      std::uint8_t header[WavLayout::kHeaderSize];
      WavMixer::putHeader(header, output.channels, output.dataBytes);
      ok = file.pwriteAll(header, sizeof header, 0);
    }
    if (!ok) {
      giveUp(systemError("cannot finish the output"));
      return std::nullopt;
    }
  }
  std::vector<Result> results;
  for (Output& output : m_outputs) {
    Result result;
    for (const Input* input : output.inputs)
      result.captures.push_back(input->path);
    if (!output.file->place(&result.placed))
      logLine("Live save could not place its output: " + m_stamp + ": " + std::strerror(errno));
    results.push_back(std::move(result));
  }
  m_outputs.clear();
  return results;
}
