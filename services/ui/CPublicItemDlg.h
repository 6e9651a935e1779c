#pragma once
// Creation of a public link for a file or a folder, and the same dialog in
// its check-and-change mode for an existing link (the management window
// sends the change). The kinds differ in five steps: the layout, the
// validation, their own request parameters, the message caption and which
// inputs they enable.
#include <QDate>
#include <QDialog>

#include <functional>
#include <memory>

#include "services/PublicLinks.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tarnhold::ui {

class CPublicItemDlg : public QDialog {
  Q_OBJECT
 public:
  // Creation mode (record given) or check-and-change mode (existing given).
  CPublicItemDlg(std::shared_ptr<CPublicLinks> links, FileInfoId fileInfoId, bool isFolder, const QString& name,
                 QWidget* parent = nullptr);
  CPublicItemDlg(const ShareRecord& existing, QWidget* parent = nullptr);
  ~CPublicItemDlg() override;

  bool isCreation() const { return mCreation; }
  QString url() const;
  // The settings as edited (change mode: taken into this copy on OK).
  const ShareRecord& edited() const { return mEdited; }
  void setOpenList(std::function<void()> openList) { mOpenList = std::move(openList); }
  // For tests: message boxes are recorded instead of shown.
  QString lastMessage() const { return mLastMessage; }
  void setQuiet(bool quiet) { mQuiet = quiet; }

  QLineEdit* passwordField() const { return mPassword; }
  QLineEdit* confirmField() const { return mConfirm; }
  QComboBox* countLimit() const { return mCount; }
  QCheckBox* expiryCheck() const { return mExpiryOn; }
  QDateEdit* expiryDate() const { return mExpiry; }
  QRadioButton* kindButton(int index) const { return mKind[index]; }
  QPushButton* okButton() const { return mOk; }
  QPushButton* copyButton() const { return mCopy; }
  QPushButton* mailButton() const { return mMail; }
  QPushButton* tweetButton() const { return mTweet; }
  QPushButton* cancelButton() const { return mCancel; }
  void setStatusUpdateUrl(const QString& url) { mStatusUpdateUrl = url; }
  // Exposed for tests: the checks and the typing rules.
  void checkPassword(QLineEdit* field);
  void countEdited(const QString& text);
  // The URLs the share buttons open.
  QString mailUrl() const;
  QString tweetUrl() const;

 signals:
  void created(bool ok);

 public:
  void accept() override;

 private:
  void build(const QString& name);
  // The kind's steps.
  void layoutForMode();
  bool validate();
  void appendOwnParameters(NewShare& share) const;
  void message(const QString& text, int icon);
  void enableInputs(bool on);
  void finishCreation(bool ok, const std::string& url);

  std::shared_ptr<CPublicLinks> mLinks;
  FileInfoId mFileInfoId = 0;
  bool mIsFolder = false;
  bool mCreation = true;
  ShareRecord mEdited;
  // The expiry as the change dialog first showed it.
  bool mShownExpiryOn = false;
  QDate mShownExpiry;
  std::function<void()> mOpenList;
  QString mStatusUpdateUrl = "https://twitter.com/intent/tweet";
  QString mLastMessage;
  bool mQuiet = false;

  QLineEdit* mName = nullptr;
  QLineEdit* mUrl = nullptr;
  QLineEdit* mPassword = nullptr;
  QLineEdit* mConfirm = nullptr;
  QComboBox* mCount = nullptr;
  QCheckBox* mExpiryOn = nullptr;
  QDateEdit* mExpiry = nullptr;
  QRadioButton* mKind[3] = {nullptr, nullptr, nullptr};
  QProgressBar* mProgress = nullptr;
  QPushButton *mOk = nullptr, *mCopy = nullptr, *mMail = nullptr, *mTweet = nullptr, *mCancel = nullptr,
              *mOpenListButton = nullptr;
  QLabel *mNameLabel = nullptr, *mUrlLabel = nullptr, *mNewUrlLabel = nullptr;
  QWidget *mPasswordRow = nullptr, *mKindRow = nullptr, *mCountRow = nullptr;
};

}  // namespace tarnhold::ui
