#pragma once
// The transfer list as a model on the monitor: it copies no entries, it
// reads the row asked for under the monitor's lock (the owner-data list of
// the window), and it learns of changes from the monitor's listener, which
// runs on the consumer thread and is carried here by a queued call.
#include <QAbstractTableModel>
#include <QString>

#include "monitor/CTransferMonitor.h"

namespace tarnhold::gui {

class CTransferModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The progress of a row in percent, -1 when the cell shows no bar.
  static constexpr int kPercentRole = Qt::UserRole + 1;

  CTransferModel(CTransferMonitor& monitor, QString computerName, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // A header click: the monitor sorts, the view reads again.
  void sortByColumn(int column);
  // Called by the monitor's listener (consumer thread).
  void onMonitorChange(const CTransferMonitor::Change& change);
  // Reads the count again (after the delete command).
  void reload();
  CTransferMonitor& monitor() { return monitor_; }

  static QString cellText(const HistoryEntry& entry, int column, const QString& computerName);

 signals:
  void statusChanged();

 private:
  void apply(CTransferMonitor::Change change);

  CTransferMonitor& monitor_;
  QString computerName_;
  int count_ = 0;
};

}  // namespace tarnhold::gui
