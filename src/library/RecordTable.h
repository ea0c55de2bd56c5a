#pragma once

#include <cstddef>

// What the recordings list tells the table that shows it. Every call comes on the main thread,
// synchronously around the change it names (begin before the list changes, end after), so a table
// that reads the list between the two calls sees the old list and afterwards the new one.
class RecordTable {
public:
  virtual ~RecordTable() = default;

  virtual void beginInsertRecord(std::size_t position) = 0;
  virtual void endInsertRecord(std::size_t position) = 0;
  virtual void beginRemoveRecord(std::size_t position) = 0;
  virtual void endRemoveRecord(std::size_t position) = 0;
  // The whole list is replaced (the loaded library is handed over).
  virtual void beginResetRecords() = 0;
  virtual void endResetRecords() = 0;
  // A record's remark or flag changed in place.
  virtual void recordChanged(std::size_t position) = 0;
  // A remark or flag could not be written into the record's file; the record kept its old value.
  virtual void recordWriteFailed(std::size_t position) { static_cast<void>(position); }
  // Rebuild every row from the list: the answer to "notify_doLoadRecordCompleted".
  virtual void reloadData() = 0;
};
