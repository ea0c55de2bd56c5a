#pragma once

#include "audio/TrailerLayout.h"
#include "recording/LiveSave.h"
#include "recording/SaveRequest.h"

#include <string>
#include <vector>

class EventCenter;

// Turns the two captures of a stopped recording into finished recordings in the recordings folder
// and announces each with "notify_SAVERECORDRESULT". A capture is removed only after the file made
// from it is completely written and flushed to disk; whatever fails leaves the capture where it is
// and is announced with "result" false.
class SavePipeline {
public:
  explicit SavePipeline(EventCenter& events);

  // The save thread's work; returns when every file of the request is done.
  void thd_doSaveRecordFile(const SaveRequest& request);

  // Final paths of a request in a recordings folder.
  static std::string mixedPath(const SaveRequest& request, const std::string& folder);
  static std::string inFolder(const std::string& folder, const std::string& path);

private:
  struct Files {
    std::string local;  // L: microphone capture
    std::string far;    // F: far-side capture
    std::string mixed;  // M: mixed output in the recordings folder
    std::string folder; // the recordings folder, ending with "/"
  };

  // The files of a live save, announced as the save from the captures announces its own.
  void finishLive(const Files& files, const SaveOptions& options, const TrailerBytes& trailer,
                  const std::vector<LiveSave::Result>& results);
  void saveMixed(const Files& files, const SaveOptions& options, const TrailerBytes& trailer);
  void savePerSide(const Files& files, const SaveOptions& options, const TrailerBytes& trailer);
  // Copies a capture into the recordings folder as a WAV of its own with the trailer; removes the
  // capture once the copy is complete and on disk. Posts the outcome unless the capture does not exist and
  // silentIfMissing.
  void saveCopy(const Files& files, const std::string& capture, const TrailerBytes& trailer,
                bool silentIfMissing);
  void post(const Files& files, bool result, const std::string& fileName);

  static void removeFile(const std::string& path);

  EventCenter& m_events;
};
