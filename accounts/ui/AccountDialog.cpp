#include "accounts/ui/AccountDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "common/TextConv.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }

QLabel* fieldLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  l->setObjectName(QStringLiteral("fieldLabel"));
  l->setMinimumWidth(96);
  l->setContentsMargins(6, 2, 6, 2);
  return l;
}

}  // namespace

CAccountDialog::CAccountDialog(std::unique_ptr<CNodeAddDlg> logic, QString sharedHost,
                               std::function<void()> onWebSite, QWidget* parent)
    : QDialog(parent), logic_(std::move(logic)), onWebSite_(std::move(onWebSite)), kind_(logic_->GetKind()) {
  setObjectName(QStringLiteral("AccountDialog"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // White ground, labels on light cyan.
  setStyleSheet(QStringLiteral("QDialog { background: white; } "
                               "QLabel#fieldLabel { background: rgb(215, 238, 242); }"));
  buildLayout(sharedHost);
  fillDriveLetters();
}

CAccountDialog::~CAccountDialog() = default;

QString CAccountDialog::messageText(const std::string& message) {
  if (message == AccountText::kAuthFailure) {
    //% "Authentication Failure, Please check your Account Name and Password."
    return qtTrId("IDS_ACCOUNT_AUTH_FAILURE");
  }
  if (message == AccountText::kRetryLater) {
    //% "Authentication Failure.\nPlease retry after passing for a while."
    return qtTrId("IDS_ACCOUNT_RETRY_LATER");
  }
  if (message == AccountText::kConnectionFailure) {
    //% "Connection Failure. Please check your Internet connection."
    return qtTrId("IDS_ACCOUNT_CONNECTION_FAILURE");
  }
  if (message == AccountText::kSharedFolderFailure) {
    //% "Could not access the shared folder!\nPlease double check your shared folder configuration and Internet connection."
    return qtTrId("IDS_ACCOUNT_SHARED_FOLDER_FAILURE");
  }
  if (message == AccountText::kTitleExists) {
    //% "Node with a given title already exists!"
    return qtTrId("IDS_ACCOUNT_TITLE_EXISTS");
  }
  if (message == AccountText::kErrorOccurred) {
    //% "Error occurred."
    return qtTrId("IDS_ERROR_OCCURRED");
  }
  return QString::fromStdString(message);
}

QString CAccountDialog::clashText(const SaveOutcome& out) {
  //% "Node with a given title already exists!"
  QString text = qtTrId("IDS_ACCOUNT_TITLE_EXISTS");
  const QString name = QString::fromStdString(out.clashName);
  const QString drive = QString(QChar(out.clashDrive)) + QLatin1Char(':');
  switch (out.clash) {
    case SaveOutcome::Clash::DriveLetter:
      //% "The drive letter %1 is already used by the account \"%2\". Please choose another drive letter."
      return text + QLatin1Char('\n') + qtTrId("IDS_ACCOUNT_CLASH_LETTER").arg(drive, name);
    case SaveOutcome::Clash::SameAccount:
      //% "This account is already registered as \"%1\" on drive %2."
      return text + QLatin1Char('\n') + qtTrId("IDS_ACCOUNT_CLASH_SAME").arg(name, drive);
    case SaveOutcome::Clash::NodeAndShared:
      //% "The account \"%1\" on drive %2 already uses this user on this node: a node and a shared folder on it cannot both be registered for the same user."
      return text + QLatin1Char('\n') + qtTrId("IDS_ACCOUNT_CLASH_NODE_AND_SHARED").arg(name, drive);
    default: return text;
  }
}

void CAccountDialog::buildLayout(const QString& sharedHost) {
  const bool edit = logic_->isEditMode();
  QString caption, description;
  switch (kind_) {
    case kKindStorage:
      if (edit) {
        //% "Update account"
        caption = qtTrId("IDS_STORAGE_CAPTION_EDIT");
        //% "Tarnhold@Diskのパスワードおよび、ドライブレターを変更できます。"
        description = qtTrId("IDS_STORAGE_DESCRIPTION_EDIT");
      } else {
        //% "Add New Disk"
        caption = qtTrId("IDS_32888");
        //% "Please enter an Account name and Password of an existing Tarnhold@Disk account, and select a new drive letter."
        description = qtTrId("IDS_STORAGE_DESCRIPTION_NEW");
      }
      break;
    case kKindNode:
      if (edit) {
        //% "Edit Node Configuration"
        caption = qtTrId("IDS_NODE_CAPTION_EDIT");
      } else {
        //% "Add Node Configuration"
        caption = qtTrId("IDS_NODE_CAPTION_NEW");
      }
      //% "Please enter an E-mail, Password and select a device of an existing Tarnhold account.\nNode Name will be detected automatically."
      description = qtTrId("IDS_NODE_DESCRIPTION");
      break;
    default:
      if (edit) {
        //% "Edit Shared Folder Configuration"
        caption = qtTrId("IDS_SHARED_CAPTION_EDIT");
      } else {
        //% "Add Shared Folder Configuration"
        caption = qtTrId("IDS_SHARED_CAPTION_NEW");
      }
      //% "Please enter the address, Username and Password of an existing Tarnhold Shared Folder."
      description = qtTrId("IDS_SHARED_DESCRIPTION");
      break;
  }
  setWindowTitle(caption);

  auto* desc = new QLabel(description, this);
  desc->setWordWrap(true);
  desc->setMinimumWidth(360);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  int row = 0;
  account_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  drive_ = new QComboBox(this);
  for (QWidget* w : {static_cast<QWidget*>(account_), static_cast<QWidget*>(password_), static_cast<QWidget*>(drive_)})
    w->setMinimumWidth(200);

  if (kind_ == kKindSharedFolder) {
    address_ = new QLineEdit(this);
    address_->setMinimumWidth(200);
    grid->addWidget(fieldLabel(sharedHost + QLatin1Char('/'), this), row, 0);
    grid->addWidget(address_, row++, 1);
    //% "Username"
    grid->addWidget(fieldLabel(qtTrId("IDS_LABEL_USERNAME"), this), row, 0);
  } else {
    //% "Account"
    grid->addWidget(fieldLabel(qtTrId("IDS_LABEL_ACCOUNT"), this), row, 0);
  }
  grid->addWidget(account_, row++, 1);
  //% "Password"
  grid->addWidget(fieldLabel(qtTrId("IDS_LABEL_PASSWORD"), this), row, 0);
  grid->addWidget(password_, row++, 1);
  if (kind_ == kKindNode) {
    device_ = new QComboBox(this);
    for (int i = 0; i < kDeviceCount; ++i) {
      //% "Select device"
      device_->addItem(i == 0 ? qtTrId("IDS_SELECT_DEVICE") : QString::fromLatin1(kDeviceNames[i]));
    }
    //% "Device"
    grid->addWidget(fieldLabel(qtTrId("IDS_LABEL_DEVICE"), this), row, 0);
    grid->addWidget(device_, row++, 1);
  }
  //% "Drive"
  grid->addWidget(fieldLabel(qtTrId("IDS_LABEL_DRIVE"), this), row, 0);
  grid->addWidget(drive_, row++, 1);

  // Control 1022: the status line, where the proof shows that it works.
  status_ = new QLabel(QString(), this);
  busy_ = new QProgressBar(this);
  busy_->setRange(0, 0);
  busy_->setMaximumHeight(12);
  busy_->setTextVisible(false);
  busy_->hide();
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_);
  statusRow->addWidget(busy_, 1);

  //% "Save"
  save_ = new QPushButton(qtTrId("IDS_BUTTON_SAVE"), this);
  save_->setDefault(true);
  //% "Cancel"
  cancel_ = new QPushButton(qtTrId("IDS_BUTTON_CANCEL"), this);
  connect(save_, &QPushButton::clicked, this, &CAccountDialog::OnOK);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save_);
  buttons->addSpacing(40);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 20, 32, 20);
  layout->setSpacing(12);
  layout->addWidget(desc);
  layout->addLayout(grid);
  layout->addLayout(statusRow);
  layout->addLayout(buttons);

  if (kind_ == kKindStorage) {
    //% "Please click this button to junp to the Web site of Confirmation and changing of Contract and ID/PW."
    auto* note = new QLabel(qtTrId("IDS_STORAGE_WEBSITE_NOTE"), this);
    note->setWordWrap(true);
    //% "To Web Site"
    auto* web = new QPushButton(qtTrId("IDS_STORAGE_WEBSITE_BUTTON"), this);
    web->setMinimumWidth(web->fontMetrics().horizontalAdvance(web->text()) + 32);
    connect(web, &QPushButton::clicked, this, [this] {
      if (onWebSite_) onWebSite_();
    });
    layout->addSpacing(12);
    layout->addWidget(note);
    auto* webRow = new QHBoxLayout;
    webRow->addWidget(web);
    webRow->addStretch(1);
    layout->addLayout(webRow);
  }

  if (const auto& item = logic_->editedItem()) {
    account_->setText(q(item->accountName));
    password_->setText(QString::fromStdString(item->password));
    if (address_) address_->setText(q(item->nodeName) + q(item->rootDir));
    if (device_ && item->deviceType >= 0 && item->deviceType < kDeviceCount) device_->setCurrentIndex(item->deviceType);
    // The storage account's name cannot change.
    if (kind_ == kKindStorage) account_->setEnabled(false);
  }
  setFixedSize(sizeHint());
}

void CAccountDialog::fillDriveLetters() {
  std::vector<char> letters = logic_->offeredDriveLetters();
  char selected = logic_->selectedDriveLetter();
  for (char l : letters) {
    drive_->addItem(QStringLiteral("%1:").arg(QChar(l)));
    if (l == selected) drive_->setCurrentIndex(drive_->count() - 1);
  }
}

void CAccountDialog::showMessage(const QString& text) {
  if (text.isEmpty()) return;
  if (messageSink_) {
    messageSink_(text);
    return;
  }
  QMessageBox::warning(this, QStringLiteral("Tarnhold@Disk"), text);
}

void CAccountDialog::setWorking(bool working) {
  working_ = working;
  for (QWidget* w : {static_cast<QWidget*>(account_), static_cast<QWidget*>(password_),
                     static_cast<QWidget*>(drive_), static_cast<QWidget*>(save_)}) {
    w->setEnabled(!working && !(w == account_ && kind_ == kKindStorage && logic_->isEditMode()));
  }
  if (address_) address_->setEnabled(!working);
  if (device_) device_->setEnabled(!working);
  //% "Checking the account..."
  status_->setText(working ? qtTrId("IDS_ACCOUNT_CHECKING") : QString());
  busy_->setVisible(working);
}

void CAccountDialog::OnOK() {
  if (working_) return;
  AccountFields fields;
  fields.accountName = account_->text().toStdString();
  fields.password = password_->text().toStdString();
  if (address_) fields.address = address_->text().toStdString();
  if (device_) fields.deviceIndex = device_->currentIndex();
  QString letterText = drive_->currentText();
  char letter = letterText.isEmpty() ? 0 : letterText.at(0).toLatin1();
  if (letter == 0) {
    //% "No drive letter from H to Z is free."
    showMessage(qtTrId("IDS_ACCOUNT_NO_FREE_LETTER"));
    return;
  }
  if (std::optional<SaveOutcome> early = logic_->prepareSave(fields, letter)) {
    outcome_ = *early;
    showMessage(messageText(early->message));
    return;
  }
  pendingLetter_ = letter;
  setWorking(true);
  // The proof talks to the service: off this thread. The logic object stays
  // alive with the thread even when the dialog is closed meanwhile.
  std::shared_ptr<CNodeAddDlg> logic = logic_;
  QPointer<CAccountDialog> self(this);
  std::thread([logic, self] {
    CheckResult r = logic->Validate();
    QMetaObject::invokeMethod(qApp, [self, r] { if (self) self->onProofDone(r); }, Qt::QueuedConnection);
  }).detach();
}

void CAccountDialog::onProofDone(CheckResult result) {
  setWorking(false);
  emit proofFinished();
  if (!isVisible() && result.passed) return;  // closed while the proof ran: nothing is stored
  if (!result.passed) {
    outcome_ = SaveOutcome{};
    outcome_.message = result.message;
    showMessage(messageText(result.message));
    return;
  }
  finishSave();
}

void CAccountDialog::finishSave() {
  outcome_ = logic_->commitSave(pendingLetter_);
  switch (outcome_.end) {
    case SaveOutcome::End::Ok: accept(); return;
    case SaveOutcome::End::StayOpen:
      showMessage(outcome_.clash != SaveOutcome::Clash::None ? clashText(outcome_) : messageText(outcome_.message));
      return;
    case SaveOutcome::End::Cancel:
      showMessage(messageText(outcome_.message));
      reject();
      return;
  }
}

}  // namespace tarnhold::gui
