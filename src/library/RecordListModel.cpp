#include "library/RecordListModel.h"

#include "library/RecordCardDelegate.h"
#include "library/RecordDateText.h"
#include "library/RecordFlag.h"
#include "library/RecordFormat.h"
#include "library/RecordLibrary.h"
#include "library/SearchText.h"
#include "recording/RecordingFiles.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace {
const std::vector<LocalizedText> kModelTexts{
    {"side_me", "me", "我方"},
    {"side_partner", "partner", "对方"},
    // %1 is the call partner, %2 the call's date and time.
    {"accessible_card", "Call with %1, %2", "与 %1 的通话,%2"},
    // %1 is the duration, %2 the flag's colour.
    {"accessible_details", "Duration %1, flag %2.", "时长 %1,标记%2。"},
    {"accessible_remark", "Remark: %1.", "备注:%1。"},
    {"accessible_side_me", "Your side of the call only.", "仅我方的声音。"},
    {"accessible_side_partner", "The partner's side of the call only.", "仅对方的声音。"},
    // The card of a recording in progress.
    {"live_recording", "Recording", "正在录音"},
    {"live_saving", "Saving…", "正在保存…"},
    // %1 is the call partner (or the application).
    {"accessible_live", "Recording the call with %1", "正在录制与 %1 的通话"},
    {"accessible_live_unknown", "Recording a call", "正在录制通话"},
    // %1 is the duration so far.
    {"accessible_live_recording", "Recording in progress, %1 so far.", "正在录音,已录 %1。"},
    {"accessible_live_saving", "Recording stopped at %1, being saved.", "录音已停止,时长 %1,正在保存。"},
};

constexpr int kLiveTickMs = 1000;

QString qtext(const TextTable& table, const char* key) {
  return QString::fromStdString(table.text(key));
}

// The partner's handle, or the file's name when the trailer has none, so that a card never names
// nobody.
QString partnerOrFileName(const RecordInfo& record) {
  const std::string partner = record.partnerId().value_or(std::string());
  if (!partner.empty())
    return QString::fromStdString(partner);
  return QFileInfo(QString::fromStdString(record.fileName())).fileName();
}
} // namespace

RecordListModel::RecordListModel(RecordLibrary& library, QObject* parent)
    : QAbstractListModel(parent), m_library(library) {
  m_nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  m_liveTimer = new QTimer(this);
  m_liveTimer->setInterval(kLiveTickMs);
  connect(m_liveTimer, &QTimer::timeout, this, &RecordListModel::updateLiveRows);
  std::vector<LocalizedText> all = kModelTexts;
  const auto& cardTexts = RecordCardDelegate::texts();
  all.insert(all.end(), cardTexts.begin(), cardTexts.end());
  m_lang.applyTexts(all);
}

const std::vector<LocalizedText>& RecordListModel::texts() {
  return kModelTexts;
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid())
    return 0;
  return isEmptyLibrary() ? 1 : static_cast<int>(m_live.size() + m_library.count());
}

bool RecordListModel::isEmptyLibrary() const {
  return m_library.count() == 0 && m_live.empty();
}

int RecordListModel::recordPosition(int row) const {
  const int position = row - static_cast<int>(m_live.size());
  return row < 0 || position < 0 || isEmptyLibrary() ? -1 : position;
}

int RecordListModel::rowOfRecord(std::size_t position) const {
  return static_cast<int>(m_live.size() + position);
}

const LiveRecording* RecordListModel::liveRecording(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < m_live.size() ? &m_live[static_cast<std::size_t>(row)]
                                                                   : nullptr;
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0)
    return {};
  if (role == IsWelcomeRole)
    return isEmptyLibrary();
  if (const LiveRecording* live = liveRecording(index.row()))
    return liveData(*live, role);
  if (role == IsLiveRole || role == IsSavingRole)
    return false;
  const int position = recordPosition(index.row());
  const RecordPtr record = position < 0 ? nullptr : m_library.recordAt(static_cast<std::size_t>(position));
  if (!record)
    return {};
  switch (role) {
  case FileNameRole:
    return QString::fromStdString(record->fileName());
  case DateTextRole:
    return RecordDateText::formatLongDoubleDate(record->calldate());
  case DurationTextRole:
    return QString::fromStdString(RecordFormat::formatDurationTime(record->callduration()));
  case RemarkRole:
    return QString::fromStdString(record->remark().value_or(std::string()));
  case FlagRole:
    return QVariant::fromValue<qulonglong>(record->flag());
  case PartnerRole:
    return QString::fromStdString(record->partnerId().value_or(std::string()));
  case OwnHandleRole:
    return QString::fromStdString(record->skypeid());
  case SideRole:
    return static_cast<int>(RecordingFiles::sideOf(record->fileName()));
  case SideTextRole:
    switch (RecordingFiles::sideOf(record->fileName())) {
    case RecordingFiles::Side::Local:
      return qtext(m_lang, "side_me");
    case RecordingFiles::Side::Far:
      return qtext(m_lang, "side_partner");
    case RecordingFiles::Side::Both:
      break;
    }
    return QString();
  case DurationSecondsRole:
    return static_cast<qlonglong>(record->callduration());
  case SearchTextRole:
    return searchText(position);
  case Qt::AccessibleTextRole:
    return accessibleName(*record);
  case Qt::AccessibleDescriptionRole:
    return accessibleDescription(*record);
  case MainTextRole:
  case Qt::DisplayRole: {
    const std::string remark = record->remark().value_or(std::string());
    return remark.empty() ? RecordDateText::formatLongDoubleDate(record->calldate())
                          : QString::fromStdString(remark);
  }
  default:
    return {};
  }
}

QVariant RecordListModel::liveData(const LiveRecording& live, int role) const {
  const QString partner = QString::fromStdString(live.partner);
  const QString duration = QString::fromStdString(RecordFormat::formatDurationTime(liveSeconds(live)));
  switch (role) {
  case IsLiveRole:
    return true;
  case IsSavingRole:
    return live.stoppedAtMs.has_value();
  case DurationTextRole:
    return duration;
  case DurationSecondsRole:
    return static_cast<qlonglong>(liveSeconds(live));
  case PartnerRole:
    return partner;
  case FlagRole:
    return QVariant::fromValue<qulonglong>(0);
  case SideRole:
    return static_cast<int>(RecordingFiles::Side::Both);
  case FileNameRole:
  case DateTextRole:
  case RemarkRole:
  case OwnHandleRole:
  case SideTextRole:
  case SearchTextRole:
    return QString();
  case MainTextRole:
  case Qt::DisplayRole:
    return qtext(m_lang, live.stoppedAtMs ? "live_saving" : "live_recording");
  case Qt::AccessibleTextRole:
    return partner.isEmpty() ? qtext(m_lang, "accessible_live_unknown")
                             : qtext(m_lang, "accessible_live").arg(partner);
  case Qt::AccessibleDescriptionRole:
    return qtext(m_lang, live.stoppedAtMs ? "accessible_live_saving" : "accessible_live_recording")
        .arg(duration);
  default:
    return {};
  }
}

std::int64_t RecordListModel::liveSeconds(const LiveRecording& live) const {
  const std::int64_t end = live.stoppedAtMs.value_or(m_nowMs());
  return std::max<std::int64_t>(0, (end - live.startedAtMs) / 1000);
}

void RecordListModel::setClock(std::function<std::int64_t()> nowMs) {
  m_nowMs = std::move(nowMs);
}

void RecordListModel::setPartnerSource(std::function<std::string(std::uint64_t)> partnerOf) {
  m_partnerOf = std::move(partnerOf);
}

void RecordListModel::startLiveRecording(LiveRecording recording) {
  for (const LiveRecording& live : m_live) {
    if (live.stamp == recording.stamp)
      return;
  }
  // A recording whose file is already listed (its save finished first) needs no card.
  for (std::size_t i = 0; i < m_library.count(); ++i) {
    if (recording.ownsFile(m_library.recordAt(i)->fileName()))
      return;
  }
  recording.startedAtMs = m_nowMs();
  recording.stoppedAtMs.reset();
  if (isEmptyLibrary()) {
    beginResetModel();
    m_live.insert(m_live.begin(), std::move(recording));
    endResetModel();
    emit reloaded();
  } else {
    beginInsertRows(QModelIndex(), 0, 0);
    m_live.insert(m_live.begin(), std::move(recording));
    endInsertRows();
  }
  updateLiveTimer();
}

void RecordListModel::stopLiveRecording(std::optional<std::uint64_t> callId) {
  for (std::size_t i = 0; i < m_live.size(); ++i) {
    LiveRecording& live = m_live[i];
    if (live.stoppedAtMs || (callId && live.callId != *callId))
      continue;
    live.stoppedAtMs = m_nowMs();
    const QModelIndex changed = index(static_cast<int>(i));
    emit dataChanged(changed, changed);
  }
  updateLiveTimer();
}

void RecordListModel::endLiveRecording(const std::string& stamp) {
  for (std::size_t i = 0; i < m_live.size(); ++i) {
    if (m_live[i].stamp == stamp) {
      removeLiveRow(i);
      return;
    }
  }
}

void RecordListModel::removeLiveRow(std::size_t live) {
  const bool toWelcome = m_live.size() == 1 && m_library.count() == 0;
  if (toWelcome)
    beginResetModel();
  else
    beginRemoveRows(QModelIndex(), static_cast<int>(live), static_cast<int>(live));
  m_live.erase(m_live.begin() + static_cast<std::ptrdiff_t>(live));
  if (toWelcome) {
    endResetModel();
    emit reloaded();
  } else {
    endRemoveRows();
  }
  updateLiveTimer();
}

void RecordListModel::dropListedLiveRecordings() {
  for (std::size_t i = m_live.size(); i-- > 0;) {
    bool listed = false;
    for (std::size_t position = 0; position < m_library.count() && !listed; ++position)
      listed = m_live[i].ownsFile(m_library.recordAt(position)->fileName());
    if (listed)
      m_live.erase(m_live.begin() + static_cast<std::ptrdiff_t>(i));
  }
  updateLiveTimer();
}

void RecordListModel::updateLiveRows() {
  for (std::size_t i = 0; i < m_live.size(); ++i) {
    LiveRecording& live = m_live[i];
    if (live.stoppedAtMs)
      continue;
    if (live.partner.empty() && !live.application && m_partnerOf)
      live.partner = m_partnerOf(live.callId);
    // Only this row is drawn again; the roles named leave the sorted and filtered list as it is.
    const QModelIndex changed = index(static_cast<int>(i));
    emit dataChanged(changed, changed,
                     {DurationTextRole, DurationSecondsRole, PartnerRole, Qt::AccessibleTextRole,
                      Qt::AccessibleDescriptionRole});
  }
}

void RecordListModel::updateLiveTimer() {
  const bool running =
      std::any_of(m_live.begin(), m_live.end(), [](const LiveRecording& live) { return !live.stoppedAtMs; });
  if (running && !m_liveTimer->isActive())
    m_liveTimer->start();
  else if (!running)
    m_liveTimer->stop();
}

QString RecordListModel::accessibleName(const RecordInfo& record) const {
  return qtext(m_lang, "accessible_card")
      .arg(partnerOrFileName(record), RecordDateText::formatLongDoubleDate(record.calldate()));
}

QString RecordListModel::accessibleDescription(const RecordInfo& record) const {
  QString text = qtext(m_lang, "accessible_details")
                     .arg(QString::fromStdString(RecordFormat::formatDurationTime(record.callduration())),
                          QString::fromStdString(m_lang.text(RecordFlag::menuKey(record.flag()))));
  const std::string remark = record.remark().value_or(std::string());
  if (!remark.empty())
    text += QLatin1Char(' ') + qtext(m_lang, "accessible_remark").arg(QString::fromStdString(remark));
  switch (RecordingFiles::sideOf(record.fileName())) {
  case RecordingFiles::Side::Local:
    text += QLatin1Char(' ') + qtext(m_lang, "accessible_side_me");
    break;
  case RecordingFiles::Side::Far:
    text += QLatin1Char(' ') + qtext(m_lang, "accessible_side_partner");
    break;
  case RecordingFiles::Side::Both:
    break;
  }
  return text;
}

const QString& RecordListModel::searchText(int position) const {
  static const QString kNone;
  const RecordPtr record = position < 0 ? nullptr : m_library.recordAt(static_cast<std::size_t>(position));
  if (!record)
    return kNone;
  if (m_searchTexts.size() != m_library.count())
    m_searchTexts.assign(m_library.count(), std::nullopt);
  std::optional<QString>& cached = m_searchTexts[static_cast<std::size_t>(position)];
  if (!cached) {
    // One line per field, so that a query never matches across two of them.
    const QString joined = QString::fromStdString(record->partnerId().value_or(std::string())) +
                           QLatin1Char('\n') + QString::fromStdString(record->skypeid()) + QLatin1Char('\n') +
                           QString::fromStdString(record->remark().value_or(std::string())) +
                           QLatin1Char('\n') + RecordDateText::formatLongDoubleDate(record->calldate());
    cached = SearchText::fold(joined);
  }
  return *cached;
}

bool RecordListModel::prepareSearchTexts(int count) {
  if (m_searchTexts.size() != m_library.count()) {
    m_searchTexts.assign(m_library.count(), std::nullopt);
    m_preparedUpTo = 0;
  }
  for (int done = 0; done < count && m_preparedUpTo < m_searchTexts.size(); ++m_preparedUpTo) {
    if (!m_searchTexts[m_preparedUpTo]) {
      searchText(static_cast<int>(m_preparedUpTo));
      ++done;
    }
  }
  return m_preparedUpTo < m_searchTexts.size();
}

bool RecordListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != FlagRole || !index.isValid())
    return false;
  const int position = recordPosition(index.row());
  const RecordPtr record = position < 0 ? nullptr : m_library.recordAt(static_cast<std::size_t>(position));
  if (!record)
    return false;
  return m_library.changeFlag(record->fileName(), value.toULongLong()) == RecordLibrary::Change::Written;
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  // A recording in progress has no file yet: nothing to select, act on or drag.
  if (isEmptyLibrary() || liveRecording(index.row()))
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList RecordListModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

QMimeData* RecordListModel::mimeData(const QModelIndexList& indexes) const {
  QList<QUrl> urls;
  for (const QModelIndex& index : indexes) {
    const int position = index.isValid() ? recordPosition(index.row()) : -1;
    if (position < 0)
      continue;
    if (const RecordPtr record = m_library.recordAt(static_cast<std::size_t>(position)))
      urls << QUrl::fromLocalFile(QString::fromStdString(record->fileName()));
  }
  if (urls.isEmpty())
    return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

Qt::DropActions RecordListModel::supportedDragActions() const {
  return Qt::CopyAction;
}

void RecordListModel::beginInsertRecord(std::size_t position) {
  m_changeIsReset = isEmptyLibrary();
  if (m_changeIsReset) {
    beginResetModel();
  } else {
    const int row = rowOfRecord(position);
    beginInsertRows(QModelIndex(), row, row);
  }
}

void RecordListModel::endInsertRecord(std::size_t position) {
  if (m_searchTexts.size() + 1 == m_library.count() && position <= m_searchTexts.size())
    m_searchTexts.insert(m_searchTexts.begin() + static_cast<std::ptrdiff_t>(position), std::nullopt);
  else
    m_searchTexts.clear();
  if (m_changeIsReset) {
    endResetModel();
    emit reloaded();
  } else {
    endInsertRows();
  }
  // The finished file takes the place of its recording's card before anything is drawn.
  const RecordPtr record = m_library.recordAt(position);
  for (std::size_t i = 0; record && i < m_live.size(); ++i) {
    if (m_live[i].ownsFile(record->fileName())) {
      removeLiveRow(i);
      break;
    }
  }
}

void RecordListModel::beginRemoveRecord(std::size_t position) {
  m_changeIsReset = m_library.count() == 1 && m_live.empty();
  if (m_changeIsReset) {
    beginResetModel();
  } else {
    const int row = rowOfRecord(position);
    beginRemoveRows(QModelIndex(), row, row);
  }
}

void RecordListModel::endRemoveRecord(std::size_t position) {
  if (m_searchTexts.size() == m_library.count() + 1 && position < m_searchTexts.size())
    m_searchTexts.erase(m_searchTexts.begin() + static_cast<std::ptrdiff_t>(position));
  else
    m_searchTexts.clear();
  if (m_changeIsReset) {
    endResetModel();
    emit reloaded();
  } else {
    endRemoveRows();
  }
}

void RecordListModel::beginResetRecords() {
  beginResetModel();
}

void RecordListModel::endResetRecords() {
  m_searchTexts.clear();
  m_preparedUpTo = 0;
  dropListedLiveRecordings();
  endResetModel();
  emit reloaded();
}

void RecordListModel::recordChanged(std::size_t position) {
  if (position < m_searchTexts.size())
    m_searchTexts[position].reset();
  const QModelIndex changed = index(rowOfRecord(position));
  emit dataChanged(changed, changed);
}

void RecordListModel::recordWriteFailed(std::size_t position) {
  if (const RecordPtr record = m_library.recordAt(position))
    emit writeFailed(QString::fromStdString(record->fileName()));
}

void RecordListModel::reloadData() {
  m_searchTexts.clear();
  m_preparedUpTo = 0;
  beginResetModel();
  dropListedLiveRecordings();
  endResetModel();
  emit reloaded();
}
