#pragma once

// The application events and their payload keys. The texts are part of the contract between the
// subsystems (irregular capitalisation included) and are written only here.
namespace EventName {
inline constexpr const char* AttachSkypeStatus = "notify_AttachSkypeStatus";
inline constexpr const char* SkypeVersion = "notify_SKYPEVERSION";
inline constexpr const char* SkypeHandle = "notify_SKYPEHANDLE";
inline constexpr const char* UserStatus = "notify_USERSTATUS";
inline constexpr const char* UserFullName = "notify_USERFULLNAME";
inline constexpr const char* UserMoodText = "notify_USERMOODTEXT";
inline constexpr const char* CallDuration = "notify_CALLDURATION";
inline constexpr const char* CallStatusChanged = "notify_CALLSTATUSCHANGED";
inline constexpr const char* StartRecord = "notify_STARTRECORD";
inline constexpr const char* StopRecord = "notify_STOPRECORD";
inline constexpr const char* RecordFailed = "notify_RECORDFAILED"; // a recording could not start
inline constexpr const char* SaveRecordResult = "notify_SAVERECORDRESULT";
inline constexpr const char* LoadRecordCompleted = "notify_doLoadRecordCompleted";
inline constexpr const char* DeleteRecord = "notify_doDeleteRecord";
inline constexpr const char* EditRecordRemark = "notify_doEditRecordRemark";
inline constexpr const char* RecordColorChanged = "notify_recordColorChanged";
inline constexpr const char* RecordPathChanged = "notify_recordPathChanged"; // the recordings folder
inline constexpr const char* UpgradeResult = "notify_upgradeResult";
// The link to the sound server, through which calls of other applications are followed.
inline constexpr const char* SoundServerState = "notify_SoundServerState";
} // namespace EventName

namespace EventKey {
inline constexpr const char* AttachStatus = "attachstatus"; // AttachSkypeStatus: 0, 1 or 2
inline constexpr const char* Status = "status";             // UserStatus, CallStatusChanged, UpgradeResult
inline constexpr const char* CallId = "callid"; // CallDuration, RecordFailed, StartRecord, StopRecord
inline constexpr const char* CallDurationSeconds = "callduration"; // CallDuration
inline constexpr const char* Result = "result";                    // SaveRecordResult: boolean
inline constexpr const char* FileName = "filename";                // SaveRecordResult: finished file;
                                                                   // RecordFailed: the captures' folder
inline constexpr const char* InFileName = "infilename";   // SaveRecordResult, StartRecord: local-side capture
inline constexpr const char* OutFileName = "outfilename"; // SaveRecordResult, StartRecord: far-side capture
inline constexpr const char* Count = "count";             // LoadRecordCompleted (full load only)
inline constexpr const char* Index = "index";             // DeleteRecord, EditRecordRemark
inline constexpr const char* Url = "url";                 // UpgradeResult
inline constexpr const char* Reason = "reason";           // RecordFailed: why, as the system says
inline constexpr const char* Partner = "partner"; // StartRecord: the partner's handle (an application's
                                                  // call: its name)
inline constexpr const char* Application = "application"; // StartRecord of an application's call: its name
inline constexpr const char* SoundServer = "soundserver"; // SoundServerState: one of SoundServerStateValue
} // namespace EventKey

// The texts of EventKey::SoundServer.
namespace SoundServerStateValue {
inline constexpr const char* Watching = "watching";       // connected, watching applications for calls
inline constexpr const char* Unavailable = "unavailable"; // no sound server (not running, or lost)
inline constexpr const char* Off = "off";                 // applications are not watched (the setting)
} // namespace SoundServerStateValue
