#pragma once
// CSkyloomView: the account list of a frame. One model, shown by a list view
// (large icons, small icons, list) or a detail view with the three columns,
// both on the same sort proxy and selection; the commands of the account
// entries (open, rename, edit, delete, shortcuts) and the status-bar text.
#include <QWidget>

#include "accounts/NodeItem.h"
#include "app/gui/GuiContext.h"

class QAbstractItemView;
class QListView;
class QStackedWidget;
class QTreeView;
class QItemSelectionModel;
class QMenu;

namespace tarnhold::gui {

class CAccountListModel;
class CAccountSortProxy;

// What a view asks of the main frame.
class IFrameCommands {
 public:
  virtual ~IFrameCommands() = default;
  // Runs the account dialog of the kind (edited null: new mode); on OK every
  // frame gets Refresh. True for OK.
  virtual bool runAccountDialog(int kind, const NodeItem* edited) = 0;
  virtual void refreshAllFrames() = 0;
};

class CSkyloomView : public QWidget {
  Q_OBJECT
 public:
  enum Command {
    kOpen = 32788, kRename = 32789, kEdit = 32790, kDelete = 32791,
    kShortcutDesktop = 32796, kShortcutDocuments = 32797, kShortcutCustom = 32798,
    kViewLarge = 32784, kViewSmall = 32785, kViewList = 32786, kViewDetail = 32787,
  };

  CSkyloomView(GuiContext& ctx, IFrameCommands& frame, QWidget* parent = nullptr);

  // Refresh: refills the list from the accounts map, keeps mode and order;
  // with no account at all it opens the storage-account dialog.
  void rebuild();
  void setViewMode(int command);
  int viewMode() const { return viewMode_; }
  // A header click: ascending for a new column, reversed for the same one.
  void sortByColumn(int column);
  int sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return ascending_; }

  // The commands on the selected entries.
  void OnOpen();
  void OnRename();
  void OnEdit();
  void OnDelete();
  // Into the folder (empty: ask for one); the path made, or empty.
  QString OnCreateShortcut(const QString& folder);
  // Rename through the list's editor ends here.
  bool renameAccount(const QString& oldName, const QString& newName);

  QString statusText() const;
  // Display names in display order, and the selected ones.
  QStringList displayedNames() const;
  QStringList selectedNames() const;
  void selectNames(const QStringList& names);
  QMenu* contextMenu();

  QListView* listView() const { return list_; }
  QTreeView* detailView() const { return detail_; }
  // The view the user sees now (the list in the three icon modes).
  QAbstractItemView* currentView() const;

 signals:
  void statusTextChanged(const QString& text);

 private:
  void applySort();
  void onSelectionChanged();
  const NodeItem* accountOf(const QString& displayName) const;

  GuiContext& ctx_;
  IFrameCommands& frame_;
  CAccountListModel* model_ = nullptr;
  CAccountSortProxy* proxy_ = nullptr;
  QItemSelectionModel* selection_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* list_ = nullptr;
  QTreeView* detail_ = nullptr;
  int viewMode_ = kViewLarge;
  int sortColumn_ = 0;
  bool ascending_ = true;
  bool ready_ = false;
};

}  // namespace tarnhold::gui
