#include "recording/CallRecording.h"

#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "recording/LiveSave.h"
#include "recording/RecordSaver.h"
#include "recording/RecordingFiles.h"
#include "util/Log.h"
#include "util/PrivateFolder.h"

#include <cstdlib>
#include <cstring>

std::unique_ptr<CallRecording> CallRecording::start(const Environment& environment, const Start& start) {
  ConfigObject& config = environment.config ? *environment.config : ConfigObject::shareObj();
  EventCenter& center = environment.center ? *environment.center : EventCenter::defaultCenter();
  CallManager& registry = environment.registry ? *environment.registry : CallManager::SingleCallManager();

  SaveRequest request;
  request.options = SaveOptions::fromSettings(config);
  const std::string tempFolder = config.getRecordTempPath();
  const std::string& recordFolder = request.options.recordFolder;
  auto isTaken = [&](const std::string& candidate) {
    return RecordingFiles::isTaken(tempFolder, recordFolder, candidate);
  };
  request.stamp = registry.reserveRecordStamp(RecordingFiles::formatStamp(start.startdate), isTaken);
  request.skypeid = start.ownHandle;
  request.partnerid = start.partnerHandle;
  request.startdate = start.startdate;
  request.infilename = RecordingFiles::localCapture(tempFolder, request.stamp);
  request.outfilename = RecordingFiles::farCapture(tempFolder, request.stamp);
  request.outputfilename = RecordingFiles::mixed(recordFolder, request.stamp);

  // The folder may have been removed since the last call; whoever writes the captures cannot create it.
  std::string error;
  if (!PrivateFolder::create(tempFolder, &error)) {
    logLine("Recording failed: call " + std::to_string(start.callid) + ": cannot create the folder " +
            tempFolder + " (" + error + ")");
    center.post(EventName::RecordFailed,
                EventPayload{{EventKey::CallId, static_cast<std::int64_t>(start.callid)},
                             {EventKey::FileName, tempFolder},
                             {EventKey::Reason, error}});
    return nullptr;
  }
  std::unique_ptr<CallRecording> recording(new CallRecording(environment, std::move(request), start.callid));
  if (!recording->m_journal) {
    recording->m_ownJournal = std::make_unique<RecordingJournal>(tempFolder);
    recording->m_journal = recording->m_ownJournal.get();
  }
  const char* live = std::getenv(kLiveSaveVariable);
  if (!live || std::strcmp(live, "0") != 0) {
    recording->m_liveSave = LiveSave::start(recording->m_request);
    recording->m_followedLive = recording->m_liveSave != nullptr;
  }
  // Written before the captures exist, so no capture is ever without its journal.
  std::lock_guard<std::mutex> lock(recording->m_mutex);
  recording->writeJournal();
  return recording;
}

CallRecording::CallRecording(const Environment& environment, SaveRequest request, std::uint64_t callid)
    : m_env(environment), m_callid(callid), m_journal(environment.journal), m_request(std::move(request)) {}

CallRecording::~CallRecording() = default;

SaveRequest CallRecording::request() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_request;
}

void CallRecording::writeJournal() {
  RecordingJournal::Entry entry;
  entry.callid = m_callid;
  entry.request = m_request;
  entry.layout = RecordingJournal::layoutOf(m_request.options);
  entry.liveSave = m_followedLive;
  // A journal that cannot be written is logged; the call is still recorded.
  m_journal->write(entry);
}

void CallRecording::setPartner(const std::string& handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped || m_request.partnerid == handle)
    return;
  m_request.partnerid = handle;
  m_journal->updatePartner(m_request.stamp, handle);
}

void CallRecording::setDuration(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped || m_request.duration == seconds)
    return;
  m_request.duration = seconds;
  m_journal->updateDuration(m_request.stamp, seconds);
}

void CallRecording::stop(std::int64_t duration, const std::string& partnerHandle,
                         std::function<void()> finished) {
  SaveRequest request;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
      return;
    m_stopped = true;
    m_request.duration = duration;
    m_request.partnerid = partnerHandle;
    writeJournal();
    request = m_request;
    request.liveSave = std::move(m_liveSave);
  }
  if (m_env.save)
    m_env.save(std::move(request), std::move(finished));
  else
    RecordSaver::startSave(std::move(request), std::move(finished));
}
