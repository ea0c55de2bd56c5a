#include "audio/AudioFileObject.h"

AudioFileObject::AudioFileObject(const AudioFileObject& other) {
  *this = other;
}

AudioFileObject& AudioFileObject::operator=(const AudioFileObject& other) {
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

std::string AudioFileObject::fileName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fileName;
}

void AudioFileObject::setFileName(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fileName = value;
}

std::optional<std::string> AudioFileObject::partnerId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_partnerId;
}

void AudioFileObject::setPartnerId(const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_partnerId = value;
}

std::optional<std::string> AudioFileObject::remark() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_remark;
}

void AudioFileObject::setRemark(const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_remark = value;
}

std::string AudioFileObject::skypeid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_skypeid;
}

void AudioFileObject::setSkypeid(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_skypeid = value;
}

std::int64_t AudioFileObject::callduration() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callduration;
}

void AudioFileObject::setCallduration(std::int64_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callduration = value;
}

ExtendedFloat AudioFileObject::calldate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calldate;
}

void AudioFileObject::setCalldate(const ExtendedFloat& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calldate = value;
}

std::uint64_t AudioFileObject::flag() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_flag;
}

void AudioFileObject::setFlag(std::uint64_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flag = value;
}

bool AudioFileObject::startsLater(const AudioFileObject& a, const AudioFileObject& b) {
  return a.calldate() > b.calldate();
}
