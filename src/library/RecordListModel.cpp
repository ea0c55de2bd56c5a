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
#include <QUrl>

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
};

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
  return isEmptyLibrary() ? 1 : static_cast<int>(m_library.count());
}

bool RecordListModel::isEmptyLibrary() const {
  return m_library.count() == 0;
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0)
    return {};
  if (role == IsWelcomeRole)
    return isEmptyLibrary();
  const RecordPtr record = m_library.recordAt(static_cast<std::size_t>(index.row()));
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
    return searchText(index.row());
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

const QString& RecordListModel::searchText(int row) const {
  static const QString kNone;
  const RecordPtr record = row < 0 ? nullptr : m_library.recordAt(static_cast<std::size_t>(row));
  if (!record)
    return kNone;
  if (m_searchTexts.size() != m_library.count())
    m_searchTexts.assign(m_library.count(), std::nullopt);
  std::optional<QString>& cached = m_searchTexts[static_cast<std::size_t>(row)];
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
  const RecordPtr record = m_library.recordAt(static_cast<std::size_t>(index.row()));
  if (!record)
    return false;
  return m_library.changeFlag(record->fileName(), value.toULongLong()) == RecordLibrary::Change::Written;
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  if (isEmptyLibrary())
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList RecordListModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

QMimeData* RecordListModel::mimeData(const QModelIndexList& indexes) const {
  QList<QUrl> urls;
  for (const QModelIndex& index : indexes) {
    if (!index.isValid() || isEmptyLibrary())
      continue;
    if (const RecordPtr record = m_library.recordAt(static_cast<std::size_t>(index.row())))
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
  m_changeIsReset = m_library.count() == 0;
  if (m_changeIsReset)
    beginResetModel();
  else
    beginInsertRows(QModelIndex(), static_cast<int>(position), static_cast<int>(position));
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
}

void RecordListModel::beginRemoveRecord(std::size_t position) {
  m_changeIsReset = m_library.count() == 1;
  if (m_changeIsReset)
    beginResetModel();
  else
    beginRemoveRows(QModelIndex(), static_cast<int>(position), static_cast<int>(position));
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
  endResetModel();
  emit reloaded();
}

void RecordListModel::recordChanged(std::size_t position) {
  if (position < m_searchTexts.size())
    m_searchTexts[position].reset();
  const QModelIndex changed = index(static_cast<int>(position));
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
  endResetModel();
  emit reloaded();
}
