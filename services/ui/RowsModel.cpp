/*
 * Serves text rows to a Qt view. Filling and sorting both happen inside a model reset, so the view
 * rereads everything afterwards; the view's questions are then answered by role from the stored
 * rows, the alignment map and the odd-row colour. Sorting follows the comparison and tie rules in
 * force when it is called.
 */
#include "services/ui/RowsModel.h"

#include <algorithm>

namespace tarnhold::ui {

RowsModel::RowsModel(QStringList headers, QObject* parent) : QAbstractTableModel(parent), mHeaders(std::move(headers)) {}

void RowsModel::setRows(std::vector<Row> rows) {
  beginResetModel();
  mRows = std::move(rows);
  endResetModel();
}

// A table's rows have no children, so a valid parent gets 0; the same holds for columns.
int RowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

int RowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : mHeaders.size(); }

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = mRows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      // A row may carry fewer cells than there are headers; the missing ones show as empty text.
      return index.column() < r.cells.size() ? r.cells[index.column()] : QString();
    case Qt::DecorationRole:
      return index.column() == 0 && !r.icon.isNull() ? QVariant(r.icon) : QVariant();
    case Qt::TextAlignmentRole: {
      auto it = mAlign.find(index.column());
      return it == mAlign.end() ? QVariant() : QVariant(static_cast<int>(it->second | Qt::AlignVCenter));
    }
    case Qt::BackgroundRole:
      return mOddColour.isValid() && index.row() % 2 == 1 ? QVariant(mOddColour) : QVariant();
    default:
      return {};
  }
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < mHeaders.size()) return mHeaders[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

void RowsModel::sort(int column, Qt::SortOrder order) {
  beginResetModel();
  std::stable_sort(mRows.begin(), mRows.end(), [&](const Row& a, const Row& b) {
    // Descending order swaps the operands rather than negating the result: negation would put
    // equal rows before each other, which std::stable_sort forbids.
    const Row& x = order == Qt::AscendingOrder ? a : b;
    const Row& y = order == Qt::AscendingOrder ? b : a;
    auto less = [&](const Row& l, const Row& r) {
      return mLess ? mLess(l, r, column) : l.cells.value(column) < r.cells.value(column);
    };
    if (less(x, y)) return true;
    if (less(y, x)) return false;
    return mTie && mTie(a, b, column);
  });
  endResetModel();
}

}  // namespace tarnhold::ui
