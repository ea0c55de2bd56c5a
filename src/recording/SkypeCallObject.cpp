#include "recording/SkypeCallObject.h"

#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "recording/RecordSaver.h"
#include "recording/RecordingFiles.h"
#include "skype/SkypeObject.h"
#include "util/Log.h"
#include "util/PrivateFolder.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

namespace {

const std::map<std::string, std::int32_t>& callStatusWords() {
  static const std::map<std::string, std::int32_t> words = {
      {"UNKNOWN", SkypeCallObject::kStatusUnknown},
      {"UNPLACED", SkypeCallObject::kStatusUnplaced},
      {"ROUTING", SkypeCallObject::kStatusRouting},
      {"EARLYMEDIA", SkypeCallObject::kStatusEarlyMedia},
      {"FAILED", SkypeCallObject::kStatusFailed},
      {"RINGING", SkypeCallObject::kStatusRinging},
      {"INPROGRESS", SkypeCallObject::kStatusInProgress},
      {"ONHOLD", SkypeCallObject::kStatusOnHold},
      {"FINISHED", SkypeCallObject::kStatusFinished},
      {"MISSED", SkypeCallObject::kStatusMissed},
      {"REFUSED", SkypeCallObject::kStatusRefused},
      {"BUSY", SkypeCallObject::kStatusBusy},
      {"CANCELLED", SkypeCallObject::kStatusCancelled},
      {"LOCALHOLD", SkypeCallObject::kStatusLocalHold},
      {"REMOTEHOLD", SkypeCallObject::kStatusRemoteHold},
      {"TRANSFERRED", SkypeCallObject::kStatusTransferred},
      {"VM_SENT", SkypeCallObject::kStatusVoicemailSent},
      {"VM_CANCELLED", SkypeCallObject::kStatusVoicemailCancelled},
      {"VM_FAILED", SkypeCallObject::kStatusVoicemailFailed},
  };
  return words;
}

std::string captureCommand(std::uint64_t callid, const char* property, const std::string& path) {
  return "ALTER CALL " + std::to_string(callid) + property + "\"" + path + "\"";
}

// Two blanks before the far-side property: the client takes the command in this form.
constexpr const char* kFarSideProperty = "  SET_OUTPUT file=";
constexpr const char* kLocalSideProperty = " SET_CAPTURE_MIC file=";

} // namespace

std::optional<std::int32_t> SkypeCallObject::statusForWord(const std::string& word) {
  const auto& table = callStatusWords();
  if (auto it = table.find(word); it != table.end())
    return it->second;
  return std::nullopt;
}

bool SkypeCallObject::endsCall(std::int32_t status) {
  switch (status) {
  case kStatusFailed:
  case kStatusFinished:
  case kStatusMissed:
  case kStatusRefused:
  case kStatusBusy:
  case kStatusCancelled:
  case kStatusTransferred:
  case kStatusVoicemailSent:
  case kStatusVoicemailCancelled:
  case kStatusVoicemailFailed:
    return true;
  default:
    return false;
  }
}

SkypeCallObject::SkypeCallObject() : SkypeCallObject(Environment{}) {}

SkypeCallObject::SkypeCallObject(Environment environment) : m_env(std::move(environment)) {
  m_attachObserver = center().addObserver(
      EventName::AttachSkypeStatus, [this](const EventPayload& payload) { onAttachSkypeStatus(payload); });
}

SkypeCallObject::~SkypeCallObject() {
  m_attachObserver.reset();
}

ClientCommands& SkypeCallObject::link() const {
  return m_env.link ? *m_env.link : SkypeObject::SkypeManager();
}

EventCenter& SkypeCallObject::center() const {
  return m_env.center ? *m_env.center : EventCenter::defaultCenter();
}

ConfigObject& SkypeCallObject::config() const {
  return m_env.config ? *m_env.config : ConfigObject::shareObj();
}

CallManager& SkypeCallObject::registry() const {
  return m_env.registry ? *m_env.registry : CallManager::SingleCallManager();
}

double SkypeCallObject::now() const {
  if (m_env.now)
    return m_env.now();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SkypeCallObject::post(const char* name, const EventPayload& payload) {
  center().post(name, payload);
}

std::optional<double> SkypeCallObject::startdate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startdate;
}

std::optional<double> SkypeCallObject::enddate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_enddate;
}

std::string SkypeCallObject::partnerHandle() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_partnerHandle;
}

std::string SkypeCallObject::infilename() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_infilename;
}

std::string SkypeCallObject::outfilename() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outfilename;
}

std::string SkypeCallObject::outputfilename() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outputfilename;
}

std::string SkypeCallObject::stamp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stamp;
}

void SkypeCallObject::setStartdate(std::optional<double> value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startdate = value;
}

void SkypeCallObject::setEnddate(std::optional<double> value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enddate = value;
}

void SkypeCallObject::setPartnerHandle(const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_partnerHandle = value;
  }
  updateJournal(true);
}

void SkypeCallObject::setInfilename(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_infilename = value;
}

void SkypeCallObject::setOutfilename(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_outfilename = value;
}

void SkypeCallObject::setOutputfilename(const std::string& value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_outputfilename = value;
}

bool SkypeCallObject::isFinishedCall() const {
  switch (callStatus()) {
  case kStatusInProgress:
  case kStatusOnHold:
  case kStatusLocalHold:
  case kStatusRemoteHold:
    return false;
  default:
    return true;
  }
}

bool SkypeCallObject::isDone() const {
  return endsCall(callStatus()) && !isRecording() && !isSaving();
}

void SkypeCallObject::setCallStatus(std::int32_t value) {
  // An ending stops the recording, whose save may let the registry drop this call meanwhile.
  const auto keepAlive = weak_from_this().lock();
  if (value != m_callStatus.load()) {
    m_callStatus = value;
    auto stampStart = [this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_startdate)
        m_startdate = now();
    };
    auto stampEnd = [this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_enddate)
        m_enddate = now();
    };
    switch (value) {
    case kStatusUnplaced:
    case kStatusRouting:
    case kStatusEarlyMedia:
    case kStatusRinging:
      stampStart();
      break;
    case kStatusInProgress:
      stampStart();
      if (config().recordMode() == RecordMode::Automatic)
        startRecord();
      break;
    default:
      // However the call ends, what was recorded of it is saved.
      if (endsCall(value)) {
        stampEnd();
        stopRecord();
      }
      break;
    }
  }
  post(EventName::CallStatusChanged, EventPayload{{EventKey::Status, std::int64_t{value}}});
}

// A recording started in the middle of a call holds only what followed: its length is the call's
// time since the start of the recording, not the call's whole duration.
std::int64_t SkypeCallObject::recordedDuration() const {
  std::int64_t atStart = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    atStart = m_durationAtStart;
  }
  return std::max<std::int64_t>(0, callDuration() - atStart);
}

void SkypeCallObject::setCallDuration(std::int64_t value) {
  if (value != m_callDuration.exchange(value))
    updateJournal(false);
}

void SkypeCallObject::onAttachSkypeStatus(const EventPayload& payload) {
  const auto status = payload.integer(EventKey::AttachStatus);
  if (!status)
    return;
  if (*status == 0 || *status == 2) {
    if (isRecording())
      stopRecord();
  } else if (*status == 1) {
    const auto callStatus = m_callStatus.load();
    if (config().recordMode() == RecordMode::Automatic &&
        (callStatus == kStatusInProgress || callStatus == kStatusOnHold))
      startRecord();
  }
}

void SkypeCallObject::checkRecordingThread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto current = std::this_thread::get_id();
  if (!m_recordingThread)
    m_recordingThread = current;
  // Start and stop of one call run on the main thread only, so they can never interleave.
  assert(*m_recordingThread == current && "start and stop of a call on different threads");
}

std::string SkypeCallObject::chooseStamp(double start) {
  ConfigObject& settings = config();
  const std::string tempFolder = settings.getRecordTempPath();
  const std::string recordFolder = settings.getRecordPath();
  auto isTaken = [&](const std::string& candidate) {
    return RecordingFiles::isTaken(tempFolder, recordFolder, candidate);
  };
  return registry().reserveRecordStamp(RecordingFiles::formatStamp(start), isTaken);
}

void SkypeCallObject::startRecord() {
  checkRecordingThread();
  if (config().isNeedClose() || isRecording())
    return;
  const std::uint64_t id = callid();
  link().cmd_getCallPartnerid(static_cast<std::int64_t>(id));
  link().cmd_getCallPartnerHandle(id);

  const double start = now();
  const std::string chosen = chooseStamp(start);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startdate = start;
    m_durationAtStart = callDuration();
    m_stamp = chosen;
  }
  const std::string localPath = genInFilename();
  const std::string farPath = genOutFilename();
  // The folder may have been removed since the last call; the client cannot create it.
  const std::string tempFolder = config().getRecordTempPath();
  if (!createTempFolder(tempFolder))
    return;
  // Written before the client creates the captures, so no capture ever exists without its journal.
  startJournal(tempFolder);

  if (config().recordMe())
    link().sendSkypeCommand(captureCommand(id, kLocalSideProperty, localPath));
  if (config().recordPartner())
    link().sendSkypeCommand(captureCommand(id, kFarSideProperty, farPath));
  post(EventName::StartRecord);
  m_isRecording = true;
}

bool SkypeCallObject::createTempFolder(const std::string& tempFolder) {
  std::string error;
  if (PrivateFolder::create(tempFolder, &error))
    return true;
  const std::uint64_t id = callid();
  logLine("Recording failed: call " + std::to_string(id) + ": cannot create the folder " + tempFolder + " (" +
          error + ")");
  post(EventName::RecordFailed, EventPayload{{EventKey::CallId, static_cast<std::int64_t>(id)},
                                             {EventKey::FileName, tempFolder},
                                             {EventKey::Reason, error}});
  return false;
}

void SkypeCallObject::stopRecord() {
  checkRecordingThread();
  if (!isRecording())
    return;
  // The save's completion may let the registry drop this call while it is still stopping.
  const auto keepAlive = weak_from_this().lock();
  const double end = now();
  setEnddate(end);
  const std::uint64_t id = callid();
  link().sendSkypeCommand(captureCommand(id, kFarSideProperty, ""));
  link().sendSkypeCommand(captureCommand(id, kLocalSideProperty, ""));
  post(EventName::StopRecord);
  m_isRecording = false;

  SaveRequest request;
  request.duration = recordedDuration();
  request.skypeid = link().userHandle();
  request.outputfilename = genOutputFilename();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request.partnerid = m_partnerHandle;
    request.startdate = m_startdate.value_or(end);
    request.stamp = m_stamp;
    request.infilename = m_infilename;
    request.outfilename = m_outfilename;
  }
  finishJournal(request);
  ++*m_savesRunning;
  auto finished = [saves = m_savesRunning, calls = &registry(), id] {
    --*saves;
    calls->removeEndedCall(id);
  };
  if (m_env.save)
    m_env.save(std::move(request), std::move(finished));
  else
    RecordSaver::startSave(std::move(request), std::move(finished));
}

void SkypeCallObject::startJournal(const std::string& tempFolder) {
  RecordingJournal::Entry entry;
  entry.callid = callid();
  entry.layout = RecordingJournal::layoutOf(config());
  SaveRequest& request = entry.request;
  request.skypeid = link().userHandle();
  const std::string recordFolder = config().getRecordPath();
  std::lock_guard<std::mutex> journalLock(m_journalMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request.partnerid = m_partnerHandle;
    request.startdate = m_startdate.value_or(0.0);
    request.stamp = m_stamp;
    request.infilename = m_infilename;
    request.outfilename = m_outfilename;
  }
  request.duration = recordedDuration();
  request.outputfilename = RecordingFiles::mixed(recordFolder, request.stamp);
  if (m_env.journal) {
    m_journal = m_env.journal;
  } else {
    m_ownJournal = std::make_unique<RecordingJournal>(tempFolder);
    m_journal = m_ownJournal.get();
  }
  // A journal that cannot be written is logged; the call is still recorded.
  m_journal->write(entry);
  m_journalStamp = request.stamp;
}

void SkypeCallObject::updateJournal(bool partner) {
  std::lock_guard<std::mutex> journalLock(m_journalMutex);
  if (!m_journal || m_journalStamp.empty())
    return;
  // The current value, not the one this call brought: concurrent setters leave the latest behind.
  if (partner)
    m_journal->updatePartner(m_journalStamp, partnerHandle());
  else
    m_journal->updateDuration(m_journalStamp, recordedDuration());
}

void SkypeCallObject::finishJournal(const SaveRequest& request) {
  std::lock_guard<std::mutex> journalLock(m_journalMutex);
  if (!m_journal || m_journalStamp.empty())
    return;
  RecordingJournal::Entry entry;
  entry.callid = callid();
  entry.request = request;
  entry.layout = RecordingJournal::layoutOf(config());
  m_journal->write(entry);
  m_journalStamp.clear();
}

std::string SkypeCallObject::currentStamp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_stamp.empty())
    return m_stamp;
  return RecordingFiles::formatStamp(m_startdate ? *m_startdate : now());
}

std::string SkypeCallObject::genInFilename() {
  const std::string path = RecordingFiles::localCapture(config().getRecordTempPath(), currentStamp());
  setInfilename(path);
  return path;
}

std::string SkypeCallObject::genOutFilename() {
  const std::string path = RecordingFiles::farCapture(config().getRecordTempPath(), currentStamp());
  setOutfilename(path);
  return path;
}

std::string SkypeCallObject::genOutputFilename() {
  const std::string path = RecordingFiles::mixed(config().getRecordPath(), currentStamp());
  setOutputfilename(path);
  return path;
}
