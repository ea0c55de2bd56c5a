#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The recording stamp and every file named after it. A stamp is the local start time
// "MM_dd_yyyy HH_mm_ss", with "-N" (N from 2) for a further recording started in the same second; the
// captures and the journal of a stamp lie in the temporary folder, its recordings in the recordings
// folder. Stored files carry these names, so they never change. Folder arguments end with '/'.
class RecordingFiles {
public:
  static constexpr std::size_t kStampLength = 19; // "MM_dd_yyyy HH_mm_ss"
  // The first "-N" a stamp gets when its plain form is taken.
  static constexpr int kFirstRepeat = 2;
  // The last "-N" tried: a folder that cannot be looked at counts every name as taken, and the
  // search must still end.
  static constexpr int kLastRepeat = 10000;
  // A year of five digits would make a longer stamp that nothing reads back.
  static constexpr int kLastStampYear = 9999;

  static constexpr const char* kLocalCaptureSuffix = "_me.wav";
  static constexpr const char* kFarCaptureSuffix = "_part.wav";
  static constexpr const char* kJournalSuffix = ".journal";
  static constexpr const char* kMixedSuffix = ".wav";
  static constexpr const char* kMp3Extension = ".mp3";
  static constexpr const char* kOpusExtension = ".opus";
  static constexpr const char* kFlacExtension = ".flac";

  using TakenTest = std::function<bool(const std::string& stamp)>;

  static std::string formatStamp(double secondsSince1970);
  // Start time of a stamp, with or without "-N"; nothing for a name that is not a stamp.
  static std::optional<double> parseStamp(const std::string& stamp);
  // Whether a start time has a stamp that parses back: from 1970 to the end of kLastStampYear.
  static bool isStampableTime(double secondsSince1970);
  static std::string repeatedStamp(const std::string& base, int repeat);
  // The first of base, base-2, base-3, ... that isTaken refuses, trying no further than base-lastRepeat.
  static std::optional<std::string> firstFreeStamp(const std::string& base, const TakenTest& isTaken,
                                                   int lastRepeat = kLastRepeat);

  static std::string localCapture(const std::string& tempFolder, const std::string& stamp);
  static std::string farCapture(const std::string& tempFolder, const std::string& stamp);
  static std::string journal(const std::string& tempFolder, const std::string& stamp);
  static std::string mixed(const std::string& recordFolder, const std::string& stamp);
  // The captures and the journal.
  static std::vector<std::string> temporaryFiles(const std::string& tempFolder, const std::string& stamp);
  // Every name a save may give the stamp's recording: the mix, the sides kept apart, as WAV, MP3, Opus
  // or FLAC.
  static std::vector<std::string> recordings(const std::string& recordFolder, const std::string& stamp);
  // The same file with the MP3 extension in place of its own.
  static std::string asMp3(const std::string& path);
  // The same file with extension (".opus") in place of its own.
  static std::string withExtension(const std::string& path, const char* extension);

  // Which side of the call a recording file holds, by its name: "<stamp>_me" and "<stamp>_part" are
  // the sides a save kept apart; any other name holds both.
  enum class Side { Both, Local, Far };
  static Side sideOf(const std::string& path);

  static bool holdsRecording(const std::string& recordFolder, const std::string& stamp);
  // Any file of the stamp in either folder; an empty temporary folder is not looked at.
  static bool isTaken(const std::string& tempFolder, const std::string& recordFolder,
                      const std::string& stamp);
  // Anything at the path, a link or a FIFO as much as a file; a path that cannot be looked at counts.
  static bool occupied(const std::string& path);
};
