#pragma once

#include "config/TextTable.h"
#include "library/LiveRecording.h"
#include "library/RecordTable.h"

#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

class RecordInfo;
class RecordLibrary;

// The recordings as rows of the list view: first the recordings in progress (newest first), then one
// row per record; while there is neither, the single empty-list row that holds the welcome view.
// Reads the library on the main thread only; the library announces each change through RecordTable,
// synchronously. A recording in progress keeps its row until one of its files is listed, and gives
// it up in the same step that lists the file, so the view never shows both or neither.
class RecordListModel : public QAbstractListModel, public RecordTable {
  Q_OBJECT
public:
  enum Role {
    IsWelcomeRole = Qt::UserRole + 1, // bool: the empty-list row
    FileNameRole,                     // QString: full path
    DateTextRole,                     // QString: long date and time of the start
    DurationTextRole,                 // QString: "HH:mm:ss"
    RemarkRole,                       // QString: the remark, empty when none
    FlagRole,                         // qulonglong: colour flag; writable
    MainTextRole,                     // QString: the remark when there is one, else the date
    PartnerRole,                      // QString: the partner's handle, empty when unknown
    OwnHandleRole,                    // QString: the own handle of the call
    SideRole,                         // int: RecordingFiles::Side of the file
    SideTextRole,                     // QString: "me" / "partner" for a file of one side, else empty
    DurationSecondsRole,              // qlonglong: the call's duration
    SearchTextRole,                   // QString: partner, own handle, remark and date, folded
    IsLiveRole,                       // bool: a recording in progress (no file yet)
    IsSavingRole,                     // bool: a recording in progress that has stopped and is being saved
  };

  explicit RecordListModel(RecordLibrary& library, QObject* parent = nullptr);

  // The model's own texts (side labels, the screen reader's texts); the flag names are the card's.
  static const std::vector<LocalizedText>& texts();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // FlagRole: writes a different flag into the recording's file; the same flag changes nothing.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Cards are dragged out as their files: a file URL each (text/uri-list).
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;

  // SearchTextRole of the record at a library position without a QVariant; computed once per record
  // and kept until it changes.
  const QString& searchText(int position) const;
  // Computes the search texts of up to count rows not yet computed, so that the first search finds
  // them ready; false once every row has its text.
  bool prepareSearchTexts(int count);

  // The list shows the empty-list row: no record and no recording in progress.
  bool isEmptyLibrary() const;

  // The library position of a row, or -1 for a recording in progress and the empty-list row.
  int recordPosition(int row) const;
  // The row of a library position.
  int rowOfRecord(std::size_t position) const;

  // Recordings in progress, started now by the list's clock. A start for a stamp already shown
  // changes nothing.
  void startLiveRecording(LiveRecording recording);
  // The recording of the call stopped (every one still recording when callId is empty): its card
  // says it is being saved until its file is listed.
  void stopLiveRecording(std::optional<std::uint64_t> callId);
  // A save of the stamp ended: a card still there goes (the save failed, or its file is not listed).
  void endLiveRecording(const std::string& stamp);
  std::size_t liveCount() const { return m_live.size(); }
  const LiveRecording* liveRecording(int row) const;
  // Monotonic milliseconds; the running durations are read from it.
  void setClock(std::function<std::int64_t()> nowMs);
  // Asked for the partner of a recorded call whose start did not know it yet.
  void setPartnerSource(std::function<std::string(std::uint64_t callId)> partnerOf);
  // Ticks once a second while a recording runs: redraws the running durations.
  QTimer* liveTimer() const { return m_liveTimer; }
  void updateLiveRows();

  void beginInsertRecord(std::size_t position) override;
  void endInsertRecord(std::size_t position) override;
  void beginRemoveRecord(std::size_t position) override;
  void endRemoveRecord(std::size_t position) override;
  void beginResetRecords() override;
  void endResetRecords() override;
  void recordChanged(std::size_t position) override;
  void recordWriteFailed(std::size_t position) override;
  void reloadData() override;

signals:
  // A remark or flag could not be written into the file at path; its row is unchanged.
  void writeFailed(const QString& path);
  // After every full reload (the empty-list row may have come or gone).
  void reloaded();

private:
  QVariant liveData(const LiveRecording& live, int role) const;
  std::int64_t liveSeconds(const LiveRecording& live) const;
  void removeLiveRow(std::size_t live);
  // Drops the cards in progress whose file the library now lists (inside a reset: no row signals).
  void dropListedLiveRecordings();
  void updateLiveTimer();
  QString accessibleName(const RecordInfo& record) const;
  QString accessibleDescription(const RecordInfo& record) const;

  RecordLibrary& m_library;
  TextTable m_lang;
  // SearchTextRole by row, filled as rows are searched; kept in step with the list's changes.
  mutable std::vector<std::optional<QString>> m_searchTexts;
  std::size_t m_preparedUpTo = 0; // rows below it were computed once (a change may have cleared one)
  // A change between no record and one record swaps the empty-list row for a card (or back): the
  // row count stays 1, so it is announced as a reset.
  bool m_changeIsReset = false;
  std::vector<LiveRecording> m_live; // rows 0 .. m_live.size() - 1, newest first
  std::function<std::int64_t()> m_nowMs;
  std::function<std::string(std::uint64_t)> m_partnerOf;
  QTimer* m_liveTimer = nullptr;
};
