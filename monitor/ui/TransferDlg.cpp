/*
 * Lays out the transfer window and keeps its table, status pane and sort arrow in step with the
 * monitor behind the model. The table gets its cells from the model, while the pane and the arrow
 * are read straight from the monitor. A header click or a confirmed delete therefore changes the
 * monitor first, and only then are the model's rows reset and the readouts refreshed.
 */
#include "monitor/ui/TransferDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "common/Log.h"
#include "monitor/ui/TransferModel.h"

namespace tarnhold::gui {
namespace {

// A cell "NN %" as a bar: an outline, the done part in green, the rest in
// the window colour, and the text centred over it.
class ProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Negative means the text is no percentage, as for a finished entry, and the standard drawing
    // shows it as plain text.
    int percent = index.data(CTransferModel::kPercentRole).toInt();
    if (percent < 0) {
      QStyledItemDelegate::paint(p, option, index);
      return;
    }
    p->save();
    // With a one-pixel pen, drawRect reaches one pixel past the rectangle's width and height,
    // hence the 2 taken off at the right and bottom. A cell 120 wide gives r a width of 117 and
    // inner 116, just within the outline.
    QRect r = option.rect.adjusted(1, 1, -2, -2);
    const QPalette& pal = option.palette;
    p->setPen(pal.color(QPalette::WindowText));
    p->drawRect(r);
    QRect inner = r.adjusted(1, 1, 0, 0);
    // Multiplied before dividing to keep precision: 45 % of 116 pixels is 5220 / 100 = 52. The cap
    // keeps the rest's width from going negative.
    int done = inner.width() * std::min(percent, 100) / 100;
    p->fillRect(QRect(inner.left(), inner.top(), done, inner.height()), QColor(0, 255, 0));
    p->fillRect(QRect(inner.left() + done, inner.top(), inner.width() - done, inner.height()), pal.color(QPalette::Base));
    p->setPen(pal.color(QPalette::Text));
    p->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    p->restore();
  }
};

}  // namespace

CTransferDlg::CTransferDlg(CTransferModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("TransferDlg"));
  //% "History of node"
  setWindowTitle(qtTrId("IDS_MONITOR_CAPTION"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  setModal(false);

  list_ = new QTableView(this);
  list_->setModel(&model_);
  // The view does not own a column's delegate; the list deletes it as its parent.
  list_->setItemDelegateForColumn(3, new ProgressDelegate(list_));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  list_->horizontalHeader()->setHighlightSections(false);
  // One width per model column, set after setModel because the header has no sections before it.
  // They add up to 970, within the initial window width of 1000.
  const int widths[] = {130, 80, 80, 120, 200, 120, 120, 120};
  for (int i = 0; i < 8; ++i) list_->setColumnWidth(i, widths[i]);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CTransferDlg::onHeaderClicked);

  //% "完了を削除"
  deleteButton_ = new QPushButton(qtTrId("IDS_MONITOR_DELETE_FINISHED"), this);
  deleteButton_->setMinimumWidth(100);
  // clicked carries the button's checked state; connected directly, it would arrive as ask = false
  // and skip the question.
  connect(deleteButton_, &QPushButton::clicked, this, [this] { OnDeleteFinished(true); });

  status_ = new QStatusBar(this);
  status_->setSizeGripEnabled(true);
  pane1_ = new QLabel(status_);
  pane1_->setMinimumWidth(80);
  pane1_->setAlignment(Qt::AlignCenter);
  status_->addPermanentWidget(pane1_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(deleteButton_);
  buttons->addSpacing(20);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  resize(1000, 420);

  connect(&model_, &CTransferModel::statusChanged, this, &CTransferDlg::updatePane);
  // A sort resets the model without emitting statusChanged, so the pane listens to the reset too.
  connect(&model_, &QAbstractItemModel::modelReset, this, &CTransferDlg::updatePane);
  updatePane();
  updateSortArrow();
}

QString CTransferDlg::paneText() const { return pane1_->text(); }

void CTransferDlg::updatePane() { pane1_->setText(QString::fromStdWString(model_.monitor().statusText())); }

void CTransferDlg::updateSortArrow() {
  // Qt draws Qt::AscendingOrder as a downward arrow; this list shows an
  // upward one for ascending.
  list_->horizontalHeader()->setSortIndicator(model_.monitor().sortColumn(), model_.monitor().ascending()
                                                                                 ? Qt::DescendingOrder
                                                                                 : Qt::AscendingOrder);
}

void CTransferDlg::onHeaderClicked(int section) {
  model_.sortByColumn(section);
  updateSortArrow();
}

void CTransferDlg::OnDeleteFinished(bool ask) {
  if (ask) {
    //% "Delete All History"
    QString caption = qtTrId("IDS_MONITOR_DELETE_CAPTION");
    //% "Do you really delete all history?"
    QString text = qtTrId("IDS_MONITOR_DELETE_QUESTION");
    // OK is the default button: Enter does what the button says.
    if (QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) !=
        QMessageBox::Ok) {
      return;
    }
  }
  std::vector<std::int32_t> removed = model_.monitor().deleteFinished();
  writeLog(LOG_TRANSFER_DLG, "CTransferDlg::OnBnClickedDeleteFinished", "%zu entries removed.", removed.size());
  // Until this reset the model reports the old row count: with 5 of 12 entries removed, the view
  // would still ask for rows 7 to 11.
  model_.reload();
  updatePane();
}

}  // namespace tarnhold::gui
