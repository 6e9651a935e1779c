/*
 * Turns the monitor's entries into table cells, building each text when a view asks for it. The
 * number of rows announced to the view is held in count_, which can lag behind the monitor because
 * the consumer thread changes the entries at any time. Change notices are queued to the model's
 * own thread, where apply brings the count up to date with a reset or announces a single changed
 * row.
 */
#include "monitor/ui/TransferModel.h"

#include <QBrush>
#include <QColor>
#include <QMetaObject>
#include <QPointer>

#include "common/SizeText.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"

namespace tarnhold::gui {
namespace {

QString s(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// Entries that arrive after this count was taken are picked up by the next apply, which compares
// it with the monitor's size.
CTransferModel::CTransferModel(CTransferMonitor& monitor, QString computerName, QObject* parent)
    : QAbstractTableModel(parent), monitor_(monitor), computerName_(std::move(computerName)),
      count_(static_cast<int>(monitor.size())) {}

int CTransferModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int CTransferModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 8; }

QString CTransferModel::cellText(const HistoryEntry& e, int column, const QString& computerName) {
  switch (column) {
    case CTransferMonitor::kName: return s(e.fileName);
    case CTransferMonitor::kSize: return s(FormatKilobytes(e.fileSize));
    case CTransferMonitor::kOperation:
      switch (e.operation) {
        //% "新規"
        case 'N': return qtTrId("IDS_OPERATION_NEW");
        //% "変更"
        case 'M': return qtTrId("IDS_OPERATION_CHANGED");
        //% "名変"
        case 'R': return qtTrId("IDS_OPERATION_RENAMED");
        //% "更新"
        case 'U': return qtTrId("IDS_OPERATION_UPDATED");
        //% "削除"
        case 'D': return qtTrId("IDS_OPERATION_DELETED");
        default: return QStringLiteral("UNKNOWN");
      }
    case CTransferMonitor::kProgress:
      // The finished text carries no " %" ending, so data() reports -1 for it and no bar is drawn.
      if (e.state == State::N) {
        //% "完了"
        return qtTrId("IDS_PROGRESS_DONE");
      }
      return QString::fromStdWString(CTransferMonitor::progressText(e));
    case CTransferMonitor::kPlace: return s(paths::userPathOf(e.filePath));
    case CTransferMonitor::kOpeDatetime: return s(CTransferMonitor::toLocalTimeText(e.opeDatetime));
    case CTransferMonitor::kHost: return e.opeHost.empty() ? computerName : s(e.opeHost);
    case CTransferMonitor::kUpdateDatetime: return s(e.updateDatetime);
    default: return {};
  }
}

QVariant CTransferModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::BackgroundRole) {
    // Every odd row on a light violet ground.
    return index.row() % 2 ? QVariant(QBrush(QColor(243, 243, 255))) : QVariant();
  }
  if (role == Qt::TextAlignmentRole) {
    if (index.column() == CTransferMonitor::kSize) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (index.column() == CTransferMonitor::kOperation) return int(Qt::AlignCenter);
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Other roles end here, before the monitor's lock is taken and an entry copied.
  if (role != Qt::DisplayRole && role != kPercentRole) return {};
  HistoryEntry e;
  // The row may have gone since the view was told the count; the cell then stays empty until the
  // next reset.
  if (!monitor_.entryAt(static_cast<std::size_t>(index.row()), e)) return {};
  QString text = cellText(e, index.column(), computerName_);
  if (role == Qt::DisplayRole) return text;
  if (!text.endsWith(QStringLiteral(" %"))) return -1;
  // Cuts off the two characters of " %": "45 %" has four, leaving "45" and so 45.
  return text.left(text.size() - 2).toInt();
}

QVariant CTransferModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    //% "Name"
    case 0: return qtTrId("IDS_MONITOR_COL_NAME");
    //% "Size"
    case 1: return qtTrId("IDS_MONITOR_COL_SIZE");
    //% "Operation"
    case 2: return qtTrId("IDS_MONITOR_COL_OPERATION");
    //% "Progress"
    case 3: return qtTrId("IDS_MONITOR_COL_PROGRESS");
    //% "Place"
    case 4: return qtTrId("IDS_MONITOR_COL_PLACE");
    //% "Operation datetime"
    case 5: return qtTrId("IDS_MONITOR_COL_OPE_DATETIME");
    //% "Host"
    case 6: return qtTrId("IDS_MONITOR_COL_HOST");
    //% "Update datetime"
    case 7: return qtTrId("IDS_MONITOR_COL_UPDATE_DATETIME");
    default: return {};
  }
}

void CTransferModel::sortByColumn(int column) {
  // Announced before the sort, because data() reads the monitor directly and would otherwise serve
  // the new order under the old row numbers.
  beginResetModel();
  monitor_.sortBy(column);
  count_ = static_cast<int>(monitor_.size());
  endResetModel();
}

void CTransferModel::onMonitorChange(const CTransferMonitor::Change& change) {
  // Runs on the consumer thread, so the change is copied into a call queued to the model's thread.
  // The model may be destroyed while that call waits, hence the guarded pointer.
  QPointer<CTransferModel> self(this);
  QMetaObject::invokeMethod(
      this, [self, change] { if (self) self->apply(change); }, Qt::QueuedConnection);
}

// countChanged forces a reset even when the number of rows is the same; the row is then ignored.
void CTransferModel::reload() { apply({true, 0}); }

void CTransferModel::apply(CTransferMonitor::Change change) {
  // The size is read now, not when the notice was sent. If a notice for row 3 arrives with 10 rows
  // announced but 11 in the monitor, its row number may be out of date, so everything is reset.
  int now = static_cast<int>(monitor_.size());
  if (change.countChanged || now != count_) {
    // The order may have changed with the count: read everything again.
    beginResetModel();
    count_ = now;
    endResetModel();
  } else if (static_cast<int>(change.row) < count_) {
    emit dataChanged(index(static_cast<int>(change.row), 0), index(static_cast<int>(change.row), 7));
  }
  // Emitted for a single row too: an entry that finishes changes the pending number in the pane
  // but not the row count.
  emit statusChanged();
}

}  // namespace tarnhold::gui
