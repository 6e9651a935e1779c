#pragma once
// Management of the public links of every storage account: a file tab and a
// folder tab, change, copy, delete and reload. The reads and changes run on
// a thread of their own, one at a time (busy flag).
#include <QDialog>

#include <memory>
#include <vector>

#include "services/PublicLinks.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeView;

namespace tarnhold::ui {

class RowsModel;

class CPublicInfoDlg : public QDialog {
  Q_OBJECT
 public:
  CPublicInfoDlg(CSQLiteCom& store, const ServiceSettings& settings, QWidget* parent = nullptr);
  ~CPublicInfoDlg() override;

  void reload();
  bool isBusy() const { return mBusy; }
  RowsModel* fileModel() const { return mModels[0]; }
  RowsModel* folderModel() const { return mModels[1]; }
  QTreeView* tab(int kind) const { return mLists[kind]; }
  QTabWidget* tabs() const { return mTabs; }
  const std::vector<ShareRecord>& records() const { return mRecords; }
  QMenu* contextMenuFor(int kind, int row);
  // The confirmation text of deleting these records.
  static QString deleteQuestion(const std::vector<ShareRecord>& records);
  void deleteRecords(const std::vector<ShareRecord>& records, bool all);

 signals:
  void loaded();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refill();
  void runBackground(std::function<bool(CPublicLinks&)> change);
  std::vector<ShareRecord> selectedRecords(int kind) const;
  void changeSelected(int kind);

  CSQLiteCom& mStore;
  ServiceSettings mSettings;
  std::shared_ptr<CPublicLinks> mLinks;
  std::vector<ShareRecord> mRecords;
  QTabWidget* mTabs = nullptr;
  QTreeView* mLists[2] = {nullptr, nullptr};
  RowsModel* mModels[2] = {nullptr, nullptr};
  QProgressBar* mProgress = nullptr;
  QPushButton* mReload = nullptr;
  QStatusBar* mStatus = nullptr;
  bool mBusy = false;
};

}  // namespace tarnhold::ui
