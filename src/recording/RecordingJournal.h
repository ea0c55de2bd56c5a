#pragma once

#include "recording/RecordingFiles.h"
#include "recording/SaveRequest.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// One small file per running or unsaved recording, beside its captures in the temporary folder:
// what the trailer needs and the captures don't hold, plus the layout and format the save was meant
// to use. A recorder that dies during a call or a save leaves it behind, and the next start saves
// the captures with it. Every write replaces the whole file atomically (temporary name, flush to
// disk, rename), so a reader sees the old entry or the new one, never a mix.
//
// Lifetime of an entry: create at the start of a recording (before the capture commands go out),
// update while it runs, write once more when it stops (the final duration and partner), remove when
// its save has finished every file (finishSave).
class RecordingJournal {
public:
  // The options that decide how a recording is saved.
  struct SaveLayout {
    bool mix2OneFile = true;
    bool save2Channel = false;
    std::int64_t audioFormat = 1; // as stored in the settings (ConfigObject::storedValue)
    bool operator==(const SaveLayout& other) const {
      return mix2OneFile == other.mix2OneFile && save2Channel == other.save2Channel &&
             audioFormat == other.audioFormat;
    }
  };

  struct Entry {
    std::uint64_t callid = 0;
    // Handles, duration, start time, stamp and the three paths, as the save will get them.
    SaveRequest request;
    SaveLayout layout;
    // The process that wrote the entry; 0 when unknown (journals of older versions). Recovery
    // leaves the captures of a live recorder alone.
    std::int64_t pid = 0;
    // A save follows the captures while the call runs; its unfinished output lies beside them under
    // a temporary name of the writing process. Absent from journals of older versions.
    bool liveSave = false;
  };

  static constexpr const char* kSuffix = RecordingFiles::kJournalSuffix;
  // Temporary names of a write in progress: the journal's name followed by this and a number.
  static constexpr const char* kTemporaryInfix = ".tmp";

  // folder: the temporary capture folder (with or without a final "/").
  explicit RecordingJournal(std::string folder);

  // The journal folder of a recording: the folder of its local-side capture.
  static RecordingJournal beside(const SaveRequest& request);
  static SaveLayout layoutOf(const SaveOptions& options);
  // The options of a layout read back, saving into recordFolder; both sides are on.
  static SaveOptions optionsOf(const SaveLayout& layout, const std::string& recordFolder);
  // The journal of a recording's stamp.
  std::string pathFor(const std::string& stamp) const;
  const std::string& folder() const { return m_folder; }

  // Creates or replaces the stamp's journal, naming this process as its writer. False (and a log line) when
  // it could not be written completely; the old journal, if any, is then unchanged.
  bool write(const Entry& entry);
  // Nothing when the journal is missing, unreadable or not a regular file.
  std::optional<Entry> read(const std::string& stamp) const;

  // Rewrites one field of an existing journal; false when there is none or the write failed.
  bool updatePartner(const std::string& stamp, const std::string& partnerHandle);
  bool updateDuration(const std::string& stamp, std::int64_t seconds);

  // Removes the journal; true when it is gone afterwards.
  bool remove(const std::string& stamp);
  // The end of a save: the journal goes once neither capture of the request is left. A capture the
  // save could not use stays, and so does its journal, for the next start. True when removed.
  bool finishSave(const SaveRequest& request);

  static std::string serialize(const Entry& entry);
  static std::optional<Entry> parse(const std::string& text);

private:
  bool update(const std::string& stamp, const std::function<void(Entry&)>& change);
  bool writeLocked(const Entry& entry);

  std::string m_folder; // ends with "/"
  mutable std::mutex m_mutex;
};
