#include "recording/SkypeCallObject.h"

#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "skype/SkypeObject.h"
#include "util/Log.h"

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
  std::shared_ptr<CallRecording> recording;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_partnerHandle = value;
    recording = m_recording;
  }
  if (recording)
    recording->setPartner(value);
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
  if (value == m_callDuration.exchange(value))
    return;
  std::shared_ptr<CallRecording> recording;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    recording = m_recording;
  }
  if (recording)
    recording->setDuration(recordedDuration());
}

void SkypeCallObject::onAttachSkypeStatus(const EventPayload& payload) {
  const auto status = payload.integer(EventKey::AttachStatus);
  if (!status)
    return;
  if (*status == 0 || *status == 2) {
    if (isRecording())
      stopRecord();
  } else if (*status == 1) {
    startRecordIfAutomatic();
  }
}

void SkypeCallObject::startRecordIfAutomatic() {
  const auto callStatus = m_callStatus.load();
  if (config().recordMode() == RecordMode::Automatic &&
      (callStatus == kStatusInProgress || callStatus == kStatusOnHold))
    startRecord();
}

void SkypeCallObject::checkRecordingThread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto current = std::this_thread::get_id();
  if (!m_recordingThread)
    m_recordingThread = current;
  // Start and stop of one call run on the main thread only, so they can never interleave.
  assert(*m_recordingThread == current && "start and stop of a call on different threads");
}

CallRecording::Environment SkypeCallObject::recordingEnvironment() const {
  CallRecording::Environment environment;
  environment.config = &config();
  environment.center = &center();
  environment.registry = &registry();
  environment.journal = m_env.journal;
  environment.save = m_env.save;
  return environment;
}

void SkypeCallObject::startRecord() {
  checkRecordingThread();
  if (config().isNeedClose() || isRecording() || registry().otherRecording())
    return;
  const std::uint64_t id = callid();
  link().cmd_getCallPartnerid(static_cast<std::int64_t>(id));
  link().cmd_getCallPartnerHandle(id);

  CallRecording::Start start;
  start.callid = id;
  start.ownHandle = link().userHandle();
  start.partnerHandle = partnerHandle();
  start.startdate = now();
  std::shared_ptr<CallRecording> recording = CallRecording::start(recordingEnvironment(), start);
  if (!recording)
    return;
  const SaveRequest request = recording->request();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startdate = start.startdate;
    m_durationAtStart = m_callDuration.load();
    m_stamp = request.stamp;
    m_infilename = request.infilename;
    m_outfilename = request.outfilename;
    m_outputfilename = request.outputfilename;
    m_recording = recording;
  }
  if (request.options.recordMe)
    link().sendSkypeCommand(captureCommand(id, kLocalSideProperty, request.infilename));
  if (request.options.recordPartner)
    link().sendSkypeCommand(captureCommand(id, kFarSideProperty, request.outfilename));
  // The partner is often not known yet: the client answers the question above later.
  post(EventName::StartRecord, EventPayload{{EventKey::CallId, static_cast<std::int64_t>(id)},
                                            {EventKey::Partner, start.partnerHandle},
                                            {EventKey::InFileName, request.infilename},
                                            {EventKey::OutFileName, request.outfilename}});
  m_isRecording = true;
}

void SkypeCallObject::stopRecord() {
  checkRecordingThread();
  if (!isRecording())
    return;
  // The save's completion may let the registry drop this call while it is still stopping.
  const auto keepAlive = weak_from_this().lock();
  setEnddate(now());
  const std::uint64_t id = callid();
  link().sendSkypeCommand(captureCommand(id, kFarSideProperty, ""));
  link().sendSkypeCommand(captureCommand(id, kLocalSideProperty, ""));
  post(EventName::StopRecord, EventPayload{{EventKey::CallId, static_cast<std::int64_t>(id)}});
  m_isRecording = false;

  std::shared_ptr<CallRecording> recording;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    recording = std::move(m_recording);
  }
  ++*m_savesRunning;
  auto finished = [saves = m_savesRunning, calls = &registry(), id] {
    --*saves;
    calls->removeEndedCall(id);
  };
  recording->stop(recordedDuration(), partnerHandle(), std::move(finished));
}
