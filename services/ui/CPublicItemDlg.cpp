#include "services/ui/CPublicItemDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "services/ui/Background.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::ui {
namespace {

// This text doubles as a value: the count field means unlimited when it equals this string, so the
// list item and the comparisons must share it.
QString noLimit() { return UI_TEXT("187", "No Limit"); }

}  // namespace

CPublicItemDlg::CPublicItemDlg(std::shared_ptr<CPublicLinks> links, FileInfoId fileInfoId, bool isFolder,
                               const QString& name, QWidget* parent)
    : QDialog(parent), mLinks(std::move(links)), mFileInfoId(fileInfoId), mIsFolder(isFolder), mCreation(true) {
  build(name);
}

CPublicItemDlg::CPublicItemDlg(const ShareRecord& existing, QWidget* parent)
    : QDialog(parent), mIsFolder(!existing.isFile), mCreation(false), mEdited(existing) {
  build(QString::fromStdString(toUtf8(existing.name)));
  mUrl->setText(QString::fromStdString(existing.accessUrl));
  mPassword->setText(QString::fromStdString(existing.accessPassword));
  mConfirm->setText(QString::fromStdString(existing.accessPassword));
  if (existing.accessCountLimit > 0) mCount->setEditText(QString::number(existing.accessCountLimit));
  if (!existing.accessDateLimit.empty()) {
    QDate stored = QDate::fromString(QString::fromStdString(existing.accessDateLimit.substr(0, 10)), "yyyy/MM/dd");
    // An expired link shows its own date, not today's: the minimum would
    // otherwise move the date, and confirming would revive the link.
    if (stored.isValid() && stored < mExpiry->minimumDate()) mExpiry->setMinimumDate(stored);
    mExpiryOn->setChecked(true);
    mExpiry->setDate(stored);
  }
  mShownExpiryOn = mExpiryOn->isChecked();
  mShownExpiry = mExpiry->date();
  int kind = existing.shareKind >= 1 && existing.shareKind <= 3 ? existing.shareKind - 1 : 0;
  mKind[kind]->setChecked(true);
}

// The links are null in edit mode, hence the test.
CPublicItemDlg::~CPublicItemDlg() {
  if (mLinks) mLinks->abort();
}

// Creates the widgets for both modes and both item types, even those that end up hidden, so the
// other methods can use them without null checks. layoutForMode() comes last because it hides and
// renames what was built here.
void CPublicItemDlg::build(const QString& name) {
  setObjectName(mIsFolder ? "CPublicFolderDlg" : "CPublicFileDlg");
  auto* form = new QFormLayout;
  mName = new QLineEdit(name);
  mName->setObjectName("edit1020");
  mName->setReadOnly(true);
  mNameLabel = new QLabel;
  form->addRow(mNameLabel, mName);

  // Password, count and permission each sit in a container of their own, so hiding that one widget
  // removes the labels as well.
  mPasswordRow = new QWidget;
  auto* pw = new QFormLayout(mPasswordRow);
  pw->setContentsMargins(0, 0, 0, 0);
  mPassword = new QLineEdit;
  mPassword->setObjectName("edit1023");
  mPassword->setEchoMode(QLineEdit::Password);
  mConfirm = new QLineEdit;
  mConfirm->setObjectName("edit1025");
  mConfirm->setEchoMode(QLineEdit::Password);
  pw->addRow(UI_TEXT("171", "Password(required)"), mPassword);
  pw->addRow(UI_TEXT("172", "Re-Type Password(required)"), mConfirm);
  form->addRow(mPasswordRow);

  mCountRow = new QWidget;
  auto* cl = new QFormLayout(mCountRow);
  cl->setContentsMargins(0, 0, 0, 0);
  mCount = new QComboBox;
  mCount->setObjectName("combo1053");
  mCount->setEditable(true);
  mCount->addItem(noLimit());
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50}) mCount->addItem(QString::number(n));
  cl->addRow(UI_TEXT("162", "Download Count Limit"), mCount);
  form->addRow(mCountRow);

  auto* expiryRow = new QHBoxLayout;
  mExpiryOn = new QCheckBox;
  // The date starts two weeks ahead but has no effect until the box is checked: accept() then
  // reads it, and otherwise sends an empty date.
  mExpiry = new QDateEdit(QDate::currentDate().addDays(14));
  mExpiry->setObjectName("date1017");
  mExpiry->setCalendarPopup(true);
  mExpiry->setMinimumDate(QDate::currentDate());
  mExpiry->setDisplayFormat("yyyy/MM/dd");
  mExpiry->setEnabled(false);
  expiryRow->addWidget(mExpiryOn);
  expiryRow->addWidget(mExpiry, 1);
  form->addRow(UI_TEXT("163", "Expiry Date"), expiryRow);
  connect(mExpiryOn, &QCheckBox::toggled, mExpiry, &QWidget::setEnabled);

  mKindRow = new QGroupBox;
  auto* kinds = new QVBoxLayout(mKindRow);
  const char* kindIds[3][2] = {{"173", "Allow both Download and Upload"},
                               {"174", "Allow only Download"},
                               {"175", "Allow only Upload"}};
  for (int i = 0; i < 3; ++i) {
    mKind[i] = new QRadioButton(UI_TEXT(kindIds[i][0], kindIds[i][1]));
    kinds->addWidget(mKind[i]);
  }
  mKind[0]->setChecked(true);
  form->addRow(mKindRow);

  mUrlLabel = new QLabel;
  mNewUrlLabel = new QLabel(UI_TEXT("165", "New URL"));
  mUrl = new QLineEdit;
  mUrl->setObjectName("edit1030");
  mUrl->setReadOnly(true);
  mProgress = new QProgressBar;
  mProgress->setObjectName("progress1082");
  mProgress->setRange(0, 0);
  mProgress->hide();
  form->addRow(mUrlLabel);
  form->addRow(mNewUrlLabel, mUrl);
  form->addRow(mProgress);

  auto* shareRow = new QHBoxLayout;
  mCopy = new QPushButton(UI_TEXT("184", "Copy to Clipboard"));
  mMail = new QPushButton(UI_TEXT("167", "Notify by e-Mail"));
  mTweet = new QPushButton(UI_TEXT("168", "Notify by Twitter"));
  for (auto* b : {mCopy, mMail, mTweet}) shareRow->addWidget(b);
  auto* buttons = new QHBoxLayout;
  mOpenListButton = new QPushButton(UI_TEXT("190", "Open List"));
  mOk = new QPushButton(mCreation ? UI_TEXT("164", "Create") : tr("OK"));
  mOk->setDefault(true);
  mCancel = new QPushButton(UI_TEXT("169", "Cancel"));
  buttons->addWidget(mOpenListButton);
  buttons->addStretch(1);
  buttons->addWidget(mOk);
  buttons->addWidget(mCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(shareRow);
  layout->addLayout(buttons);

  // accept() is virtual, so this click runs the version below with its checks, not the plain
  // closing of QDialog.
  connect(mOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(mCopy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(mUrl->text()); });
  connect(mMail, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl(mailUrl())); });
  connect(mTweet, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl(tweetUrl())); });
  // Opens the list, and closes this dialog only if a URL is already there; before that the user's
  // input would be lost.
  connect(mOpenListButton, &QPushButton::clicked, this, [this] {
    if (mOpenList) mOpenList();
    if (!mUrl->text().isEmpty()) close();
  });
  connect(mPassword, &QLineEdit::editingFinished, this, [this] { checkPassword(mPassword); });
  connect(mConfirm, &QLineEdit::editingFinished, this, [this] { checkPassword(mConfirm); });
  // textEdited fires for typing but not for setText(), so the corrections made in countEdited()
  // don't call it again.
  connect(mCount->lineEdit(), &QLineEdit::textEdited, this, &CPublicItemDlg::countEdited);
  layoutForMode();
}

// Folders have a password and a permission but no download limit; files are the reverse. Copying
// and notifying need a URL, so at creation those buttons stay disabled until finishCreation()
// enables them.
void CPublicItemDlg::layoutForMode() {
  if (mIsFolder) {
    setWindowTitle(mCreation ? UI_TEXT("159", "Create Public Folder URL")
                             : UI_TEXT("181", "Check and Update Public Folder Info"));
    mNameLabel->setText(UI_TEXT("161", "Folder Name"));
    mUrlLabel->setText(mCreation ? UI_TEXT("166", "Created URL To...") : UI_TEXT("183", "Public Folder URL To..."));
    mCountRow->hide();
  } else {
    setWindowTitle(mCreation ? UI_TEXT("158", "Create Public File URL")
                             : UI_TEXT("180", "Check and Update Public File Info"));
    mNameLabel->setText(UI_TEXT("160", "File Name"));
    mUrlLabel->setText(mCreation ? UI_TEXT("166", "Created URL To...") : UI_TEXT("182", "Public File URL To..."));
    mPasswordRow->hide();
    mKindRow->hide();
  }
  mOpenListButton->setVisible(mCreation);
  mNewUrlLabel->setVisible(mCreation);
  for (auto* b : {mCopy, mMail, mTweet}) b->setEnabled(!mCreation);
}

QString CPublicItemDlg::url() const { return mUrl->text(); }

// The text is recorded even when mQuiet suppresses the box, so it can still be read without a
// modal window.
void CPublicItemDlg::message(const QString& text, int icon) {
  mLastMessage = text;
  if (mQuiet) return;
  QString title = mIsFolder ? UI_TEXT("159", "Create Public Folder URL") : UI_TEXT("158", "Create Public File URL");
  QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
  box.exec();
}

// checkLinkPassword() returns 0 for an acceptable text and otherwise a number that selects the
// message. A rejected password is cleared, as its masked characters can't be checked by eye.
void CPublicItemDlg::checkPassword(QLineEdit* field) {
  int m = checkLinkPassword(field->text().toStdString());
  if (!m) return;
  message(m == 185 ? UI_TEXT("185", "Please enter password in less than 12 characters.")
                   : UI_TEXT("186", "Please enter password with English characters or Arabic numerals."),
          QMessageBox::Critical);
  field->clear();
  field->setFocus();
}

// Keeps the count field to plain digits and at most 100 while the user types. Typing "a" into "12"
// to get "1a2" brings a message, restores "12" and puts the cursor back at position 1.
void CPublicItemDlg::countEdited(const QString& text) {
  QString cleaned;
  int removedAt = -1;
  if (text == noLimit()) return;
  for (int i = 0; i < text.size(); ++i) {
    // The limit of 128 shuts out digits of other scripts and full-width ones, which isDigit()
    // alone accepts.
    if (text[i].isDigit() && text[i].unicode() < 128) cleaned += text[i];
    else removedAt = cleaned.size();
  }
  QLineEdit* edit = mCount->lineEdit();
  if (removedAt >= 0) {
    message(UI_TEXT("189", "Please enter only Arabic numerals into \"Download Count Limit\"."), QMessageBox::Critical);
    edit->setText(cleaned);
    edit->setCursorPosition(removedAt);
  }
  QString t = edit->text();
  // One or two digits can't exceed 99, so they are left alone. Of the longer texts, "250" becomes
  // 100, "000" becomes No Limit and "050" becomes 50.
  if (t.size() > 2 && t != "100") {
    int n = t.toInt();
    if (n > 100) edit->setText("100");
    else if (n == 0) mCount->setCurrentIndex(0);
    else {
      edit->setText(QString::number(n));
      edit->setCursorPosition(3);
    }
  }
}

// Returns false after telling the user why, and the dialog stays open.
bool CPublicItemDlg::validate() {
  if (!mIsFolder) {
    QString t = mCount->currentText();
    // Catches "0" and a blank field, which countEdited() lets through. The field is set to No
    // Limit, but the user has to confirm again, so the wider access isn't granted unnoticed.
    if (t != noLimit() && t.toInt() == 0) {
      message(UI_TEXT("188", "You cannot set 0 or blank \"Download Count Limit\".\nIt is looked upon as \"No limit\"."),
              QMessageBox::Warning);
      mCount->setCurrentIndex(0);
      return false;
    }
    return true;
  }
  if (mCreation && mPassword->text().isEmpty()) {
    message(UI_TEXT("178", "Please enter password."), QMessageBox::Critical);
    return false;
  }
  // Creation has already refused an empty password above. Edit mode accepts two empty fields, but
  // still fails if just one of them is filled.
  if ((!mPassword->text().isEmpty() || !mCreation) && mPassword->text() != mConfirm->text()) {
    message(UI_TEXT("177", "Please verify your password again."), QMessageBox::Critical);
    return false;
  }
  return true;
}

// Fills in what depends on the item type; accept() adds the expiry date. An empty countLimit
// stands for no limit, and the trip through toInt() drops leading zeros, so "07" is sent as "7".
void CPublicItemDlg::appendOwnParameters(NewShare& share) const {
  share.isFolder = mIsFolder;
  if (mIsFolder) {
    share.password = mPassword->text().toStdString();
    for (int i = 0; i < 3; ++i)
      if (mKind[i]->isChecked()) share.shareKind = i + 1;
  } else {
    QString t = mCount->currentText();
    share.countLimit = t == noLimit() ? std::string() : std::to_string(t.toInt());
  }
}

// The date field also depends on its check box: enabling everything after a failed attempt must
// not open it while the box is off.
void CPublicItemDlg::enableInputs(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{mPassword, mConfirm, mCount, mExpiryOn, mExpiry, mKind[0],
                                                    mKind[1], mKind[2]})
    w->setEnabled(on && (w != mExpiry || mExpiryOn->isChecked()));
}

void CPublicItemDlg::accept() {
  std::string date = mExpiryOn->isChecked() ? mExpiry->date().toString("yyyy/MM/dd").toStdString() : std::string();
  if (!validate()) return;
  if (!mCreation) {
    // A date the user left as shown stays as stored, time part and all:
    // confirming without a change sends nothing.
    const bool dateKept = mExpiryOn->isChecked() == mShownExpiryOn && (!mShownExpiryOn || mExpiry->date() == mShownExpiry);
    if (!dateKept) mEdited.accessDateLimit = date;
    if (mIsFolder) {
      mEdited.accessPassword = mPassword->text().toStdString();
      for (int i = 0; i < 3; ++i)
        if (mKind[i]->isChecked()) mEdited.shareKind = i + 1;
    } else {
      QString t = mCount->currentText();
      mEdited.accessCountLimit = t == noLimit() ? 0 : t.toInt();
    }
    QDialog::accept();
    return;
  }
  enableInputs(false);
  mOk->setEnabled(false);
  mCancel->setEnabled(false);
  mUrl->hide();
  mProgress->show();
  NewShare share;
  appendOwnParameters(share);
  share.dateLimit = date;
  auto links = mLinks;
  FileInfoId id = mFileInfoId;
  using Result = std::pair<int, std::string>;
  runInBackground<Result>(
      this,
      [links, id, share] {
        std::string url;
        int rc = links->create(id, share, url);
        return Result{rc, url};
      },
      [this](const Result& r) { finishCreation(r.first == 200, r.second); });
}

// On failure the inputs and both buttons are unlocked for another try. On success inputs and OK
// stay disabled, so this dialog can't create a second link, and Cancel turns into Exit.
void CPublicItemDlg::finishCreation(bool ok, const std::string& url) {
  mProgress->hide();
  mUrl->show();
  if (!ok) {
    enableInputs(true);
    mOk->setEnabled(true);
    mCancel->setEnabled(true);
    message(UI_TEXT("176", "Creation of URL Failed"), QMessageBox::Critical);
    emit created(false);
    return;
  }
  mUrl->setText(QString::fromStdString(url));
  mCancel->setText(UI_TEXT("170", "Exit"));
  for (auto* b : {mCopy, mMail, mTweet, mCancel}) b->setEnabled(true);
  emit created(true);
}

// Subject and body are percent-encoded separately, because an "&" inside the shared URL would
// otherwise end the body; encoded it becomes %26.
QString CPublicItemDlg::mailUrl() const {
  QString body = UI_TEXT("mail.body", "このURLにアクセスしてください。%s").replace("%s", mUrl->text());
  return "mailto:?subject=" + QString::fromUtf8(QUrl::toPercentEncoding(UI_TEXT("mail.subject", "ファイルを共有しましょう。"))) +
         "&body=" + QString::fromUtf8(QUrl::toPercentEncoding(body));
}

QString CPublicItemDlg::tweetUrl() const {
  QString text = UI_TEXT("tweet.text", "ファイルを共有しましょう。このURLにアクセスしてください。%s").replace("%s", mUrl->text());
  return mStatusUpdateUrl + "?status=" + QString::fromStdString(UrlEncodeUtf8(text.toStdString()));
}

QWidget* openPublicLinkCreate(QWidget* parent, CSQLiteCom& store, const ServiceSettings& settings,
                              FileInfoId fileInfoId, std::function<void()> openList) {
  ResultRows rows;
  // A failed lookup or an empty result makes the item count as a file; only the flag "d", in
  // either case, makes it a folder.
  bool isFolder = store.getFileAccountInfo(fileInfoId, rows) && !rows.empty() &&
                  asciiLower(rows.front()["file_directory_flag"]) == "d";
  std::wstring name;
  store.buildFilePath(fileInfoId, name, 0);
  auto links = std::make_shared<CPublicLinks>(store, settings);
  auto* dlg = new CPublicItemDlg(links, fileInfoId, isFolder, QString::fromStdString(toUtf8(name)), parent);
  // The dialog deletes itself when closed, so the returned pointer must not be used after that.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setStatusUpdateUrl(QString::fromStdString(settings.statusUpdateUrl));
  CSQLiteCom* s = &store;
  // The button may be pressed long after this function has returned, so the settings are copied.
  // The store is kept as a plain pointer and has to outlive the dialog.
  ServiceSettings copy = settings;
  dlg->setOpenList(openList ? openList : [parent, s, copy] { openPublicLinkList(parent, *s, copy); });
  // Set before show(), because changing window flags on a visible widget hides it.
  dlg->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dlg->show();
  dlg->raise();
  dlg->activateWindow();
  return dlg;
}

}  // namespace tarnhold::ui
