/*
 * Turns the application's accounts map into a sorted list of rows and carries out the user's
 * commands on it. Rows travel from the map through the model and the sort proxy to whichever of
 * the two views the stack shows. Commands go the other way: they take the selected display names,
 * look each one up in the map again, and then change map and store or call the frame. Display
 * names are therefore the link between screen and data, and must match the map's keys. After an
 * edit or a completed delete, rebuild() fills the rows anew and sends out the status text.
 */
#include "app/gui/SkyloomView.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "accounts/AccountCheck.h"
#include "app/SkyloomApp.h"
#include "app/gui/AccountListModel.h"
#include "app/gui/FrameRules.h"
#include "app/gui/ShortcutFile.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }
std::wstring w(const QString& s) { return fromUtf8(s.toStdString()); }

}  // namespace

CSkyloomView::CSkyloomView(GuiContext& ctx, IFrameCommands& frame, QWidget* parent)
    : QWidget(parent), ctx_(ctx), frame_(frame) {
  model_ = new CAccountListModel(this);
  // An edit typed into either view reaches renameAccount() through this callback, whose result
  // says whether the new name was taken.
  model_->setRenamer([this](const QString& o, const QString& n) { return renameAccount(o, n); });
  proxy_ = new CAccountSortProxy(this);
  proxy_->setSourceModel(model_);
  // With dynamic sorting off, a changed name does not make its row jump; the order changes when
  // applySort() runs.
  proxy_->setDynamicSortFilter(false);
  selection_ = new QItemSelectionModel(proxy_, this);

  const QString ground = QStringLiteral("background: rgb(247, 247, 255);");
  list_ = new QListView(this);
  list_->setModel(proxy_);
  // This must follow setModel(), which gives the view a fresh selection model of its own and would
  // undo the sharing. The shared one is built on the proxy because a view accepts only a selection
  // model made for its own model.
  list_->setSelectionModel(selection_);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setStyleSheet(QStringLiteral("QListView { %1 }").arg(ground));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);

  detail_ = new QTreeView(this);
  detail_->setModel(proxy_);
  detail_->setSelectionModel(selection_);
  detail_->setRootIsDecorated(false);
  detail_->setItemsExpandable(false);
  detail_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  detail_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  detail_->setIconSize(QSize(16, 16));
  detail_->setStyleSheet(QStringLiteral("QTreeView { %1 }").arg(ground));
  detail_->header()->setSectionsMovable(true);
  detail_->header()->setSectionsClickable(true);
  detail_->header()->setSortIndicatorShown(true);
  detail_->header()->setStretchLastSection(false);
  detail_->setColumnWidth(0, 250);
  detail_->setColumnWidth(1, 120);
  detail_->setColumnWidth(2, 120);
  detail_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree's built-in sorting is not switched on, so the header only reports clicks and
  // sortByColumn() decides the order.
  connect(detail_->header(), &QHeaderView::sectionClicked, this, &CSkyloomView::sortByColumn);

  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(detail_)}) {
    // The activated index is ignored: OnOpen() works on the selection, so activating one of
    // several selected entries opens them all.
    connect(v, &QAbstractItemView::activated, this, [this] { OnOpen(); });
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pos) {
      if (selectedNames().isEmpty()) return;
      QMenu* menu = contextMenu();
      menu->exec(v->viewport()->mapToGlobal(pos));
      // The menu is a child of this widget, so without this each right click would leave one more
      // menu behind until the view is destroyed.
      menu->deleteLater();
    });
  }
  connect(selection_, &QItemSelectionModel::selectionChanged, this, &CSkyloomView::onSelectionChanged);

  stack_ = new QStackedWidget(this);
  stack_->addWidget(list_);
  stack_->addWidget(detail_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  // Comes last because it needs both views to be pages of the stack already.
  setViewMode(kViewLarge);
}

void CSkyloomView::setViewMode(int command) {
  viewMode_ = command;
  switch (command) {
    // Returns at once, since the lines after the switch arrange the list view and would bring it
    // to the front.
    case kViewDetail: stack_->setCurrentWidget(detail_); return;
    case kViewLarge:
      list_->setViewMode(QListView::IconMode);
      list_->setIconSize(QSize(32, 32));
      list_->setFlow(QListView::LeftToRight);
      list_->setGridSize(QSize(120, 76));
      list_->setWrapping(true);
      break;
    // Small icons and list share the view mode, icon size and grid; only the flow differs. Small
    // icons fill a row from left to right first, the list fills a column from top to bottom first.
    case kViewSmall:
      list_->setViewMode(QListView::ListMode);
      list_->setIconSize(QSize(16, 16));
      list_->setFlow(QListView::LeftToRight);
      list_->setGridSize(QSize(180, 22));
      list_->setWrapping(true);
      break;
    default:  // list
      // An unknown command ends up here too, so viewMode_ is corrected to the mode really shown.
      viewMode_ = kViewList;
      list_->setViewMode(QListView::ListMode);
      list_->setIconSize(QSize(16, 16));
      list_->setFlow(QListView::TopToBottom);
      list_->setGridSize(QSize(180, 22));
      list_->setWrapping(true);
      break;
  }
  // Icon mode lets entries be dragged about by default; static movement keeps them in the grid in
  // sort order.
  list_->setMovement(QListView::Static);
  stack_->setCurrentWidget(list_);
}

QAbstractItemView* CSkyloomView::currentView() const {
  if (stack_->currentWidget() == detail_) return detail_;
  return list_;
}

void CSkyloomView::rebuild() {
  // While this is off, onSelectionChanged() stays silent, so refilling the model sends no status
  // texts for half-filled rows. One text follows when the rows are complete.
  ready_ = false;
  model_->rebuild(ctx_.app.accounts());
  applySort();
  ready_ = true;
  emit statusTextChanged(statusText());
  // Checked after everything else is in place, because the dialog may lead the frame to call
  // rebuild() on this view again.
  if (ctx_.app.accounts().empty()) {
    // The very first start asks for an account.
    frame_.runAccountDialog(kKindStorage, nullptr);
  }
}

void CSkyloomView::applySort() {
  proxy_->sort(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  // Only draws the arrow in the header; it has to be set here because the sort goes straight to
  // the proxy.
  detail_->header()->setSortIndicator(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CSkyloomView::sortByColumn(int column) {
  // Must be worked out before sortColumn_ changes. Starting from column 0 ascending, a click on 0
  // gives descending, a click on 1 then gives ascending, and a click back on 0 gives ascending
  // again.
  ascending_ = column == sortColumn_ ? !ascending_ : true;
  sortColumn_ = column;
  applySort();
}

QStringList CSkyloomView::displayedNames() const {
  QStringList names;
  for (int r = 0; r < proxy_->rowCount(); ++r) names << proxy_->index(r, 0).data(Qt::DisplayRole).toString();
  return names;
}

// Returns names and not indexes, so that a caller can go on using them after the rows have
// changed.
QStringList CSkyloomView::selectedNames() const {
  QStringList names;
  // In list order, whichever order the user selected them in. The icon and
  // list modes select only the name's cell, the detail view whole rows: the
  // name's cell is what both have.
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    QModelIndex name = proxy_->index(r, 0);
    if (selection_->isSelected(name)) names << name.data(Qt::DisplayRole).toString();
  }
  return names;
}

void CSkyloomView::selectNames(const QStringList& names) {
  selection_->clearSelection();
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    // Names without a row are skipped. Whole rows are selected so that the detail view marks every
    // column.
    if (names.contains(proxy_->index(r, 0).data(Qt::DisplayRole).toString()))
      selection_->select(proxy_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// The pointer leads into the live map and is void once that entry is erased. OnEdit() and
// OnDelete() copy the item for this reason. Null means that no account has the name.
const NodeItem* CSkyloomView::accountOf(const QString& displayName) const {
  const AccountsMap& accounts = ctx_.app.accounts();
  auto it = accounts.find(w(displayName));
  return it == accounts.end() ? nullptr : &it->second;
}

void CSkyloomView::onSelectionChanged() {
  if (ready_) emit statusTextChanged(statusText());
}

QString CSkyloomView::statusText() const {
  QStringList selected = selectedNames();
  int count = proxy_->rowCount();
  if (selected.isEmpty()) {
    if (count == 0) {
      //% "「新しいディスクを追加」をクリックして、ディスクを追加してください"
      return qtTrId("IDS_STATUS_ADD_DISK");
    }
    //% "1 object"
    if (count == 1) return qtTrId("IDS_STATUS_ONE_OBJECT");
    //% "%1 objects"
    return qtTrId("IDS_STATUS_OBJECTS").arg(count);
  }
  if (selected.size() > 1) {
    //% "%1 objects selected"
    return qtTrId("IDS_STATUS_SELECTED").arg(selected.size());
  }
  const NodeItem* item = accountOf(selected.front());
  if (!item) return {};
  if (item->type == kKindStorage) {
    std::uint64_t freeBytes = 0, total = 0;
    // The dashes stay in the text when the store has no figures for the drive.
    QString freeText = QStringLiteral("-"), totalText = QStringLiteral("-");
    if (ctx_.store.getDiskFreeSpace(static_cast<wchar_t>(item->driveLetter), &freeBytes, &total, nullptr)) {
      freeText = formatStorageSize(freeBytes);
      totalText = formatStorageSize(total);
    }
    //% "Device:%1 User Name:%2 Space free: %3 Total size: %4"
    return qtTrId("IDS_STATUS_STORAGE").arg(deviceName(item->deviceType), q(item->accountName), freeText, totalText);
  }
  //% "Device:%1 Node Name:%2 User Name:%3"
  return qtTrId("IDS_STATUS_NODE").arg(deviceName(item->deviceType), q(item->nodeName), q(item->accountName));
}

// Builds a new menu on each call, with its items enabled for the selection of that moment; the
// caller disposes of it after use.
QMenu* CSkyloomView::contextMenu() {
  auto* menu = new QMenu(this);
  // Open and Delete loop over the whole selection, while the other commands give up unless exactly
  // one entry is selected, so those are greyed out.
  const bool several = selectedNames().size() > 1;
  //% "Open (&O)"
  QAction* open = menu->addAction(qtTrId("IDS_32788"), this, &CSkyloomView::OnOpen);
  menu->setDefaultAction(open);
  menu->addSeparator();
  //% "Rename (&R)"
  menu->addAction(qtTrId("IDS_32789"), this, &CSkyloomView::OnRename)->setEnabled(!several);
  //% "Edit (&E)"
  menu->addAction(qtTrId("IDS_32790"), this, &CSkyloomView::OnEdit)->setEnabled(!several);
  //% "Delete (&D)"
  menu->addAction(qtTrId("IDS_32791"), this, &CSkyloomView::OnDelete);
  menu->addSeparator();
  //% "Create Shortcut (&S)"
  QMenu* shortcut = menu->addMenu(qtTrId("IDS_CREATE_SHORTCUT"));
  shortcut->setEnabled(!several);
  //% "Desktop (&D)"
  shortcut->addAction(qtTrId("IDS_32796"), this, [this] { OnCreateShortcut(QString::fromStdString(paths::desktopDir())); });
  //% "My Documents (&M)"
  shortcut->addAction(qtTrId("IDS_32797"), this,
                      [this] { OnCreateShortcut(QString::fromStdString(paths::documentsDir())); });
  //% "Custom (&C) ..."
  shortcut->addAction(qtTrId("IDS_32798"), this, [this] { OnCreateShortcut(QString()); });
  return menu;
}

void CSkyloomView::OnOpen() {
  for (const QString& name : selectedNames()) {
    const NodeItem* item = accountOf(name);
    // An account without a drive letter has no folder to open. With letter H the path below is the
    // mount root followed by "/H".
    if (!item || !item->driveLetter) continue;
    QString root = QString::fromStdString(ctx_.settings.mountRoot) + QLatin1Char('/') + QChar(item->driveLetter);
    if (ctx_.openUrl) ctx_.openUrl(root);
  }
}

void CSkyloomView::OnRename() {
  QStringList selected = selectedNames();
  if (selected.size() != 1) return;
  // The editor has to open in the view on screen; in the hidden one the user would not see it.
  // edit() only starts the editor, and the rename itself happens later through the model's
  // renamer.
  QAbstractItemView* v = stack_->currentWidget() == detail_ ? static_cast<QAbstractItemView*>(detail_) : list_;
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    if (proxy_->index(r, 0).data(Qt::DisplayRole).toString() == selected.front()) v->edit(proxy_->index(r, 0));
  }
}

bool CSkyloomView::renameAccount(const QString& oldName, const QString& newName) {
  AccountsMap& accounts = ctx_.app.accountsMap();
  auto it = accounts.find(w(oldName));
  if (it == accounts.end()) return false;
  QStringList others;
  for (const auto& [name, item] : accounts) {
    // The account's own entry is left out, so that its present name does not count as taken by
    // another.
    if (name != it->first) others << q(name);
  }
  if (!isAcceptableNewName(newName, oldName, others)) return false;
  NodeItem item = it->second;
  // The display name is the map's key, so a rename has to take the entry out and put it back under
  // the new key. The item is copied first because erasing destroys the original. Nothing may
  // return between here and the reinsertion, or the account would vanish from the map.
  accounts.erase(it);
  item.displayName = w(newName);
  if (ctx_.store.setDisplayName(item.accountInfoId, item.displayName) != 0) {
    // The list and the map keep the new name for this run; the store the old one.
    writeLog(LOG_APP, "CSkyloomView::OnEndLabelEdit", "setDisplayName failed for account %d.", item.accountInfoId);
  }
  accounts[item.displayName] = item;
  return true;
}

void CSkyloomView::OnEdit() {
  QStringList selected = selectedNames();
  if (selected.size() != 1) return;
  const NodeItem* item = accountOf(selected.front());
  if (!item) return;
  // The dialog works from a copy, which stays valid even if the map's entry is replaced while it
  // is open.
  NodeItem copy = *item;
  frame_.runAccountDialog(copy.type, &copy);
  // Runs after a cancelled dialog as well, since the result is not looked at.
  rebuild();
}

void CSkyloomView::OnDelete() {
  QStringList selected = selectedNames();
  if (selected.isEmpty()) return;
  //% "Would you like to delete selected configurations?\nAll cache data saving at local disk are cleared.\nPlease back up the important file and data beforehand."
  if (!ctx_.prompts.ask(this, qtTrId("IDS_DELETE_QUESTION"), false, false)) return;
  for (const QString& name : selected) {
    const NodeItem* found = accountOf(name);
    if (!found) continue;
    // Copied because the id, letter and name are still needed while the account is stopped and its
    // entry erased.
    NodeItem item = *found;
    ResultRows pending;
    // Transfers still waiting bring up a second question for this account, on top of the general
    // one above.
    if (ctx_.store.getTransferList(item.accountInfoId, pending) && !pending.empty()) {
      //% "There are some files or folders which are not reflected to a server yet.\nThey are destroyed when delete this configurations.\nWould you really like to delete it ?"
      if (!ctx_.prompts.ask(this, qtTrId("IDS_DELETE_PENDING_QUESTION"), true, false)) return;
    }
    // The account is stopped first, so that it is not still running when its records are deleted.
    ctx_.app.stopAccount(item.accountInfoId, item.driveLetter);
    if (!ctx_.store.deleteAccount(item.accountInfoId)) {
      //% "Error occurred."
      ctx_.prompts.inform(this, qtTrId("IDS_ERROR_OCCURRED"));
    }
    ctx_.app.accountsMap().erase(item.displayName);
  }
  // If the last account was deleted, this also opens the dialog for a new one.
  rebuild();
}

QString CSkyloomView::OnCreateShortcut(const QString& folder) {
  QStringList selected = selectedNames();
  if (selected.size() != 1) return {};
  const NodeItem* item = accountOf(selected.front());
  if (!item) return {};
  QString target = folder;
  // An empty folder means that the user chooses; cancelling the chooser ends the command without a
  // message.
  if (target.isEmpty()) {
    //% "Select a folder where to create the shortcut."
    target = QFileDialog::getExistingDirectory(this, qtTrId("IDS_SHORTCUT_FOLDER_PROMPT"), QString(),
                                               QFileDialog::ShowDirsOnly);
    if (target.isEmpty()) return {};
  }
  ShortcutSpec spec;
  spec.programPath = ctx_.programPath;
  // Node accounts have icons of their own for device types 1 to 8. Type 3 keeps the icon of the
  // list, while 0 or 9 gets icon 128. Storage accounts use the list's icon whatever their type.
  bool appIconOnly = item->type == kKindNode && (item->deviceType <= 0 || item->deviceType > 8);
  spec.iconName = iconNameById(appIconOnly ? 128 : CAccountListModel::iconIdOf(*item));
  QString error;
  QString path = createShortcut(target, *item, spec, &error);
  // The exact reason goes to the log only; the user sees the general error text, and the caller
  // gets the empty path.
  if (path.isEmpty()) {
    writeLog(LOG_APP, "CSkyloomView::OnCreateShortcut", "cannot write into %s: %s", target.toUtf8().constData(),
             error.toUtf8().constData());
    ctx_.prompts.inform(this, qtTrId("IDS_ERROR_OCCURRED"));
  }
  return path;
}

}  // namespace tarnhold::gui
