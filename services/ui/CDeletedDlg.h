#pragma once
// The recycle-bin window: the deleted items of every storage account, with
// restore, delete for good, empty, restore everything, history, and files
// dropped onto it moved to the bin. One operation at a time, on a thread of
// its own; the list is disabled meanwhile.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "services/RecycleBin.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTreeView;

namespace tarnhold::ui {

class RowsModel;

class CDeletedDlg : public QDialog {
  Q_OBJECT
 public:
  CDeletedDlg(CSQLiteCom& store, std::string mountRoot, std::function<void(FileInfoId)> openHistory,
              QWidget* parent = nullptr);
  ~CDeletedDlg() override;

  // Reloads (not while busy).
  void reload();
  bool isBusy() const { return mBusy; }
  RowsModel* model() const { return mModel; }
  QTreeView* list() const { return mList; }
  // The menu a right click at the row (-1: no row) offers; for tests too.
  QMenu* contextMenuFor(int row);
  QAction* action(int command) const;
  // Files dropped onto the window (local paths): moved to the bin when they
  // are on a mounted drive.
  void dropPaths(const QStringList& localPaths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QMenuBar* buildMenu();
  void refill();
  void updateCommands();
  std::vector<std::size_t> selectedRows() const;
  void runOperation(int command);
  void openHistoryOfSelection();
  void deleteDropped(const QStringList& drivePaths);
  QString drivePathOf(const QString& localPath) const;

  CSQLiteCom& mStore;
  std::string mMountRoot;
  std::function<void(FileInfoId)> mOpenHistory;
  std::shared_ptr<CRecycleBin> mBin;
  RowsModel* mModel = nullptr;
  QTreeView* mList = nullptr;
  QStatusBar* mStatus = nullptr;
  QMenu* mFileMenu = nullptr;
  QMenu* mViewMenu = nullptr;
  std::map<int, QAction*> mActions;
  bool mBusy = false;
  bool mAcceptDrops = true;
};

}  // namespace tarnhold::ui
