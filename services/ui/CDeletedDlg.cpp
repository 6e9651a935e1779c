/*
 * Shows the deleted items of all accounts in a list and lets the user delete, restore or empty
 * them, open a file's history, or drop files from the drives to delete them. Menu, shortcuts and
 * context menu share runOperation; drops go through dropPaths to deleteDropped. Both paths ask
 * first, set mBusy, and work on a background thread that reloads the shared bin at its end; the
 * finishing call on the window's thread then refills the list. While mBusy is set, no sort, reload
 * or further operation starts. Shown rows lead back to the bin through their source index, which
 * is valid only until the bin is loaded or sorted again.
 */
#include "services/ui/CDeletedDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/TextConv.h"
#include "platform/shellnotify/ShellNotify.h"
#include "services/StoreTime.h"
#include "services/ui/Background.h"
#include "services/ui/RowsModel.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"
#include "store/CSQLiteCom.h"
#include "platform/paths/Paths.h"

namespace tarnhold::ui {
namespace {

// The values are the keys of mActions, and the same numbers appear in the "menu." text keys in
// buildMenu, so a changed number has to change there as well.
enum Command {
  kEmpty = 32782,
  kRestoreAll = 32783,
  kDelete = 32771,
  kRestore = 32772,
  kHistory = 32820,
  kClose = 32821,
  kSmallIcon = 32816,
  kNormalIcon = 32815,
  kListView = 32817,
  kDetail = 32818,
  kRefresh = 32819,
};

// The provider is created on first use, when the application object exists, and not during static
// start-up. Icons are chosen by kind alone, since a deleted item has no file to take one from.
QIcon iconFor(const DeletedEntry& e) {
  static QFileIconProvider provider;
  return e.isFolder ? provider.icon(QFileIconProvider::Folder) : provider.icon(QFileIconProvider::File);
}

}  // namespace

CDeletedDlg::CDeletedDlg(CSQLiteCom& store, std::string mountRoot, std::function<void(FileInfoId)> openHistory,
                         QWidget* parent)
    : QDialog(parent),
      mStore(store),
      mMountRoot(std::move(mountRoot)),
      mOpenHistory(std::move(openHistory)),
      mBin(std::make_shared<CRecycleBin>(store)) {
  // The bin is held by a shared pointer so that a running background call can keep it alive after
  // the window is gone.
  setObjectName("CDeletedDlg");
  setWindowTitle(UI_TEXT("139", "Recycle Bin"));
  setMinimumSize(606, 345);
  setAcceptDrops(true);
  mModel = new RowsModel({UI_TEXT("143", "Filename"), UI_TEXT("145", "Delete Datetime")}, this);
  mList = new QTreeView(this);
  mList->setObjectName("list1011");
  mList->setModel(mModel);
  mList->setRootIsDecorated(false);
  mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mList->setSelectionBehavior(QAbstractItemView::SelectRows);
  mList->setContextMenuPolicy(Qt::CustomContextMenu);
  mList->header()->setSectionsClickable(true);
  mList->header()->setSortIndicatorShown(true);
  // Matches the order a new CRecycleBin starts with, column 0 ascending. The view does not sort by
  // itself; the bin does, and the indicator is only set to agree with it.
  mList->header()->setSortIndicator(0, Qt::AscendingOrder);
  mList->setColumnWidth(0, 300);
  mList->setColumnWidth(1, 160);
  mStatus = new QStatusBar(this);
  mStatus->setFixedHeight(24);
  mStatus->setSizeGripEnabled(false);
  mStatus->showMessage(UI_TEXT("155", "A menu opens by clicking the right button"));
  QMenuBar* bar = buildMenu();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(bar);
  layout->addWidget(mList);
  layout->addWidget(mStatus);
  resize(606, 345);

  connect(mList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (mBusy) return;
    // A click on the current sort column reverses it, and another column starts ascending. From
    // the path column, a click on the date gives oldest first and a second click newest first.
    bool ascending = column == mBin->sortColumn() ? !mBin->sortAscending() : true;
    mBin->sort(column, ascending);
    mList->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    refill();
  });
  connect(mList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (mBusy) return;
    QModelIndex index = mList->indexAt(at);
    // A right click on an unselected row selects just that row. On a row already selected the
    // selection stays, so the commands can apply to several items.
    if (index.isValid() && !mList->selectionModel()->isRowSelected(index.row(), {}))
      mList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu* menu = contextMenuFor(index.isValid() ? index.row() : -1);
    menu->exec(mList->viewport()->mapToGlobal(at));
    // Only the menu itself is disposed of. The actions in it belong to the menus of the menu bar
    // and remain.
    menu->deleteLater();
  });
  connect(mList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    if (!mBin->entries()[static_cast<std::size_t>(mModel->row(index.row()).source)].isFolder) openHistoryOfSelection();
  });
  // The selection model exists only once the list has its model, and setting another model would
  // replace it, so this connection must follow setModel.
  connect(mList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateCommands(); });
  auto* del = new QShortcut(QKeySequence::Delete, mList);
  connect(del, &QShortcut::activated, this, [this] { runOperation(kDelete); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), mList);
  connect(f5, &QShortcut::activated, this, [this] { reload(); });
  // Has to come last: refill ends in updateCommands, which uses the list's selection and the
  // entries of mActions made by buildMenu.
  reload();
}

// Stops the request of a background call still running. The thread holds its own reference to the
// bin, but the bin refers to the store, which must therefore outlive the thread.
CDeletedDlg::~CDeletedDlg() { mBin->abort(); }

QMenuBar* CDeletedDlg::buildMenu() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("menu161");
  mFileMenu = bar->addMenu(UI_TEXT("menu161.file", "&File"));
  // Registers each action under its command number; updateCommands, contextMenuFor and the
  // connections below find it there.
  auto add = [this](QMenu* menu, int command, const QString& text) {
    QAction* a = menu->addAction(text);
    mActions[command] = a;
    return a;
  };
  add(mFileMenu, kEmpty, UI_TEXT("menu.32782", "ごみ箱を空にする(&B)"))->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  add(mFileMenu, kRestoreAll, UI_TEXT("menu.32783", "&Recycled all files"));
  mFileMenu->addSeparator();
  add(mFileMenu, kDelete, UI_TEXT("menu.32771", "完全に削除(&D)"));
  add(mFileMenu, kRestore, UI_TEXT("menu.32772", "元に戻す(&E)"));
  mFileMenu->addSeparator();
  add(mFileMenu, kHistory, UI_TEXT("menu.32820", "Show &History"));
  mFileMenu->addSeparator();
  add(mFileMenu, kClose, UI_TEXT("menu.32821", "&Close"));
  mViewMenu = bar->addMenu(UI_TEXT("196", "&View"));
  // An action group is exclusive by default, so exactly one view stays checked.
  auto* views = new QActionGroup(this);
  for (auto [command, id, text] : {std::tuple{kSmallIcon, "menu.32816", "&Small Icon"},
                                   std::tuple{kNormalIcon, "menu.32815", "&Normal Icon"},
                                   std::tuple{kListView, "menu.32817", "&List"},
                                   std::tuple{kDetail, "menu.32818", "&Detail"}}) {
    QAction* a = add(mViewMenu, command, UI_TEXT(id, text));
    a->setCheckable(true);
    views->addAction(a);
  }
  // setChecked does not emit triggered, so the view function below is not run; the list already
  // starts with its header and date column visible.
  mActions[kDetail]->setChecked(true);
  mViewMenu->addSeparator();
  add(mViewMenu, kRefresh, UI_TEXT("menu.32819", "&Refresh"));

  connect(mActions[kEmpty], &QAction::triggered, this, [this] { runOperation(kEmpty); });
  connect(mActions[kRestoreAll], &QAction::triggered, this, [this] { runOperation(kRestoreAll); });
  connect(mActions[kDelete], &QAction::triggered, this, [this] { runOperation(kDelete); });
  connect(mActions[kRestore], &QAction::triggered, this, [this] { runOperation(kRestore); });
  connect(mActions[kHistory], &QAction::triggered, this, [this] { openHistoryOfSelection(); });
  connect(mActions[kClose], &QAction::triggered, this, &QWidget::close);
  connect(mActions[kRefresh], &QAction::triggered, this, [this] { reload(); });
  // All four views use the same tree view and differ in icon size and in whether the header and
  // date column show. Small Icon and List are the same here: 16 pixels without a header.
  auto view = [this](int iconSize, bool header) {
    mList->setIconSize(QSize(iconSize, iconSize));
    mList->setHeaderHidden(!header);
    mList->setColumnHidden(1, !header);
  };
  connect(mActions[kSmallIcon], &QAction::triggered, this, [view] { view(16, false); });
  connect(mActions[kNormalIcon], &QAction::triggered, this, [view] { view(32, false); });
  connect(mActions[kListView], &QAction::triggered, this, [view] { view(16, false); });
  connect(mActions[kDetail], &QAction::triggered, this, [view] { view(16, true); });
  return bar;
}

// Uses find, as operator[] would insert a null action for an unknown number and is not available
// in a const method.
QAction* CDeletedDlg::action(int command) const {
  auto it = mActions.find(command);
  return it == mActions.end() ? nullptr : it->second;
}

// Runs on the window's thread. It does nothing during an operation, because the background thread
// is using the same bin and loads it when it has finished.
void CDeletedDlg::reload() {
  if (mBusy) return;
  mBin->load();
  refill();
}

void CDeletedDlg::refill() {
  std::vector<RowsModel::Row> rows;
  const auto& entries = mBin->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    RowsModel::Row r;
    r.cells = {QString::fromStdString(paths::userPathOf(toUtf8(entries[i].path))),
               QString::fromStdString(localTimeText(entries[i].deletedAt))};
    r.icon = iconFor(entries[i]);
    // Keeps the position in entries(), which selectedRows later hands to the bin's operations.
    // Every load or sort changes these positions and must be followed by a refill.
    r.source = static_cast<int>(i);
    rows.push_back(std::move(r));
  }
  mModel->setRows(std::move(rows));
  setWindowIcon(style()->standardIcon(entries.empty() ? QStyle::SP_TrashIcon : QStyle::SP_FileDialogDetailedView));
  // Exposes the fill state as a dynamic property, next to the window icon that changes with it.
  setProperty("binFull", !entries.empty());
  updateCommands();
}

// Called after each refill and each change of selection. It also replaces the texts buildMenu gave
// to delete and restore with a singular or plural form.
void CDeletedDlg::updateCommands() {
  auto rows = selectedRows();
  mActions[kEmpty]->setEnabled(!mBin->hasNoDeletedFiles());
  mActions[kDelete]->setEnabled(!rows.empty());
  mActions[kRestore]->setEnabled(!rows.empty());
  mActions[kDelete]->setText(rows.size() > 1 ? UI_TEXT("193", "&Delete these Items.")
                                             : UI_TEXT("192", "&Delete this Item."));
  mActions[kRestore]->setText(rows.size() > 1 ? UI_TEXT("195", "&Recycle these Items.")
                                              : UI_TEXT("194", "&Recycle this Item."));
  // The first selected row decides, even with several selected. The empty test must stay in front,
  // as front() needs an element.
  mActions[kHistory]->setEnabled(!rows.empty() && !mBin->entries()[rows.front()].isFolder);
}

std::vector<std::size_t> CDeletedDlg::selectedRows() const {
  std::vector<std::size_t> rows;
  if (!mList->selectionModel()) return rows;
  // Walks the shown rows from the top, so the result is in display order whatever order the user
  // clicked in, and front() is the topmost selected row.
  for (int r = 0; r < mModel->rowCount(); ++r)
    if (mList->selectionModel()->isRowSelected(r, {})) rows.push_back(static_cast<std::size_t>(mModel->row(r).source));
  return rows;
}

QMenu* CDeletedDlg::contextMenuFor(int row) {
  auto* menu = new QMenu(this);
  auto rows = selectedRows();
  // A negative row means the click hit no item: the menu then offers the views and the commands
  // for the whole bin, without delete and restore of a selection.
  if (row < 0) {
    QMenu* view = menu->addMenu(UI_TEXT("196", "&View"));
    for (int c : {kSmallIcon, kNormalIcon, kListView, kDetail}) view->addAction(mActions[c]);
    menu->addSeparator();
    menu->addAction(mActions[kEmpty]);
    menu->addAction(mActions[kRestoreAll]);
    return menu;
  }
  menu->addAction(mActions[kEmpty]);
  menu->addAction(mActions[kRestoreAll]);
  menu->addSeparator();
  menu->addAction(mActions[kDelete]);
  menu->addAction(mActions[kRestore]);
  // Stricter than updateCommands: here the history is offered for exactly one selected file. It is
  // the default entry because a double click on a file does the same.
  bool oneFile = rows.size() == 1 && !mBin->entries()[rows.front()].isFolder;
  if (oneFile) {
    menu->addSeparator();
    menu->addAction(mActions[kHistory]);
    menu->setDefaultAction(mActions[kHistory]);
  }
  return menu;
}

void CDeletedDlg::openHistoryOfSelection() {
  auto rows = selectedRows();
  if (rows.empty()) return;
  FileInfoId id = 0;
  // The history works with the store's own id, so the server id is translated first. When the
  // store no longer knows the item, nothing opens.
  if (!mStore.getFileInfoIdByServerFileId(mBin->entries()[rows.front()].serverFileId, id)) return;
  // The callback given to the constructor takes precedence; without one the window opens the
  // history itself.
  if (mOpenHistory) mOpenHistory(id);
  else openFileHistory(parentWidget(), mStore, id);
}

void CDeletedDlg::runOperation(int command) {
  if (mBusy) return;
  auto rows = selectedRows();
  // The Delete shortcut gets here whether or not the menu entry is enabled, so an empty selection
  // is checked again. Empty and restore all need no selection.
  if ((command == kDelete || command == kRestore) && rows.empty()) return;
  bool deleting = command == kDelete || command == kEmpty;
  QString question = deleting ? UI_TEXT("156", "May I really delete it?") : UI_TEXT("157", "May I really rollback it?");
  if (QMessageBox::question(this, UI_TEXT("139", "Recycle Bin"), question, QMessageBox::Ok | QMessageBox::Cancel) !=
      QMessageBox::Ok)
    return;
  mBusy = true;
  mList->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // The work captures this copy and not the window, since the window may be destroyed while the
  // thread runs.
  auto bin = mBin;
  runInBackground<bool>(
      this,
      [bin, command, rows] {
        bool outcome = false;
        switch (command) {
          case kDelete: outcome = bin->deleteSelected(rows); break;
          case kRestore: outcome = bin->restoreSelected(rows); break;
          case kEmpty: outcome = bin->emptyBin(); break;
          case kRestoreAll: outcome = bin->restoreAll(); break;
        }
        // Loads on the background thread, after the operation has used the row numbers; they no
        // longer fit the entries from here on.
        bin->load();
        return outcome;
      },
      [this, deleting](const bool& outcome) {
        // Calls refill and not reload, which would return at once while mBusy is set. It runs
        // before the list is enabled, so the user cannot select rows with outdated indices.
        refill();
        mList->setEnabled(true);
        unsetCursor();
        // Cleared before the message box, which blocks until it is answered.
        mBusy = false;
        QString text = deleting ? (outcome ? UI_TEXT("153", "Deleted complete") : UI_TEXT("154", "Failed in delete"))
                                : (outcome ? UI_TEXT("151", "Returned") : UI_TEXT("152", "Couldn't return"));
        QMessageBox::information(this, UI_TEXT("139", "Recycle Bin"), text);
      });
}

QString CDeletedDlg::drivePathOf(const QString& localPath) const {
  // The slash at the end keeps a neighbour with the same beginning out: with the root "/mnt/t",
  // the path "/mnt/t2/K/a" does not match. "/mnt/t/K/docs/a.txt" leaves "K/docs/a.txt" and ends as
  // "K:\docs\a.txt". An empty result stands for everything that is not an item on a drive.
  QString root = QDir::cleanPath(QString::fromStdString(mMountRoot)) + "/";
  QString p = QDir::cleanPath(localPath);
  if (!p.startsWith(root)) return {};
  QString rest = p.mid(root.size());
  // The first component must be a single letter from H to Z, so a folder such as "Kept" is not
  // taken for drive K.
  if (rest.isEmpty() || rest[0] < 'H' || rest[0] > 'Z' || (rest.size() > 1 && rest[1] != '/')) return {};
  if (mStore.getAccountInfoId(rest[0].unicode()) == -1) return {};
  // The drive's own folder is the account's root: it is never deleted.
  if (rest.size() <= 2) return {};
  QString below = rest.mid(1);
  below.replace('/', '\\');
  return rest.left(1) + ":" + below;
}

void CDeletedDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (mAcceptDrops && !mBusy && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDeletedDlg::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  dropPaths(paths);
}

void CDeletedDlg::dropPaths(const QStringList& paths) {
  // Checked again although dragEnterEvent did so, because an operation may have begun between
  // entering and dropping.
  if (mBusy || !mAcceptDrops || paths.isEmpty()) return;
  QStringList drivePaths;
  for (const QString& p : paths) drivePaths << drivePathOf(p);
  deleteDropped(drivePaths);
}

void CDeletedDlg::deleteDropped(const QStringList& drivePaths) {
  // The first path decides: when it is not on a drive, the whole drop is refused.
  if (drivePaths.isEmpty() || drivePaths.front().isEmpty()) {
    QMessageBox::critical(this, caption(), UI_TEXT("271", "Tarnhold@Disk上のFile以外は削除できません。"));
    return;
  }
  QString question = drivePaths.size() == 1
                         ? UI_TEXT("269", "'%s'をごみ箱に移動しますか？")
                               .replace("%s", QString::fromStdString(paths::userPathOf(drivePaths.front().toStdString())))
                         : UI_TEXT("270", "これら %u 個の項目をごみ箱に移動しますか？")
                               .replace("%u", QString::number(drivePaths.size()));
  if (QMessageBox::question(this, caption(), question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  mStatus->showMessage(UI_TEXT("272", "ファイルを削除しています。"));
  mBusy = true;
  mAcceptDrops = false;
  mList->setEnabled(false);
  std::vector<std::wstring> paths;
  for (const QString& p : drivePaths)
    if (!p.isEmpty()) paths.push_back(fromUtf8(p.toStdString()));
  // The thread gets a plain pointer to the store, so that it does not reach through the window.
  // The store has to live until the thread ends.
  CSQLiteCom* store = &mStore;
  auto bin = mBin;
  runInBackground<bool>(
      this,
      [store, bin, paths] {
        for (const std::wstring& p : paths) {
          // The tree is deleted before the shell is told, so a view that refreshes on the notice
          // finds the item gone.
          store->deleteTree(p);
          shellNotify(ShellEvent::Delete, p);
        }
        bin->load();
        // The value is not used; runInBackground needs a result type it can create and pass on.
        return true;
      },
      [this](const bool&) {
        mStatus->showMessage(UI_TEXT("155", "A menu opens by clicking the right button"));
        mList->setEnabled(true);
        mAcceptDrops = true;
        mBusy = false;
        refill();
      });
}

void CDeletedDlg::closeEvent(QCloseEvent* event) {
  // Closing a dialog normally only hides it, so the destructor may run much later or not at once;
  // the request is stopped here too.
  mBin->abort();
  QDialog::closeEvent(event);
}

}  // namespace tarnhold::ui
