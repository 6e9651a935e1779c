// The storage-service windows on the offscreen platform against the local
// service: what they list, the menus they offer, their operations and
// their messages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <fstream>
#include <sstream>

#include "services/ui/CDeletedDlg.h"
#include "services/ui/CDiskPropertyDlg.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/CHistoryDlg.h"
#include "services/ui/CPublicInfoDlg.h"
#include "services/ui/CPublicItemDlg.h"
#include "services/ui/RowsModel.h"
#include "tests/services/UiFixture.h"

namespace tarnhold::ui::test {
namespace {

// Answers every message box that opens with the button, and keeps its text.
class Answerer {
 public:
  // The timer fires from whichever event loop is running, including the nested one of a modal box,
  // so a box can be answered while the test itself is blocked in the call that opened it.
  explicit Answerer(QMessageBox::StandardButton button) {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this, button] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        // The text is taken before the click, since the click may close the box.
        texts << box->text();
        QAbstractButton* b = box->button(button);
        // A box without the wanted button gets its first one, so an Answerer for Yes can also
        // dismiss a plain notice.
        if (!b) b = box->buttons().value(0);
        b->click();
      }
    });
    timer.start();
  }
  QStringList texts;
  QTimer timer;
};

// Separators become "-", so a comparison covers the grouping of a menu as well as its entries.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which then fails the comparison with the expected content.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Windows : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the store and the
  // service without checking them again. Each test has a fixture object of its own.
  void SetUp() override { ASSERT_TRUE(f.setUp()) << f.error(); }
  UiFixture f;
};

TEST_F(Windows, RecycleBinListsRestoresAndOffersTheMenusOfTheClick) {
  CDeletedDlg dlg(*f.store, f.mountRoot(), {});
  ASSERT_EQ(dlg.model()->rowCount(), 1);
  EXPECT_EQ(dlg.model()->row(0).cells[0], "K:\\gone.txt");
  EXPECT_TRUE(dlg.action(32782)->isEnabled());
  EXPECT_FALSE(dlg.action(32771)->isEnabled());  // nothing selected
  // Empty space: the view choices, then emptying and restoring everything.
  QMenu* none = dlg.contextMenuFor(-1);
  EXPECT_EQ(menuTexts(none), QStringList({"&View", "-", "ごみ箱を空にする(&B)", "&Recycled all files"}));
  dlg.list()->selectAll();
  QMenu* file = dlg.contextMenuFor(0);
  EXPECT_EQ(menuTexts(file).size(), 7);
  EXPECT_EQ(file->defaultAction()->text(), "Show &History");
  EXPECT_EQ(dlg.action(32771)->text(), "&Delete this Item.");

  Answerer ok(QMessageBox::Ok);
  dlg.action(32772)->trigger();
  // Waits for both the question and the result message, and for the dialog to be idle; the row
  // count and the service's state are only settled after that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isBusy() && ok.texts.size() == 2; }, 20000)) << ok.texts.size();
  EXPECT_EQ(ok.texts, QStringList({"May I really rollback it?", "Returned"}));
  EXPECT_EQ(dlg.model()->rowCount(), 0);
  EXPECT_FALSE(dlg.action(32782)->isEnabled());
  // Passes when the "deleted" member is absent as well as when it is false.
  EXPECT_FALSE(f.service().itemAt("/gone.txt", "alice@example.com").isMember("deleted") &&
               f.service().itemAt("/gone.txt", "alice@example.com")["deleted"].asBool());
}

TEST_F(Windows, RecycleBinRefusesFilesFromOtherDisks) {
  CDeletedDlg dlg(*f.store, f.mountRoot(), {});
  Answerer ok(QMessageBox::Ok);
  // One path lies outside the mount and the other on the drive. The single foreign path is enough
  // to have the whole drop refused.
  dlg.dropPaths({"/etc/hostname", QString::fromStdString(f.mountRoot() + "/K/docs")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ok.texts.isEmpty(); }, 5000));
  EXPECT_EQ(ok.texts.front(), "Tarnhold@Disk上のFile以外は削除できません。");
  EXPECT_EQ(dlg.model()->rowCount(), 1);
  // Nor the drive's own folder: that is the account's root.
  for (const char* root : {"/K", "/K/"}) {
    // Without clearing, the wait below would end at once on the message of the previous drop.
    ok.texts.clear();
    dlg.dropPaths({QString::fromStdString(f.mountRoot() + root)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ok.texts.isEmpty(); }, 5000)) << root;
    EXPECT_EQ(ok.texts.front(), "Tarnhold@Disk上のFile以外は削除できません。");
  }
  ResultRows rows;
  // No entry is in state 'R', so the refused drops left no such mark in the store, not even for
  // the docs folder that does lie on the drive.
  ASSERT_TRUE(f.store->execQuery("SELECT state FROM cache_file WHERE state = 'R';", {}, &rows) == 0);
  EXPECT_TRUE(rows.empty());
}

TEST_F(Windows, HistoryShowsVersionsSavesOneAndOffersWhatTheRowAllows) {
  CHistoryDlg dlg(*f.store, f.records["/docs/report.txt"]);
  // The spy must be in place before the event loop runs again, because wait() only sees a signal
  // that arrives after the spy was made.
  QSignalSpy loaded(&dlg, &CHistoryDlg::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  EXPECT_EQ(dlg.pathField()->text(), "K:\\docs\\report.txt 's history.");
  ASSERT_EQ(dlg.model()->rowCount(), 3);
  EXPECT_EQ(dlg.model()->row(1).cells[2], "1,500 KB");
  EXPECT_EQ(dlg.model()->row(2).cells[2], "1 KB");
  EXPECT_EQ(dlg.model()->row(0).cells[1], "Edited");
  EXPECT_EQ(dlg.sizePane()->text(), "1,500 KB");  // nothing selected: the total of 1,536,516 bytes
  EXPECT_EQ(menuTexts(dlg.contextMenuFor(-1)), QStringList({"Delete all the histories without newest(&A)"}));
  EXPECT_EQ(dlg.contextMenuFor(0)->actions().size(), 5);

  dlg.list()->setCurrentIndex(dlg.model()->index(2, 0));
  EXPECT_EQ(dlg.sizePane()->text(), "1 KB");
  dlg.list()->clearSelection();  // the total again
  EXPECT_EQ(dlg.sizePane()->text(), "1,500 KB");
  // Selects the middle version, so the saved file shows that the command works on the selected row
  // and not on the newest.
  dlg.list()->setCurrentIndex(dlg.model()->index(1, 0));
  std::string target = f.scratch("saved.txt");
  // The target and the property are set before the command runs. No Answerer exists in this test,
  // so nothing would press a button on a message box.
  dlg.setSaveTarget(QString::fromStdString(target));
  dlg.setProperty("quiet", true);
  QSignalSpy done(&dlg, &CHistoryDlg::operationFinished);
  dlg.runCommand(32773);
  ASSERT_TRUE(done.wait(20000));
  EXPECT_TRUE(done.front().front().toBool());
  // 1,536,000 bytes are the "1,500 KB" listed in row 1: 1,536,000 / 1024 = 1,500.
  EXPECT_EQ(readAll(target), std::string(1536000, 'b'));
}

TEST_F(Windows, HistoryLimitCleansTypingAndAsksBeforeLowering) {
  CSetHistoryDlg dlg(*f.store, f.records["/docs"]);
  QSignalSpy loaded(&dlg, &CSetHistoryDlg::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  EXPECT_EQ(dlg.combo()->currentIndex(), 3);  // the service's default
  dlg.setProperty("quiet", true);
  dlg.combo()->lineEdit()->setText("1a2");
  // Called directly because QLineEdit::setText does not emit textEdited. The result is "10" and
  // not "12", so the cleaning does more than drop the letter.
  dlg.textEdited("1a2");
  EXPECT_EQ(dlg.combo()->currentText(), "10");
  // The first entry stands for a limit of 0, as the service's state shows at the end. Going there
  // from the default at index 3 is a lowering and so brings up the question.
  dlg.combo()->setCurrentIndex(0);
  Answerer yes(QMessageBox::Yes);
  // The texts are read straight after accept() returns, without a wait, so question, change and
  // confirmation must all be finished inside the call. value() gives an empty string for a missing
  // message, which fails the comparison without reading past the end.
  dlg.accept();
  EXPECT_EQ(yes.texts.value(0), "本当に減らしますか？");
  EXPECT_EQ(yes.texts.value(1), "'履歴なし'に設定しました。");
  EXPECT_EQ(f.state()["user"]["historyLimit"].asInt(), 0);
}

TEST_F(Windows, PublicLinkDialogChecksInputAndCreatesTheLink) {
  auto links = std::make_shared<CPublicLinks>(*f.store, f.settings);
  CPublicItemDlg folder(links, f.records["/pub"], true, "pub");
  folder.setQuiet(true);
  EXPECT_EQ(folder.windowTitle(), "Create Public Folder URL");
  // Thirteen characters, one over the limit. The check reports it and empties the field, so the
  // accept() that follows meets an empty password and gives the other message. checkLinkPassword
  // takes an empty text as valid, so the demand for a password on a folder link is the dialog's
  // own.
  folder.passwordField()->setText("abcdefABC1234");
  folder.checkPassword(folder.passwordField());
  EXPECT_EQ(folder.lastMessage(), "Please enter password in less than 12 characters.");
  EXPECT_TRUE(folder.passwordField()->text().isEmpty());
  folder.accept();
  EXPECT_EQ(folder.lastMessage(), "Please enter password.");

  CPublicItemDlg file(links, f.records["/docs/report.txt"], false, "report.txt");
  file.setQuiet(true);
  EXPECT_FALSE(file.copyButton()->isEnabled());
  file.countLimit()->lineEdit()->setText("250");
  // As with the history limit, the handler is called by hand because setText sends no edit signal.
  // 250 is brought down to 100, the number looked for in the service's shares below.
  file.countEdited("250");
  EXPECT_EQ(file.countLimit()->currentText(), "100");
  QSignalSpy created(&file, &CPublicItemDlg::created);
  // No password is set here, and the link is still created: only the folder dialog above insists
  // on one. The outcome arrives later through created, whose first argument tells success.
  file.accept();
  ASSERT_TRUE(created.wait(20000));
  ASSERT_TRUE(created.front().front().toBool()) << file.lastMessage().toStdString();
  EXPECT_TRUE(file.url().startsWith(QString::fromStdString(f.service().base()) + "s/"));
  EXPECT_TRUE(file.copyButton()->isEnabled());
  EXPECT_EQ(file.cancelButton()->text(), "Exit");
  EXPECT_TRUE(file.tweetUrl().contains("?status=%E3%83%95"));
  EXPECT_TRUE(file.mailUrl().startsWith("mailto:?subject="));
  bool limited = false;
  // A local value keeps the array alive for the whole loop; ranging over a member of a temporary
  // would leave the loop with a dangling reference.
  Json::Value state = f.state();
  // Looks for the limit in any share, since the service may hold other links besides the new one.
  for (const auto& s : state["shares"]) limited |= s["accessCountLimit"].asInt() == 100;
  EXPECT_TRUE(limited);
}

// The change dialog of a link that has expired: confirming without an edit
// keeps the stored date as it is (time part too), so nothing is sent and the
// link is not revived; a date the user changes is taken.
TEST_F(Windows, ConfirmingAnExpiredLinkUnchangedKeepsItsDate) {
  ShareRecord expired;
  expired.name = L"pub";
  expired.isFile = false;
  expired.shareKind = 2;
  expired.accessPassword = "abc";
  // Long past and with a time of day, so both a refusal of old dates and a rewrite in the form
  // yyyy/MM/dd would show up in the comparison.
  expired.accessDateLimit = "2020/01/02 23:59:59";
  CPublicItemDlg dlg(expired, nullptr);
  dlg.setQuiet(true);
  dlg.accept();
  EXPECT_EQ(dlg.edited().accessDateLimit, "2020/01/02 23:59:59");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);

  CPublicItemDlg changed(expired, nullptr);
  changed.setQuiet(true);
  // Found by its object name, so renaming the widget breaks this test; the assertion stops it
  // before the null pointer is used.
  auto* date = changed.findChild<QDateEdit*>("date1017");
  ASSERT_NE(date, nullptr);
  // Counted from today, so the date lies in the future whenever the test runs. Once edited, the
  // date comes back without a time part, unlike the stored one above.
  date->setDate(QDate::currentDate().addDays(3));
  changed.accept();
  EXPECT_EQ(changed.edited().accessDateLimit, QDate::currentDate().addDays(3).toString("yyyy/MM/dd").toStdString());
}

// Rows that compare equal keep their tie order (newest first) whichever
// way the column is sorted.
TEST(RowsModelSort, TiesKeepTheirOrderInBothDirections) {
  RowsModel model({"Name"});
  std::vector<RowsModel::Row> rows(3);
  const char* names[] = {"same", "same", "other"};
  for (int i = 0; i < 3; ++i) {
    rows[i].cells << names[i];
    // The source number marks where a row came from, as two of the names are equal and could not
    // be told apart after sorting.
    rows[i].source = i;
  }
  model.setRows(std::move(rows));
  // The higher source number goes first among equals, standing in for "newest first".
  model.setTieOrder([](const RowsModel::Row& a, const RowsModel::Row& b, int) { return a.source > b.source; });
  auto order = [&] {
    std::vector<int> o;
    for (int r = 0; r < model.rowCount(); ++r) o.push_back(model.row(r).source);
    return o;
  };
  model.sort(0, Qt::AscendingOrder);
  EXPECT_EQ(order(), (std::vector<int>{2, 1, 0}));
  model.sort(0, Qt::DescendingOrder);
  // Simply reversing the ascending result 2, 1, 0 would give 0, 1, 2. The expected 1, 0, 2 turns
  // only the names round and leaves the two equal rows in their tie order.
  EXPECT_EQ(order(), (std::vector<int>{1, 0, 2}));
}

TEST_F(Windows, LinkListShowsBothTabsAndAsksWithTheNames) {
  CPublicInfoDlg dlg(*f.store, f.settings);
  QSignalSpy loaded(&dlg, &CPublicInfoDlg::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  ASSERT_EQ(dlg.fileModel()->rowCount(), 1);
  ASSERT_EQ(dlg.folderModel()->rowCount(), 1);
  EXPECT_EQ(dlg.fileModel()->row(0).cells[4], "5");
  // Share kind 2: download only.
  EXPECT_EQ(dlg.folderModel()->row(0).cells[3], "Allowed");
  EXPECT_EQ(dlg.folderModel()->row(0).cells[4], "");
  EXPECT_EQ(dlg.folderModel()->row(0).cells[5], "2031/03/31");
  // Records without a name stand for links whose item is gone. However many are selected, they
  // share one closing line after the bracketed names, and when there is nothing else the question
  // is worded differently.
  ShareRecord gone, named;
  named.name = L"report.txt";
  EXPECT_EQ(CPublicInfoDlg::deleteQuestion({gone, named, gone}),
            "Do you really delete the following public information?\r\n[report.txt]\nAnd selected deleted item");
  EXPECT_EQ(CPublicInfoDlg::deleteQuestion({gone}), "Do you really delete the selected deleted item?");
  // The records are copied out first, as the list is loaded anew after the deletion.
  std::vector<ShareRecord> all = dlg.records();
  dlg.setProperty("quiet", true);
  // A fresh spy set up before the call: the first one already holds the initial load, so it could
  // not show by its content that the list was read again.
  QSignalSpy again(&dlg, &CPublicInfoDlg::loaded);
  dlg.deleteRecords(all, true);
  ASSERT_TRUE(again.wait(20000));
  EXPECT_EQ(dlg.fileModel()->rowCount() + dlg.folderModel()->rowCount(), 0);
  EXPECT_EQ(f.state()["shares"].size(), 0u);
}

TEST_F(Windows, DiskPropertiesShowTheServicesFigures) {
  CDiskPropertyDlg dlg(*f.store, 'K');
  QSignalSpy loaded(&dlg, &CDiskPropertyDlg::loaded);
  ASSERT_TRUE(loaded.wait(20000));
  Json::Value use = f.state()["user"]["usage"];
  EXPECT_EQ(dlg.windowTitle(), "Property of Drive K:");
  EXPECT_EQ(dlg.field(1064)->text(), "alice@example.com");
  EXPECT_EQ(dlg.figures().real, use["real"].asUInt64());
  EXPECT_EQ(dlg.figures().deleted, use["deleted"].asUInt64());
  // The same rule as in computeDiskFigures: history is what remains of the full figure after the
  // real and the deleted bytes.
  EXPECT_EQ(dlg.figures().history, use["full"].asUInt64() - use["real"].asUInt64() - use["deleted"].asUInt64());
  // This field and the next show one amount in two forms: 1,536,500 / 1,048,576 = 1.465, which
  // becomes "1.47 MB".
  EXPECT_EQ(dlg.field(1074)->text(), "1,536,500 Bytes");
  EXPECT_EQ(dlg.field(1073)->text(), "1.47 MB");
  EXPECT_EQ(dlg.field(1086)->text(), "10,000,000,000 Bytes");
  // Painting the chart with the figures does not fail.
  dlg.grab();

  // Without a quota free space and capacity are unlimited, not negative.
  ResultRows rows;
  // The query and the check for rows come first, because front() on an empty result is undefined.
  ASSERT_TRUE(f.store->getAccountByDriveLetter(L'K', rows) && !rows.empty());
  // Changes the stored figures directly, then has the same window load them through openFor. The
  // new spy must exist before that call so that the wait covers the second load.
  f.store->updateStorageSize("0", "40000016", "0", "0", std::stoi(rows.front()["account_info_id"]));
  QSignalSpy again(&dlg, &CDiskPropertyDlg::loaded);
  dlg.openFor('K');
  ASSERT_TRUE(again.wait(20000));
  EXPECT_EQ(dlg.field(1083)->text(), "No Limit");
  EXPECT_EQ(dlg.field(1086)->text(), "No Limit");
  EXPECT_TRUE(dlg.field(1085)->text().isEmpty());
}

}  // namespace
}  // namespace tarnhold::ui::test

int main(int argc, char** argv) {
  // Must come before the QApplication is constructed, which is when Qt chooses its platform
  // plugin; set later, it would have no effect and the tests would need a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // One application object serves all the tests, because widgets cannot be created without it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Tests defined below main run too, since the TEST macros register them during static
  // initialisation, before main starts.
  return RUN_ALL_TESTS();
}

namespace tarnhold::ui::test {
namespace {

// The entry point the main frame calls for message 32784: one window, shown,
// given the new letter when asked again.
TEST_F(Windows, DiskPropertyEntryPointShowsOneWindow) {
  QWidget* w = openDiskProperty(nullptr, *f.store, 'K');
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Property of Drive K:");
  // The same pointer comes back, so a second request reuses the open window instead of adding
  // another.
  EXPECT_EQ(openDiskProperty(nullptr, *f.store, 'K'), w);
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));  // in front, not above all
  // Closed before the test ends, because the window was given the store that belongs to this
  // test's fixture.
  w->close();
}

}  // namespace
}  // namespace tarnhold::ui::test
