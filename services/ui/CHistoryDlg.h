#pragma once
// The version history of one file: save a version to a local file, make one
// current again, delete a version with all older ones, or all but the
// newest. The network calls run on a thread of their own, one at a time.
#include <QDialog>

#include <memory>

#include "services/FileHistory.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QTreeView;

namespace tarnhold::ui {

class RowsModel;

class CHistoryDlg : public QDialog {
  Q_OBJECT
 public:
  CHistoryDlg(CSQLiteCom& store, FileInfoId fileInfoId, QWidget* parent = nullptr);
  ~CHistoryDlg() override;

  void reload();
  bool isBusy() const { return mBusy; }
  RowsModel* model() const { return mModel; }
  QTreeView* list() const { return mList; }
  QLineEdit* pathField() const { return mPath; }
  QLabel* sizePane() const { return mSizePane; }
  // The context menu a right click on the row (-1: none) offers.
  QMenu* contextMenuFor(int row);
  // For tests: the file a save writes to instead of asking.
  void setSaveTarget(const QString& path) { mSaveTarget = path; }
  void runCommand(int command);

 signals:
  void loaded();
  void operationFinished(bool outcome);

 private:
  void fill();
  int selectedVersion() const;
  void showSize();

  CSQLiteCom& mStore;
  std::shared_ptr<CFileHistory> mHistory;
  RowsModel* mModel = nullptr;
  QTreeView* mList = nullptr;
  QLineEdit* mPath = nullptr;
  QStatusBar* mStatus = nullptr;
  QLabel* mSizePane = nullptr;
  QString mSaveTarget;
  bool mBusy = false;
};

// The history limit of an account (0 to 10 versions; 0 "No File History").
class CSetHistoryDlg : public QDialog {
  Q_OBJECT
 public:
  CSetHistoryDlg(CSQLiteCom& store, FileInfoId fileInfoId, QWidget* parent = nullptr);
  // Hands over another record and repeats the opening steps.
  void openFor(FileInfoId fileInfoId);
  QComboBox* combo() const { return mCombo; }
  QLineEdit* accountField() const { return mAccount; }
  // Applies the typing rules to the drop-down's text.
  void textEdited(const QString& text);

 signals:
  void loaded();

 public:
  void accept() override;

 private:
  CSQLiteCom& mStore;
  std::shared_ptr<CHistoryLimit> mLimit;
  QLineEdit* mAccount = nullptr;
  QComboBox* mCombo = nullptr;
  bool mEditing = false;
};

}  // namespace tarnhold::ui
