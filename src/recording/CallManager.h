#pragma once

#include "recording/SkypeCallObject.h"
#include "skype/CallReports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The calls the client has reported that are not done yet, in the order they were added: a call
// that has ended is dropped once nothing of it is being recorded or saved, so the list, and with it
// the work of every notification, stays as small as the calls going on.
// The list is reached from the main thread and from save threads, so one lock guards every access;
// it is never held while a call object runs its own code or posts an event.
// It takes the link's call reports: a status report registers a call it does not know yet.
class CallManager : public CallReports {
public:
  CallManager() = default;
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  static CallManager& SingleCallManager();

  // What the calls this registry creates from reports work with; the reporting link and this
  // registry are filled in. Empty members stand for the process's own (SkypeCallObject).
  void setCallEnvironment(SkypeCallObject::Environment environment);

  // CallReports
  void callStatusReported(ClientCommands& link, std::uint64_t callid, const std::string& statusWord) override;
  void callDurationReported(std::uint64_t callid, std::int64_t seconds) override;
  void callPartnerReported(std::uint64_t callid, const std::string& handle) override;

  void addCallObject(std::shared_ptr<SkypeCallObject> call);
  std::shared_ptr<SkypeCallObject> getCallObject(std::uint64_t callid) const;
  void removeCallObject(std::uint64_t callid);
  // Drops the calls of this id that are done (SkypeCallObject::isDone).
  void removeEndedCall(std::uint64_t callid);
  // The first call that is in progress or on hold.
  std::shared_ptr<SkypeCallObject> getUnfinishedCall() const;
  // The record button: stops the other source's recording, or the first unfinished call's, or starts
  // it; with no such call, toggles the other source's. Answers the client call, or nothing.
  std::shared_ptr<SkypeCallObject> toggleRecordingOfUnfinishedCall();
  std::shared_ptr<SkypeCallObject> getRecordingObject() const;
  bool haveRecording() const;
  // Another call source (the calls of other applications). Only one recording runs at a time: while
  // its recording runs no client call starts one, haveRecording is true, and the record button
  // stops it; with no client call to record the button goes to it.
  struct OtherCallSource {
    std::function<bool()> isRecording;
    std::function<bool()> canRecord; // the button would start a recording of it
    std::function<void()> toggle;
    std::function<void()> stop; // the quit: save what runs and start nothing more
  };
  void setOtherCallSource(OtherCallSource source);
  bool otherRecording() const;
  // Whether the record button can do anything: stop a recording or start one of some call source.
  bool canToggleRecording() const;
  // The quit: stops the other source's recording so it is saved, and lets it start no other.
  void stopOtherRecording();
  // The other source's call has ended: in automatic mode, a client call that ran beside it without
  // a recording is recorded from now on.
  void recordWaitingCall();
  std::vector<std::shared_ptr<SkypeCallObject>> callList() const;

  // Takes the first of base, base + "-2", base + "-3", ... that no recording of this process has
  // used and for which isTaken is false, and remembers it as used.
  std::string reserveRecordStamp(const std::string& base,
                                 const std::function<bool(const std::string&)>& isTaken);

private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<SkypeCallObject>> m_callList;
  std::set<std::string> m_usedStamps;
  SkypeCallObject::Environment m_callEnvironment;
  OtherCallSource m_other;
};
