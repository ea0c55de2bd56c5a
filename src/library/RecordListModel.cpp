#include "library/RecordListModel.h"

#include "library/RecordDateText.h"
#include "library/RecordFormat.h"
#include "library/RecordLibrary.h"

RecordListModel::RecordListModel(RecordLibrary& library, QObject* parent)
    : QAbstractListModel(parent), m_library(library) {}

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
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void RecordListModel::beginInsertRecord(std::size_t position) {
  m_changeIsReset = m_library.count() == 0;
  if (m_changeIsReset)
    beginResetModel();
  else
    beginInsertRows(QModelIndex(), static_cast<int>(position), static_cast<int>(position));
}

void RecordListModel::endInsertRecord(std::size_t) {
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

void RecordListModel::endRemoveRecord(std::size_t) {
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
  endResetModel();
  emit reloaded();
}

void RecordListModel::recordChanged(std::size_t position) {
  const QModelIndex changed = index(static_cast<int>(position));
  emit dataChanged(changed, changed);
}

void RecordListModel::recordWriteFailed(std::size_t position) {
  if (const RecordPtr record = m_library.recordAt(position))
    emit writeFailed(QString::fromStdString(record->fileName()));
}

void RecordListModel::reloadData() {
  beginResetModel();
  endResetModel();
  emit reloaded();
}
