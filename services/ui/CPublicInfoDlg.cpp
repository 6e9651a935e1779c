#include "services/ui/CPublicInfoDlg.h"

#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/TextConv.h"
#include "services/ui/Background.h"
#include "services/ui/CPublicItemDlg.h"
#include "services/ui/RowsModel.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"
#include "platform/paths/Paths.h"

namespace tarnhold::ui {
namespace {

// Each value is stored as its action's data and matches the number in the action's text id: 32801
// goes with "menu.32801".
enum Command { kChange = 32801, kCopy = 32896, kDelete = 32802, kDeleteAll = 32804, kReload = 32803 };
// These index mModels and mLists and follow the order of the tabs, so they must stay 0 and 1.
enum Kind { kFiles = 0, kFolders = 1 };

QString allowed() { return UI_TEXT("856", "Allowed"); }
// Shown for a record with an empty name. Such a record can be deleted, but not changed or copied.
QString deletedName() { return UI_TEXT("278", "* Deleted *"); }

// The column positions are fixed elsewhere: refill() appends its cells in this order, and the
// alignment and comparison code refers to columns 2, 3 and 4 by number.
QStringList headers(int kind) {
  QStringList h{UI_TEXT("850", "Name"), UI_TEXT("869", "Path"), UI_TEXT("870", "Update Date")};
  if (kind == kFiles) h << UI_TEXT("852", "Download Count") << UI_TEXT("162", "Download Count Limit");
  else h << UI_TEXT("855", "Download") << UI_TEXT("854", "Upload");
  h << UI_TEXT("853", "Expiry Date") << UI_TEXT("871", "Create Date") << UI_TEXT("220", "Account")
    << UI_TEXT("851", "URL");
  return h;
}

}  // namespace

CPublicInfoDlg::CPublicInfoDlg(CSQLiteCom& store, const ServiceSettings& settings, QWidget* parent)
    : QDialog(parent), mStore(store), mSettings(settings), mLinks(std::make_shared<CPublicLinks>(store, settings)) {
  setObjectName("CPublicInfoDlg");
  setWindowTitle(UI_TEXT("857", "Management of Public Infomation"));
  setMinimumSize(650, 400);
  mTabs = new QTabWidget(this);
  mTabs->setObjectName("tab1011");
  for (int kind : {kFiles, kFolders}) {
    mModels[kind] = new RowsModel(headers(kind), this);
    if (kind == kFiles) {
      mModels[kind]->setAlignment(3, Qt::AlignRight);
      mModels[kind]->setAlignment(4, Qt::AlignRight);
    } else {
      mModels[kind]->setAlignment(3, Qt::AlignHCenter);
      mModels[kind]->setAlignment(4, Qt::AlignHCenter);
    }
    // Equal rows go newest first by their update date, except when the
    // update date is the sort column.
    mModels[kind]->setComparison([this, kind](const RowsModel::Row& a, const RowsModel::Row& b, int column) {
      const ShareRecord& x = mRecords[static_cast<std::size_t>(a.source)];
      const ShareRecord& y = mRecords[static_cast<std::size_t>(b.source)];
      auto swapped = [](int k) { return k == 2 ? 3 : k == 3 ? 2 : k; };
      int cx, cy;
      if (column == 3) cx = kind == kFiles ? x.accessCount : x.shareKind, cy = kind == kFiles ? y.accessCount : y.shareKind;
      else if (column == 4)
        cx = kind == kFiles ? x.accessCountLimit : swapped(x.shareKind),
        cy = kind == kFiles ? y.accessCountLimit : swapped(y.shareKind);
      else {
        int c = a.cells.value(column).compare(b.cells.value(column));
        cx = c;
        cy = 0;
      }
      return cx < cy;
    });
    mModels[kind]->setTieOrder([this](const RowsModel::Row& a, const RowsModel::Row& b, int column) {
      return column != 2 && mRecords[static_cast<std::size_t>(a.source)].updateDate >
                                mRecords[static_cast<std::size_t>(b.source)].updateDate;
    });
    auto* list = new QTreeView;
    list->setObjectName(kind == kFiles ? "list1012.files" : "list1012.folders");
    list->setModel(mModels[kind]);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setColumnWidth(8, 200);
    mLists[kind] = list;
    mTabs->addTab(list, kind == kFiles ? UI_TEXT("859", "File") : UI_TEXT("860", "Folder"));
    connect(list, &QWidget::customContextMenuRequested, this, [this, kind, list](const QPoint& at) {
      if (mBusy) return;
      QModelIndex index = list->indexAt(at);
      if (!index.isValid()) list->clearSelection();
      QMenu* menu = contextMenuFor(kind, index.isValid() ? index.row() : -1);
      menu->exec(list->viewport()->mapToGlobal(at));
      menu->deleteLater();
    });
    connect(list, &QAbstractItemView::doubleClicked, this, [this, kind] {
      if (selectedRecords(kind).size() == 1) changeSelected(kind);
    });
  }
  mProgress = new QProgressBar(this);
  mProgress->setObjectName("progress1081");
  mProgress->setRange(0, 0);
  mProgress->hide();
  mReload = new QPushButton(UI_TEXT("1023", "再読込"));
  auto* close = new QPushButton(UI_TEXT("1013", "閉じる"));
  mStatus = new QStatusBar(this);
  mStatus->setSizeGripEnabled(false);
  mStatus->showMessage(UI_TEXT("858", "Show public file and folder"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mReload);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTabs, 1);
  layout->addWidget(mProgress);
  layout->addLayout(buttons);
  layout->addWidget(mStatus);
  resize(760, 420);
  connect(mReload, &QPushButton::clicked, this, &CPublicInfoDlg::reload);
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  reload();
}

// A worker still running holds its own shared pointer to the links, so the object outlives this
// dialog until that call ends.
CPublicInfoDlg::~CPublicInfoDlg() { mLinks->abort(); }

void CPublicInfoDlg::changeEvent(QEvent* event) {
  // Activating the window shows the records in memory afresh.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !mBusy) refill();
  QDialog::changeEvent(event);
}

// An empty function means there is nothing to change first, so the worker goes straight to
// loading.
void CPublicInfoDlg::reload() {
  runBackground({});
}

// Runs the optional change and then a fresh load. A request made while another is running is
// dropped, not queued. The tabs are hidden meanwhile, so the rows can't be used until the result
// is in.
void CPublicInfoDlg::runBackground(std::function<bool(CPublicLinks&)> change) {
  if (mBusy) return;
  mBusy = true;
  mStatus->showMessage(UI_TEXT("868", "データを取得しています..."));
  mTabs->hide();
  mProgress->show();
  mReload->setEnabled(false);
  auto links = mLinks;
  using Result = std::vector<ShareRecord>;
  runInBackground<std::pair<bool, Result>>(
      this,
      [links, change] {
        // A failed change or deletion leaves the lists as they were.
        if (change && !change(*links)) return std::pair<bool, Result>{false, {}};
        links->load();
        return std::pair<bool, Result>{true, links->records()};
      },
      [this](const std::pair<bool, Result>& r) {
        // The new records must be in place before refill() builds rows from them. After a failed
        // change the old vector stays and is simply drawn again.
        if (r.first) mRecords = r.second;
        refill();
        mTabs->show();
        mProgress->hide();
        mReload->setEnabled(true);
        mStatus->showMessage(UI_TEXT("858", "Show public file and folder"));
        // Cleared before loaded() is emitted, so that a slot connected to it can start another run
        // without being turned away.
        mBusy = false;
        emit loaded();
      });
}

void CPublicInfoDlg::refill() {
  static QFileIconProvider provider;
  std::vector<RowsModel::Row> rows[2];
  for (std::size_t i = 0; i < mRecords.size(); ++i) {
    const ShareRecord& s = mRecords[i];
    int kind = s.isFile ? kFiles : kFolders;
    RowsModel::Row r;
    QString name = QString::fromStdString(toUtf8(s.name));
    r.cells << (name.isEmpty() ? deletedName() : name) << QString::fromStdString(paths::userPathOf(toUtf8(s.folder)))
            << QString::fromStdString(s.updateDate);
    if (s.isFile)
      r.cells << QString::number(s.accessCount)
              << (s.accessCountLimit ? QString::number(s.accessCountLimit) : UI_TEXT("187", "No Limit"));
    else
      r.cells << (s.shareKind != 3 ? allowed() : QString()) << (s.shareKind != 2 ? allowed() : QString());
    r.cells << (s.accessDateLimit.empty() ? UI_TEXT("865", "No Date Limit") : QString::fromStdString(s.accessDateLimit))
            << QString::fromStdString(s.createDate) << QString::fromStdString(s.accountName)
            << QString::fromStdString(s.accessUrl);
    if (!name.isEmpty())
      r.icon = provider.icon(s.isFile ? QFileIconProvider::File : QFileIconProvider::Folder);
    r.source = static_cast<int>(i);
    rows[kind].push_back(std::move(r));
  }
  for (int kind : {kFiles, kFolders}) {
    mModels[kind]->setRows(std::move(rows[kind]));
    QHeaderView* h = mLists[kind]->header();
    mModels[kind]->sort(h->sortIndicatorSection(), h->sortIndicatorOrder());
    for (int c = 0; c < 8; ++c) {
      mLists[kind]->resizeColumnToContents(c);
      mLists[kind]->setColumnWidth(c, std::clamp(mLists[kind]->columnWidth(c), 70, 200));
    }
  }
}

// Returns copies, looked up through each row's source index, so they stay valid when mRecords is
// replaced.
std::vector<ShareRecord> CPublicInfoDlg::selectedRecords(int kind) const {
  std::vector<ShareRecord> out;
  for (const QModelIndex& i : mLists[kind]->selectionModel()->selectedRows())
    out.push_back(mRecords[static_cast<std::size_t>(mModels[kind]->row(i.row()).source)]);
  return out;
}

// The row only tells whether an item was hit; the actions work on the selection. Change and Copy
// need exactly one selected record that still has a name, while Delete takes the whole selection.
QMenu* CPublicInfoDlg::contextMenuFor(int kind, int row) {
  auto* menu = new QMenu(this);
  auto sel = selectedRecords(kind);
  bool one = sel.size() == 1, deleted = one && sel.front().name.empty();
  auto add = [&](int command, const char* id, const char* text) {
    QAction* a = menu->addAction(UI_TEXT(id, text));
    a->setData(command);
    return a;
  };
  if (row >= 0 && one && !deleted) {
    QAction* change = add(kChange, "menu.32801", "Check and &Modify Access Ticket...");
    menu->setDefaultAction(change);
    connect(change, &QAction::triggered, this, [this, kind] { changeSelected(kind); });
    QAction* copy = add(kCopy, "menu.32896", "&Copy the URL of Access Ticket");
    connect(copy, &QAction::triggered, this, [sel] {
      QApplication::clipboard()->setText(QString::fromStdString(sel.front().accessUrl));
    });
  }
  if (row >= 0) {
    QAction* del = add(kDelete, "menu.32802", "&Delete Access Ticket");
    connect(del, &QAction::triggered, this, [this, sel] { deleteRecords(sel, false); });
  }
  QAction* all = add(kDeleteAll, "menu.32804", "Delete &All Access Ticket");
  connect(all, &QAction::triggered, this, [this, kind] {
    // Collected when the action is triggered, from this tab's model only, so the other tab's links
    // are left alone.
    std::vector<ShareRecord> every;
    for (int r = 0; r < mModels[kind]->rowCount(); ++r)
      every.push_back(mRecords[static_cast<std::size_t>(mModels[kind]->row(r).source)]);
    deleteRecords(every, true);
  });
  QAction* reloadAction = add(kReload, "menu.32803", "&Reload Access Ticket");
  connect(reloadAction, &QAction::triggered, this, &CPublicInfoDlg::reload);
  return menu;
}

// Lists the named records and mentions nameless ones once at the end. For "a.txt", "" and "b.txt"
// the placeholder becomes the lines [a.txt] and [b.txt], followed by the deleted-item sentence. If
// no record has a name, a separate question is used.
QString CPublicInfoDlg::deleteQuestion(const std::vector<ShareRecord>& records) {
  QString names;
  bool anyDeleted = false, allDeleted = true;
  for (const ShareRecord& r : records) {
    if (r.name.empty()) {
      anyDeleted = true;
      continue;
    }
    allDeleted = false;
    names += "\r\n[" + QString::fromStdString(toUtf8(r.name)) + "]";
  }
  if (allDeleted) return UI_TEXT("867", "Do you really delete the selected deleted item?");
  QString text = UI_TEXT("861", "Do you really delete the following public information?%s").replace("%s", names);
  if (anyDeleted) text += UI_TEXT("866", "\nAnd selected deleted item");
  return text;
}

void CPublicInfoDlg::deleteRecords(const std::vector<ShareRecord>& records, bool all) {
  if (records.empty() || mBusy) return;
  QString question = all ? UI_TEXT("863", "Do you really delete all public information?") : deleteQuestion(records);
  QString title = all ? UI_TEXT("864", "Delete All Public Infomation") : UI_TEXT("862", "Delete Public Infomation");
  // Setting the dynamic property "quiet" to true skips the question; when it was never set it
  // reads as false.
  if (!property("quiet").toBool() &&
      QMessageBox::question(this, title, question, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  // Any result other than 200 counts as failure, so no reload follows and the lists stay as they
  // were.
  runBackground([records](CPublicLinks& links) { return links.remove(records) == 200; });
}

// Edits a copy in a modal dialog. The old and the edited record are both handed to change(), and
// the four fields compared are the ones that dialog can write.
void CPublicInfoDlg::changeSelected(int kind) {
  auto sel = selectedRecords(kind);
  if (sel.size() != 1 || sel.front().name.empty()) return;
  ShareRecord record = sel.front();
  CPublicItemDlg dlg(record, this);
  if (dlg.exec() != QDialog::Accepted) return;
  ShareRecord edited = dlg.edited();
  // Nothing differs: nothing is sent.
  if (edited.accessDateLimit == record.accessDateLimit && edited.accessCountLimit == record.accessCountLimit &&
      edited.accessPassword == record.accessPassword && edited.shareKind == record.shareKind)
    return;
  runBackground([record, edited](CPublicLinks& links) { return links.change(record, edited) == 200; });
}

QWidget* openPublicLinkList(QWidget* parent, CSQLiteCom& store, const ServiceSettings& settings) {
  // Keeps one window for the whole program. The pointer turns null if the window is destroyed, for
  // instance along with its parent, and the next call builds a new one. The constructor loads by
  // itself, so only a reused window needs reload().
  static QPointer<CPublicInfoDlg> window;
  if (!window) window = new CPublicInfoDlg(store, settings, parent);
  else window->reload();
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tarnhold::ui
