#pragma once
// A list of text rows for a report view: the window fills it from the
// engine's records after every load, the view shows it; sorting asks the
// window's comparison rule.
#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

namespace tarnhold::ui {

class RowsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Row {
    QStringList cells;
    QIcon icon;       // column 0
    int source = 0;   // index of the record behind the row
  };
  explicit RowsModel(QStringList headers, QObject* parent = nullptr);

  void setRows(std::vector<Row> rows);
  const Row& row(int r) const { return mRows[static_cast<std::size_t>(r)]; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

  void setAlignment(int column, Qt::Alignment alignment) { mAlign[column] = alignment; }
  // Odd rows are painted on this colour when it is valid.
  void setOddRowColour(QColor colour) { mOddColour = colour; }
  // less(a, b, column): the list's own rule; without one, text order.
  void setComparison(std::function<bool(const Row&, const Row&, int)> less) { mLess = std::move(less); }
  // The order of rows the comparison finds equal, the same in both
  // directions (a descending sort reverses only the comparison).
  void setTieOrder(std::function<bool(const Row&, const Row&, int)> first) { mTie = std::move(first); }

 private:
  QStringList mHeaders;
  std::vector<Row> mRows;
  std::map<int, Qt::Alignment> mAlign;
  QColor mOddColour;
  std::function<bool(const Row&, const Row&, int)> mLess;
  std::function<bool(const Row&, const Row&, int)> mTie;
};

}  // namespace tarnhold::ui
