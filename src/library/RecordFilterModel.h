#pragma once

#include <QSortFilterProxyModel>

class RecordListModel;

// The cards the list shows: the records whose partner, own handle, remark or date text holds the
// search text (compared folded: case and accents do not count), in the chosen order. The date
// order is the library's own (newest first, a just-saved recording on top), so that order needs no
// sorting at all. Recordings in progress are on top in every order and whatever the search. Rows of
// this model map to library positions through recordRow.
class RecordFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
public:
  enum class Order { Date, Duration, Partner };

  explicit RecordFilterModel(RecordListModel& records, QObject* parent = nullptr);

  // Resets the model: callers keep the current row themselves.
  void setSearchText(const QString& text);
  QString searchText() const { return m_query; }
  void setOrder(Order order);
  Order order() const { return m_order; }

  // The library position of a row of this model, or -1 (a recording in progress, the empty-list row).
  int recordRow(const QModelIndex& index) const;

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  RecordListModel& m_records;
  QString m_query;       // as typed
  QString m_foldedQuery; // as compared
  Order m_order = Order::Date;
};
