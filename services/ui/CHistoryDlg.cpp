/*
 * Two dialogs on the versions kept of a file: one lists them and can save, restore or delete them,
 * the other sets how many are kept. The list dialog loads through mHistory in the background, fill
 * turns the versions into rows, and runCommand works on the selected row and reloads after
 * anything but a save. mBusy lets one load or command run at a time. The limit dialog loads
 * through mLimit, keeps the typed text to a number in range, and sends the choice in accept. The
 * two functions at the end open or reuse the windows.
 */
#include "services/ui/CHistoryDlg.h"

#include <QPointer>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "common/TextConv.h"
#include "services/StoreTime.h"
#include "services/Units.h"
#include "services/ui/Background.h"
#include "services/ui/RowsModel.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"
#include "platform/paths/Paths.h"

namespace tarnhold::ui {
namespace {

// The numbers travel as action data and into runCommand, and also form the ids of the menu texts,
// so a change has to be made in both places.
enum Command { kSave = 32773, kReturn = 32774, kDeleteOlder = 32775, kDeleteAll = 32779 };

QString historyCaption() { return UI_TEXT("130", "History of File Dialog"); }

}  // namespace

CHistoryDlg::CHistoryDlg(CSQLiteCom& store, FileInfoId fileInfoId, QWidget* parent)
    : QDialog(parent), mStore(store), mHistory(std::make_shared<CFileHistory>(store, fileInfoId)) {
  setObjectName("CHistoryDlg");
  setWindowTitle(historyCaption());
  setMinimumSize(422, 322);
  mPath = new QLineEdit(this);
  mPath->setObjectName("edit1007");
  mPath->setReadOnly(true);
  mPath->setStyleSheet("background: white;");
  mModel = new RowsModel({UI_TEXT("134", "Update Datetime"), UI_TEXT("136", "Event"), UI_TEXT("135", "Size"),
                          UI_TEXT("146", "Operation place")},
                         this);
  mModel->setAlignment(1, Qt::AlignHCenter);
  mModel->setAlignment(2, Qt::AlignRight);
  mModel->setOddRowColour(QColor(243, 243, 255));
  mList = new QTreeView(this);
  mList->setObjectName("list1006");
  mList->setModel(mModel);
  mList->setRootIsDecorated(false);
  mList->setSelectionMode(QAbstractItemView::SingleSelection);
  mList->setSelectionBehavior(QAbstractItemView::SelectRows);
  mList->setContextMenuPolicy(Qt::CustomContextMenu);
  for (auto [c, w] : {std::pair{0, 130}, {1, 60}, {2, 60}, {3, 100}}) mList->setColumnWidth(c, w);
  mStatus = new QStatusBar(this);
  mStatus->setFixedHeight(24);
  mStatus->setSizeGripEnabled(false);
  mStatus->addWidget(new QLabel(UI_TEXT("155", "A menu opens by clicking the right button")), 1);
  mSizePane = new QLabel(this);
  mSizePane->setObjectName("pane1");
  mStatus->addPermanentWidget(mSizePane);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->addWidget(mPath);
  layout->addWidget(mList, 1);
  layout->addWidget(mStatus);
  resize(460, 340);

  connect(mList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (mBusy) return;
    QModelIndex index = mList->indexAt(at);
    // The selection is moved to the clicked row before the menu opens, because runCommand acts on
    // the selection and is not told the row.
    if (index.isValid()) mList->setCurrentIndex(index);
    else mList->clearSelection();
    QMenu* menu = contextMenuFor(index.isValid() ? index.row() : -1);
    menu->exec(mList->viewport()->mapToGlobal(at));
    menu->deleteLater();
  });
  connect(mList, &QAbstractItemView::clicked, this, [this] { showSize(); });
  connect(mList, &QAbstractItemView::pressed, this, [this] { showSize(); });
  // Also when the selection goes (Ctrl+click, a click on empty space): the
  // pane then shows the total again.
  connect(mList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showSize(); });
  reload();
}

// Background work holds its own reference to the history object, which therefore outlives the
// dialog until that work returns.
CHistoryDlg::~CHistoryDlg() { mHistory->abort(); }

void CHistoryDlg::reload() {
  if (mBusy) return;
  mBusy = true;
  setCursor(Qt::BusyCursor);
  // Each row carries an index into the versions, so the rows go before load replaces what they
  // point at.
  mModel->setRows({});
  auto history = mHistory;
  runInBackground<bool>(
      this, [history] { return history->load(); },
      [this](const bool&) {
        fill();
        unsetCursor();
        // Cleared before the signal, so that a listener may start a command or another reload at
        // once.
        mBusy = false;
        emit loaded();
      });
}

void CHistoryDlg::fill() {
  mPath->setText(UI_TEXT("131", "%s 's history.")
                     .replace("%s", QString::fromStdString(paths::userPathOf(toUtf8(mHistory->path())))));
  std::vector<RowsModel::Row> rows;
  const auto& versions = mHistory->versions();
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const HistoryVersion& v = versions[i];
    RowsModel::Row r;
    r.cells = {QString::fromStdString(historyDateText(v.updateDate)),
               v.isDeletion() ? UI_TEXT("277", "Deleted") : UI_TEXT("137", "Edited"),
               v.isDeletion() ? QString() : QString::fromStdString(FormatKilobytes(v.size)),
               QString::fromStdString(v.opeSrc)};
    r.icon = style()->standardIcon(v.isDeletion() ? QStyle::SP_TrashIcon : QStyle::SP_FileIcon);
    // The index into versions() that selectedVersion and contextMenuFor read back; the rest of the
    // dialog finds a version only through it.
    r.source = static_cast<int>(i);
    rows.push_back(std::move(r));
  }
  mModel->setRows(std::move(rows));
  // At least the widths of the layout, wider where the font needs it.
  const int widths[] = {130, 60, 60, 100};
  for (int c = 0; c < 4; ++c) {
    mList->resizeColumnToContents(c);
    // The 8 pixels are added before the comparison: in the second column a content width of 40
    // gives 48 and stays at 60, while 75 gives 83.
    mList->setColumnWidth(c, std::max(widths[c], mList->columnWidth(c) + 8));
  }
  showSize();
}

int CHistoryDlg::selectedVersion() const {
  QModelIndexList rows = mList->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : mModel->row(rows.front().row()).source;
}

void CHistoryDlg::showSize() {
  int v = selectedVersion();
  // Without a selection the pane shows the size of all versions together; a deletion has no size
  // and leaves it blank.
  if (v < 0) {
    mSizePane->setText(QString::fromStdString(FormatKilobytes(mHistory->totalSize())));
    return;
  }
  const HistoryVersion& h = mHistory->versions()[static_cast<std::size_t>(v)];
  mSizePane->setText(h.isDeletion() ? QString() : QString::fromStdString(FormatKilobytes(h.size)));
}

QMenu* CHistoryDlg::contextMenuFor(int row) {
  // The caller disposes of the menu after use; otherwise it lives as long as the dialog, its
  // parent. A deletion holds no content, so it offers neither saving nor restoring, but it can
  // still mark the point from which older versions are deleted. Deleting all but the newest needs
  // no row and is offered even on empty space.
  auto* menu = new QMenu(this);
  auto add = [&](int command, const char* id, const char* text) {
    QAction* a = menu->addAction(UI_TEXT(id, text));
    a->setData(command);
    connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
  };
  bool deletion = row >= 0 && mHistory->versions()[static_cast<std::size_t>(mModel->row(row).source)].isDeletion();
  if (row >= 0 && !deletion) {
    add(kSave, "menu.32773", "Download(&L)...");
    add(kReturn, "menu.32774", "Return this file to this history(&R)");
  }
  if (row >= 0) {
    add(kDeleteOlder, "menu.32775", "Delete all the histories which are older and this(&D)");
    menu->addSeparator();
  }
  add(kDeleteAll, "menu.32779", "Delete all the histories without newest(&A)");
  return menu;
}

void CHistoryDlg::runCommand(int command) {
  if (mBusy) return;
  int v = selectedVersion();
  if (command != kDeleteAll && v < 0) return;
  QString target;
  if (command == kSave) {
    // A target set beforehand skips the file dialog. Otherwise the dialog proposes the last part
    // of the path, so docs\a.txt gives a.txt, and an empty answer means it was cancelled.
    target = mSaveTarget;
    if (target.isEmpty()) {
      QString name = QString::fromStdString(toUtf8(mHistory->path())).section('\\', -1);
      target = QFileDialog::getSaveFileName(this, QString(), name, UI_TEXT("filter.all", "All Files (*.*)"));
    }
    if (target.isEmpty()) return;
  } else {
    QString question = command == kReturn ? UI_TEXT("157", "May I really rollback it?")
                                          : UI_TEXT("156", "May I really delete it?");
    if (QMessageBox::question(this, historyCaption(), question, QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
      return;
  }
  mBusy = true;
  setCursor(Qt::BusyCursor);
  auto history = mHistory;
  std::string file = target.toStdString();
  // Only deleting all but the newest gets here without a selection, and it does not use the index,
  // so 0 is just a filler.
  std::size_t index = v < 0 ? 0 : static_cast<std::size_t>(v);
  runInBackground<bool>(
      this,
      [history, command, index, file] {
        switch (command) {
          case kSave: return history->saveVersion(index, file);
          case kReturn: return history->restoreVersion(index);
          case kDeleteOlder: return history->deleteOlder(index);
          default: return history->deleteAllButNewest();
        }
      },
      [this, command](const bool& ok) {
        unsetCursor();
        // Has to come before the reload below, which returns at once while mBusy is set. The
        // signal goes out ahead of the message box, so listeners do not wait for the user to close
        // it.
        mBusy = false;
        QString text;
        if (command == kSave) text = ok ? UI_TEXT("147", "Downloaded") : UI_TEXT("148", "Failed in download");
        else if (command == kReturn) text = ok ? UI_TEXT("151", "Returned") : UI_TEXT("152", "Couldn't return");
        else text = ok ? UI_TEXT("149", "Deleted old histories") : UI_TEXT("150", "Failed in delete old histories");
        emit operationFinished(ok);
        if (!property("quiet").toBool()) QMessageBox::information(this, historyCaption(), text);
        // Reloaded even after a failure, so the list shows the state the store is in now. Saving
        // changes no version and needs no reload.
        if (command != kSave) reload();
      });
}

// ---- the history limit --------------------------------------------------------------------

namespace {
QString limitCaption() { return UI_TEXT("132", "ファイル履歴上限数設定"); }
}  // namespace

CSetHistoryDlg::CSetHistoryDlg(CSQLiteCom& store, FileInfoId fileInfoId, QWidget* parent)
    : QDialog(parent), mStore(store) {
  setObjectName("CSetHistoryDlg");
  setWindowTitle(limitCaption());
  setFixedSize(330, 170);
  auto place = [this](QWidget* w, int x, int y, int width) {
    w->setParent(this);
    w->move(x, y);
    // A width of 0 leaves the widget at its natural width.
    if (width) w->setFixedWidth(width);
  };
  place(new QLabel(UI_TEXT("133", "アカウント名")), 10, 13, 85);
  mAccount = new QLineEdit;
  mAccount->setObjectName("edit1062");
  mAccount->setReadOnly(true);
  place(mAccount, 100, 7, 220);
  place(new QLabel(UI_TEXT("138", "ファイル履歴上限数")), 10, 43, 150);
  mCombo = new QComboBox;
  mCombo->setObjectName("combo1060");
  mCombo->setEditable(true);
  // Entry 0 means no history and the numbers follow from 1, so an entry's index is the limit
  // itself. Loading, the handler for finished editing and accept rely on this.
  mCombo->addItem(UI_TEXT("199", "No File History"));
  for (int i = 1; i <= CHistoryLimit::kMaxShown; ++i) mCombo->addItem(QString::number(i));
  place(mCombo, 165, 37, 155);
  auto* note = new QLabel(UI_TEXT("197", "注意：現在の履歴数よりも少ない値を設定した場合は、古い履歴から削除されます。"));
  note->setWordWrap(true);
  place(note, 10, 70, 310);
  auto* ok = new QPushButton(tr("OK"));
  ok->setObjectName("ok");
  place(ok, 10, 130, 100);
  auto* cancel = new QPushButton(UI_TEXT("169", "Cancel"));
  place(cancel, 220, 130, 100);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(mCombo->lineEdit(), &QLineEdit::textEdited, this, &CSetHistoryDlg::textEdited);
  connect(mCombo->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // Text that is not a number, such as entry 0 or an empty field, converts to 0 and so selects
    // entry 0. Leaving the field empty therefore means no history.
    int n = mCombo->currentText().toInt();
    if (n >= 0 && n <= CHistoryLimit::kMaxShown) mCombo->setCurrentIndex(n);
  });
  openFor(fileInfoId);
}

void CSetHistoryDlg::openFor(FileInfoId fileInfoId) {
  // Each opening gets an object of its own, and comparing pointers below drops an answer meant for
  // an earlier one, even for the same file. The captured reference keeps the old object alive, so
  // its address cannot be reused meanwhile.
  mLimit = std::make_shared<CHistoryLimit>(mStore, fileInfoId);
  mAccount->clear();
  auto limit = mLimit;
  runInBackground<bool>(
      this, [limit] { return limit->load(); },
      [this, limit](const bool& ok) {
        if (limit != mLimit) return;
        mAccount->setText(QString::fromStdString(limit->accountName()));
        // After a failed load the box keeps the value it had.
        if (ok) mCombo->setCurrentIndex(limit->limit());
        emit loaded();
      });
}

void CSetHistoryDlg::textEdited(const QString& text) {
  // Keeps the handler from being entered again while it corrects the text or shows its message.
  if (mEditing) return;
  mEditing = true;
  QString cleaned;
  int lastRemoved = -1;
  for (int i = 0; i < text.size(); ++i) {
    // isDigit also accepts digits of other scripts, such as full-width ones, hence the test for
    // ASCII. For 1a0 the cleaned text is 10 and lastRemoved is 1, so the cursor ends up where the
    // letter was.
    if (text[i].isDigit() && text[i].unicode() < 128) cleaned += text[i];
    else lastRemoved = cleaned.size();
  }
  if (lastRemoved >= 0 && text != mCombo->itemText(0)) {
    if (!property("quiet").toBool())
      QMessageBox::critical(this, limitCaption(), UI_TEXT("198", "ファイル履歴上限数は数字のみを入力してください。"));
    mCombo->lineEdit()->setText(cleaned);
    mCombo->lineEdit()->setCursorPosition(lastRemoved);
  }
  QString t = mCombo->lineEdit()->text();
  // Tidies entries of two or more digits: 25 becomes 10, 05 becomes 5, and 00 selects entry 0. The
  // text of entry 0 is let through, since it is no number but a valid choice.
  if (t.size() >= 2 && t.toInt() != 10 && t != mCombo->itemText(0)) {
    int n = t.toInt();
    if (n > 10) mCombo->lineEdit()->setText("10");
    else if (n == 0) mCombo->setCurrentIndex(0);
    else {
      mCombo->lineEdit()->setText(QString::number(n));
      mCombo->lineEdit()->setCursorPosition(2);
    }
  }
  mEditing = false;
}

void CSetHistoryDlg::accept() {
  int chosen = mCombo->currentText() == mCombo->itemText(0) ? 0 : mCombo->currentText().toInt();
  // The text can still be out of range here, as the box is editable; such a value is taken as the
  // largest one offered.
  if (chosen < 0 || chosen > CHistoryLimit::kMaxShown) chosen = CHistoryLimit::kMaxShown;
  if (!mLimit->needsSending(chosen)) {
    QDialog::accept();
    return;
  }
  // Answering no leaves the dialog open with the typed value, so another can be chosen.
  if (mLimit->needsConfirmation(chosen) &&
      QMessageBox::question(this, limitCaption(), UI_TEXT("276", "本当に減らしますか？"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // Unlike the loading, this runs on the calling thread, so the dialog waits for the result. On
  // failure it stays open for another try.
  if (mLimit->change(chosen)) {
    QString text = chosen == 0 ? UI_TEXT("273", "'履歴なし'に設定しました。")
                               : UI_TEXT("274", "履歴数の上限を %d 件に設定しました。").replace("%d", QString::number(chosen));
    QMessageBox::information(this, limitCaption(), text);
    QDialog::accept();
  } else {
    QMessageBox::critical(this, limitCaption(), UI_TEXT("275", "設定に失敗しました。\n再度お試しください。"));
  }
}

// ---- entry points -------------------------------------------------------------------------

QWidget* openFileHistory(QWidget* parent, CSQLiteCom& store, FileInfoId fileInfoId) {
  // One window for each file. A pointer turns null when its window is destroyed, and the next call
  // for that file builds a new one in the same slot; a living window is reloaded instead.
  static std::map<FileInfoId, QPointer<CHistoryDlg>> windows;
  QPointer<CHistoryDlg>& w = windows[fileInfoId];
  if (!w) w = new CHistoryDlg(store, fileInfoId, parent);
  else w->reload();
  // Changing a window flag can hide a visible window, so show has to come after it.
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

QWidget* openHistoryLimit(QWidget* parent, CSQLiteCom& store, FileInfoId fileInfoId) {
  // A single window serves all files here: opening it for another file replaces the one shown.
  static QPointer<CSetHistoryDlg> window;
  if (!window) window = new CSetHistoryDlg(store, fileInfoId, parent);
  else window->openFor(fileInfoId);
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tarnhold::ui
