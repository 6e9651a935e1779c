#pragma once
// How the storage of one drive is used, as figures and a pie chart. The
// three figures of the service are read on a thread of their own; the
// fields and the chart are filled once all are known.
#include <QDialog>

#include "services/DiskProperties.h"

class QLabel;
class QLineEdit;

namespace tarnhold::ui {

class CDiskPropertyDlg : public QDialog {
  Q_OBJECT
 public:
  CDiskPropertyDlg(CSQLiteCom& store, char driveLetter, QWidget* parent = nullptr);
  // Hands over another letter and repeats the opening steps.
  void openFor(char driveLetter);
  const DiskFigures& figures() const { return mFigures; }
  QLineEdit* field(int id) const;

 signals:
  void loaded();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void fill();

  CSQLiteCom& mStore;
  DiskFigures mFigures;
  char mLetter = 0;  // the drive shown; answers for another are dropped
  bool mHaveFigures = false;
  std::map<int, QLineEdit*> mFields;
  QLabel* mDriveLabel = nullptr;
  QWidget* mLegend[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace tarnhold::ui
