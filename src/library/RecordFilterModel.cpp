#include "library/RecordFilterModel.h"

#include "library/RecordListModel.h"
#include "library/SearchText.h"

#include <QCollator>

RecordFilterModel::RecordFilterModel(RecordListModel& records, QObject* parent)
    : QSortFilterProxyModel(parent), m_records(records) {
  setSourceModel(&records);
  // Rows that change (a remark, a flag) are filtered and placed again.
  setDynamicSortFilter(true);
}

void RecordFilterModel::setSearchText(const QString& text) {
  const QString folded = SearchText::fold(text.trimmed());
  m_query = text;
  if (folded == m_foldedQuery)
    return;
  // A keystroke may show or hide thousands of scattered rows: one reset costs the view far less
  // than a row insertion or removal for each run of them.
  beginResetModel();
  m_foldedQuery = folded;
  endResetModel();
}

void RecordFilterModel::setOrder(Order order) {
  if (order == m_order)
    return;
  m_order = order;
  if (order == Order::Date)
    sort(-1); // the library's order
  else
    sort(0, order == Order::Duration ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int RecordFilterModel::recordRow(const QModelIndex& index) const {
  if (!index.isValid())
    return -1;
  const QModelIndex source = index.model() == this ? mapToSource(index) : index;
  return source.isValid() ? m_records.recordPosition(source.row()) : -1;
}

bool RecordFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  // The welcome row of an empty library always shows, and so does a recording in progress: a search
  // must not hide that a call is being recorded.
  const int position = m_records.recordPosition(sourceRow);
  if (m_foldedQuery.isEmpty() || position < 0)
    return true;
  return m_records.searchText(position).contains(m_foldedQuery);
}

bool RecordFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // Recordings in progress stay on top in every order, newest first; a descending sort puts the
  // greater first.
  const bool leftLive = left.data(RecordListModel::IsLiveRole).toBool();
  const bool rightLive = right.data(RecordListModel::IsLiveRole).toBool();
  if (leftLive || rightLive) {
    const bool leftFirst = leftLive && rightLive ? left.row() < right.row() : leftLive;
    return sortOrder() == Qt::DescendingOrder ? !leftFirst : leftFirst;
  }
  if (m_order == Order::Duration) {
    return left.data(RecordListModel::DurationSecondsRole).toLongLong() <
           right.data(RecordListModel::DurationSecondsRole).toLongLong();
  }
  // Partners in the order of the interface's language, ignoring case; unknown partners last.
  thread_local QCollator collator = [] {
    QCollator made;
    made.setCaseSensitivity(Qt::CaseInsensitive);
    made.setNumericMode(true);
    return made;
  }();
  const QString a = left.data(RecordListModel::PartnerRole).toString();
  const QString b = right.data(RecordListModel::PartnerRole).toString();
  if (a.isEmpty() != b.isEmpty())
    return !a.isEmpty();
  const int order = collator.compare(a, b);
  if (order != 0)
    return order < 0;
  // The same partner: newest first, the library's order.
  return left.row() < right.row();
}
