#include "recording/SavePipeline.h"

#include "audio/CaptureInput.h"
#include "audio/FlacEncoder.h"
#include "audio/Mp3Encoder.h"
#include "audio/OggOpusEncoder.h"
#include "audio/RecordTrailer.h"
#include "audio/WavMixer.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/LiveSave.h"
#include "recording/RecordingFiles.h"
#include "util/Log.h"
#include "util/PrivateFolder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A compressed format: the encoder that turns a WAV of the save into it, and its files' extension.
struct Encoding {
  bool (*encode)(const std::string& wavPath, const std::string& path, const TrailerBytes& trailer,
                 int layoutKind, std::string* placedPath);
  const char* extension;
};

// Nothing for WAV, which the save writes itself.
std::optional<Encoding> encodingOf(AudioFormat format) {
  switch (format) {
  case AudioFormat::Mp3:
    return Encoding{Mp3Encoder::audio_PCMtoMP3, RecordingFiles::kMp3Extension};
  case AudioFormat::Opus:
    return Encoding{OggOpusEncoder::audio_PCMtoOpus, RecordingFiles::kOpusExtension};
  case AudioFormat::Flac:
    return Encoding{FlacEncoder::audio_PCMtoFLAC, RecordingFiles::kFlacExtension};
  case AudioFormat::Wav:
    break;
  }
  return std::nullopt;
}
} // namespace

SavePipeline::SavePipeline(EventCenter& events) : m_events(events) {}

std::string SavePipeline::inFolder(const std::string& folder, const std::string& path) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/')
    out += '/';
  return out + fileNameOf(path);
}

std::string SavePipeline::mixedPath(const SaveRequest& request, const std::string& folder) {
  if (!request.stamp.empty())
    return RecordingFiles::mixed(inFolder(folder, ""), request.stamp);
  return inFolder(folder, request.outputfilename);
}

void SavePipeline::thd_doSaveRecordFile(const SaveRequest& request) {
  const TrailerBytes trailer =
      RecordTrailer::build(request.skypeid, request.partnerid, request.duration, request.startdate);
  Files files;
  files.local = request.infilename;
  files.far = request.outfilename;
  files.folder = inFolder(request.options.recordFolder, "");
  // The folder may have been removed since it was chosen; a save must not fail for that.
  PrivateFolder::create(files.folder);
  files.mixed = mixedPath(request, files.folder);

  if (request.liveSave) {
    if (const auto results = request.liveSave->finish(trailer)) {
      finishLive(files, request.options, trailer, *results);
      return;
    }
  }
  if (request.options.mix2OneFile)
    saveMixed(files, request.options, trailer);
  else
    savePerSide(files, request.options, trailer);
}

void SavePipeline::finishLive(const Files& files, const SaveOptions& options, const TrailerBytes& trailer,
                              const std::vector<LiveSave::Result>& results) {
  // In the order of the save from the captures; what the live save could not place is made from them.
  for (const LiveSave::Result& result : results) {
    if (!result.placed.empty()) {
      for (const std::string& capture : result.captures)
        removeFile(capture);
      post(files, true, result.placed);
      continue;
    }
    if (options.mix2OneFile) {
      saveMixed(files, options, trailer);
      continue;
    }
    SaveOptions oneSide = options;
    oneSide.recordMe = result.captures.front() == files.local;
    oneSide.recordPartner = result.captures.front() == files.far;
    savePerSide(files, oneSide, trailer);
  }
}

void SavePipeline::saveMixed(const Files& files, const SaveOptions& options, const TrailerBytes& trailer) {
  const bool twoChannels = options.save2Channel;
  std::string mixed;
  // Outputs are flushed before they take their names: a placed file is on disk.
  const bool done = twoChannels
                        ? WavMixer::mix2Wav_2Channel(files.local, files.far, files.mixed, trailer, &mixed)
                        : WavMixer::mix2Wav(files.local, files.far, files.mixed, trailer, &mixed);
  if (done) {
    if (const auto encoding = encodingOf(options.format)) {
      std::string encoded;
      // A failed encode keeps the mix: it is complete and on disk.
      if (encoding->encode(mixed, RecordingFiles::withExtension(mixed, encoding->extension), trailer,
                           twoChannels ? 2 : 1, &encoded)) {
        removeFile(mixed);
        removeFile(files.local);
        removeFile(files.far);
        post(files, true, encoded);
        return;
      }
    }
    // The mix is complete and on disk, with its trailer: the captures are no longer needed.
    removeFile(files.local);
    removeFile(files.far);
    post(files, true, mixed);
    return;
  }

  // The mix failed (a side missing or refused, or the disk): keep each side that exists as a WAV of
  // its own.
  const bool anySide = exists(files.local) || exists(files.far);
  saveCopy(files, files.local, trailer, true);
  saveCopy(files, files.far, trailer, true);
  if (!anySide)
    post(files, false, files.mixed);
}

void SavePipeline::savePerSide(const Files& files, const SaveOptions& options, const TrailerBytes& trailer) {
  struct Side {
    const std::string* capture;
    bool enabled;
    std::string placed;
    bool encoded = false;
  };
  Side sides[] = {{&files.local, options.recordMe, {}}, {&files.far, options.recordPartner, {}}};
  if (const auto encoding = encodingOf(options.format)) {
    // The two sides are encoded at once, so a pair takes about the time of one.
    const auto encodeSide = [&trailer, &files, &encoding](Side& side) {
      if (side.enabled && exists(*side.capture))
        side.encoded = encoding->encode(
            *side.capture,
            RecordingFiles::withExtension(inFolder(files.folder, *side.capture), encoding->extension),
            trailer, 1, &side.placed);
    };
    std::thread farSide(encodeSide, std::ref(sides[1]));
    encodeSide(sides[0]);
    farSide.join();
  }
  // Outcomes in the fixed order, the local side first.
  for (Side& side : sides) {
    if (!side.enabled)
      continue;
    if (side.encoded) {
      removeFile(*side.capture);
      post(files, true, side.placed);
      continue;
    }
    saveCopy(files, *side.capture, trailer, false);
  }
}

void SavePipeline::saveCopy(const Files& files, const std::string& capture, const TrailerBytes& trailer,
                            bool silentIfMissing) {
  if (silentIfMissing && !exists(capture))
    return;
  const std::string target = inFolder(files.folder, capture);
  std::string placed;
  const bool copied = WavMixer::copyCaptureWav(capture, target, trailer, &placed);
  if (copied) {
    removeFile(capture);
  } else {
    const std::string problem = CaptureInput(capture).problem();
    logLine("Capture not saved, kept: " + capture + (problem.empty() ? "" : " (" + problem + ")"));
  }
  post(files, copied, copied ? placed : target);
}

void SavePipeline::post(const Files& files, bool result, const std::string& fileName) {
  EventPayload payload;
  payload.set(EventKey::Result, result);
  payload.set(EventKey::FileName, fileName);
  payload.set(EventKey::InFileName, files.local);
  payload.set(EventKey::OutFileName, files.far);
  m_events.post(EventName::SaveRecordResult, payload);
}

void SavePipeline::removeFile(const std::string& path) {
  ::unlink(path.c_str());
}
