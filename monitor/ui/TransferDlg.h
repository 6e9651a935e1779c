#pragma once
// CTransferDlg: the modeless window "History of node". It is made hidden at
// start-up and lives until the program ends; the commands only show it.
// The list is a view on CTransferModel; a cell whose text ends in " %" is
// drawn as a progress bar.
#include <QDialog>

class QLabel;
class QPushButton;
class QStatusBar;
class QTableView;

namespace tarnhold::gui {

class CTransferModel;

class CTransferDlg : public QDialog {
  Q_OBJECT
 public:
  CTransferDlg(CTransferModel& model, QWidget* parent = nullptr);

  QTableView* list() const { return list_; }
  QPushButton* deleteFinishedButton() const { return deleteButton_; }
  QString paneText() const;
  // The "完了を削除" command; ask = false skips the question (tests).
  void OnDeleteFinished(bool ask = true);

 private:
  void onHeaderClicked(int section);
  void updatePane();
  void updateSortArrow();

  CTransferModel& model_;
  QTableView* list_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QStatusBar* status_ = nullptr;
  QLabel* pane1_ = nullptr;
};

}  // namespace tarnhold::gui
