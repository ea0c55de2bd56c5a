#include "audio/RecordInfo.h"

RecordInfo::RecordInfo(const RecordInfo& other) {
  *this = other;
}

RecordInfo& RecordInfo::operator=(const RecordInfo& other) {
  if (this == &other)
    return *this;
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_fileName = other.m_fileName;
  m_partnerId = other.m_partnerId;
  m_remark = other.m_remark;
  m_skypeid = other.m_skypeid;
  m_callduration = other.m_callduration;
  m_calldate = other.m_calldate;
  m_flag = other.m_flag;
  return *this;
}

std::string RecordInfo::fileName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fileName;
}

void RecordInfo::setFileName(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fileName = value;
}

std::optional<std::string> RecordInfo::partnerId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_partnerId;
}

void RecordInfo::setPartnerId(const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_partnerId = value;
}

std::optional<std::string> RecordInfo::remark() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_remark;
}

void RecordInfo::setRemark(const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_remark = value;
}

std::string RecordInfo::skypeid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_skypeid;
}

void RecordInfo::setSkypeid(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_skypeid = value;
}

std::int64_t RecordInfo::callduration() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callduration;
}

void RecordInfo::setCallduration(std::int64_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callduration = value;
}

ExtendedFloat RecordInfo::calldate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calldate;
}

void RecordInfo::setCalldate(const ExtendedFloat& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calldate = value;
}

std::uint64_t RecordInfo::flag() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_flag;
}

void RecordInfo::setFlag(std::uint64_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flag = value;
}

bool RecordInfo::startsLater(const RecordInfo& a, const RecordInfo& b) {
  return a.calldate() > b.calldate();
}
