#pragma once

#include "audio/ExtendedFloat.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// One recording in memory, rebuilt from its file's trailer. Every field is read and written whole
// under the record's own lock, so a record filled on one thread can be read on another.
// partnerId and remark are absent (no text) when the trailer's bytes are not valid UTF-8.
class RecordInfo {
public:
  RecordInfo() = default;
  RecordInfo(const RecordInfo& other);
  RecordInfo& operator=(const RecordInfo& other);

  std::string fileName() const;
  void setFileName(const std::string& value);
  std::optional<std::string> partnerId() const;
  void setPartnerId(const std::optional<std::string>& value);
  std::optional<std::string> remark() const;
  void setRemark(const std::optional<std::string>& value);
  // The own handle of the call; empty when the trailer's bytes are not valid UTF-8.
  std::string skypeid() const;
  void setSkypeid(const std::string& value);
  std::int64_t callduration() const;
  void setCallduration(std::int64_t value);
  ExtendedFloat calldate() const;
  void setCalldate(const ExtendedFloat& value);
  std::uint64_t flag() const;
  void setFlag(std::uint64_t value);

  // Ordering of the library: true when a starts later than b (at 80-bit precision); records whose
  // dates are equal or don't compare are neither.
  static bool startsLater(const RecordInfo& a, const RecordInfo& b);

private:
  mutable std::mutex m_mutex;
  std::string m_fileName;
  std::optional<std::string> m_partnerId{std::string()};
  std::optional<std::string> m_remark{std::string()};
  std::string m_skypeid;
  std::int64_t m_callduration = 0;
  ExtendedFloat m_calldate;
  std::uint64_t m_flag = 0;
};
