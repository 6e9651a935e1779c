#pragma once
// The account dialog (template 107) for the three kinds, in new and edit
// mode, on the Save sequence of accounts/NodeAddDlg. The network proof
// (PROPFIND or node look-up) runs on a thread of its own; meanwhile the
// dialog shows that it is working and keeps painting. Closing the dialog
// while the proof runs drops its result.
#include <QDialog>
#include <functional>
#include <memory>

#include "accounts/NodeAddDlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarnhold::gui {

class CAccountDialog : public QDialog {
  Q_OBJECT
 public:
  // sharedHost: the host name shown before the shared-folder address.
  // onWebSite: the web-site button (storage account), which posts the
  // contract-page command to the main window.
  CAccountDialog(std::unique_ptr<CNodeAddDlg> logic, QString sharedHost, std::function<void()> onWebSite,
                 QWidget* parent = nullptr);
  ~CAccountDialog() override;

  // The Save button (also for tests): runs the sequence.
  void OnOK();
  bool isWorking() const { return working_; }
  // The message boxes of this dialog go here when set (tests); otherwise a
  // box with the caption "Tarnhold@Disk".
  void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

  QLineEdit* accountField() const { return account_; }
  QLineEdit* passwordField() const { return password_; }
  QLineEdit* addressField() const { return address_; }
  QComboBox* deviceCombo() const { return device_; }
  QComboBox* driveCombo() const { return drive_; }
  QPushButton* saveButton() const { return save_; }
  const SaveOutcome& lastOutcome() const { return outcome_; }

  // The dialog's text of a message of the Save sequence.
  static QString messageText(const std::string& message);
  // A duplicate refused by the store: the title message and which rule.
  static QString clashText(const SaveOutcome& outcome);

 signals:
  void proofFinished();

 private:
  void buildLayout(const QString& sharedHost);
  void fillDriveLetters();
  void setWorking(bool working);
  void onProofDone(CheckResult result);
  void finishSave();
  void showMessage(const QString& text);

  std::shared_ptr<CNodeAddDlg> logic_;
  std::function<void()> onWebSite_;
  std::function<void(const QString&)> messageSink_;
  int kind_ = 0;
  char pendingLetter_ = 0;
  bool working_ = false;
  SaveOutcome outcome_;
  QLineEdit* account_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* address_ = nullptr;
  QComboBox* device_ = nullptr;
  QComboBox* drive_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace tarnhold::gui
