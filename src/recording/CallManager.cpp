#include "recording/CallManager.h"

#include "recording/RecordingFiles.h"
#include "recording/SkypeCallObject.h"

#include <algorithm>
#include <climits>

CallManager& CallManager::SingleCallManager() {
  // Lives to the end of the process: save threads and the quit command may still ask it.
  static CallManager* instance = new CallManager();
  return *instance;
}

void CallManager::setCallEnvironment(SkypeCallObject::Environment environment) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callEnvironment = std::move(environment);
}

void CallManager::callStatusReported(ClientCommands& link, std::uint64_t callid,
                                     const std::string& statusWord) {
  auto call = getCallObject(callid);
  if (!call) {
    SkypeCallObject::Environment environment;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      environment = m_callEnvironment;
    }
    environment.link = &link;
    environment.registry = this;
    call = std::make_shared<SkypeCallObject>(std::move(environment));
    call->setCallid(callid);
    call->setCallStatus(SkypeCallObject::kStatusUnknown);
    addCallObject(call);
  }
  const auto status = SkypeCallObject::statusForWord(statusWord);
  // While one call is recorded, the status words of every other call are not applied, except the
  // end of a call, which starts nothing and lets the registry drop it.
  if (auto recording = getRecordingObject(); recording && recording->callid() != callid) {
    if (!status || !SkypeCallObject::endsCall(*status))
      return;
  }
  if (status)
    call->setCallStatus(*status);
  removeEndedCall(callid);
}

void CallManager::callDurationReported(std::uint64_t callid, std::int64_t seconds) {
  if (auto call = getCallObject(callid))
    call->setCallDuration(seconds);
}

void CallManager::callPartnerReported(std::uint64_t callid, const std::string& handle) {
  if (auto call = getCallObject(callid))
    call->setPartnerHandle(handle);
}

void CallManager::addCallObject(std::shared_ptr<SkypeCallObject> call) {
  if (!call)
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callList.push_back(std::move(call));
}

std::shared_ptr<SkypeCallObject> CallManager::getCallObject(std::uint64_t callid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& call : m_callList) {
    if (call->callid() == callid)
      return call;
  }
  return nullptr;
}

void CallManager::removeCallObject(std::uint64_t callid) {
  std::shared_ptr<SkypeCallObject> removed; // released after the lock, its destructor unsubscribes
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_callList.begin(), m_callList.end(),
                         [callid](const auto& call) { return call->callid() == callid; });
  if (it == m_callList.end())
    return;
  removed = *it;
  m_callList.erase(it);
}

void CallManager::removeEndedCall(std::uint64_t callid) {
  std::vector<std::shared_ptr<SkypeCallObject>> removed; // released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_callList.begin(); it != m_callList.end();) {
    if ((*it)->callid() == callid && (*it)->isDone()) {
      removed.push_back(std::move(*it));
      it = m_callList.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<SkypeCallObject> CallManager::getUnfinishedCall() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& call : m_callList) {
    if (!call->isFinishedCall())
      return call;
  }
  return nullptr;
}

std::shared_ptr<SkypeCallObject> CallManager::toggleRecordingOfUnfinishedCall() {
  std::function<void()> toggleOther;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    toggleOther = m_other.toggle;
  }
  if (otherRecording()) {
    toggleOther();
    return nullptr;
  }
  // The call runs its own code outside the list's lock.
  auto call = getUnfinishedCall();
  if (!call) {
    if (toggleOther)
      toggleOther();
    return nullptr;
  }
  if (call->isRecording())
    call->stopRecord();
  else
    call->startRecord();
  return call;
}

std::shared_ptr<SkypeCallObject> CallManager::getRecordingObject() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& call : m_callList) {
    if (call->isRecording())
      return call;
  }
  return nullptr;
}

bool CallManager::haveRecording() const {
  return getRecordingObject() != nullptr || otherRecording();
}

std::vector<std::shared_ptr<SkypeCallObject>> CallManager::callList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callList;
}

std::string CallManager::reserveRecordStamp(const std::string& base,
                                            const std::function<bool(const std::string&)>& isTaken) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto used = [this](const std::string& stamp) { return m_usedStamps.count(stamp) != 0; };
  auto usedOrTaken = [&](const std::string& stamp) { return used(stamp) || (isTaken && isTaken(stamp)); };
  // When the disk refuses every name, the stamp still differs from every other of this process.
  std::string stamp = RecordingFiles::firstFreeStamp(base, usedOrTaken)
                          .value_or(RecordingFiles::firstFreeStamp(base, used, INT_MAX).value_or(base));
  m_usedStamps.insert(stamp);
  return stamp;
}

void CallManager::setOtherCallSource(OtherCallSource source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_other = std::move(source);
}

bool CallManager::otherRecording() const {
  std::function<bool()> check;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    check = m_other.isRecording;
  }
  return check && check();
}

bool CallManager::canToggleRecording() const {
  std::function<bool()> canRecord;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    canRecord = m_other.canRecord;
  }
  return haveRecording() || getUnfinishedCall() != nullptr || (canRecord && canRecord());
}

void CallManager::recordWaitingCall() {
  for (const auto& call : callList()) {
    if (haveRecording())
      return;
    if (!call->isFinishedCall())
      call->startRecordIfAutomatic();
  }
}

void CallManager::stopOtherRecording() {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    stop = m_other.stop;
  }
  if (stop)
    stop();
}
