/*
 * Shows how one drive's storage is used, as rows of figures above a pie chart, in a single window
 * reused from drive to drive. openFor empties the window and has the figures read in the
 * background; the answer goes to mFigures, from which fill writes the fields and paintEvent draws
 * the chart. Until it arrives mHaveFigures is false and no chart is drawn. Indices 0 to 3 mean the
 * same in the legend, the colours and the slices.
 */
#include "services/ui/CDiskPropertyDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "services/Units.h"
#include "services/ui/Background.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"

namespace tarnhold::ui {
namespace {

// Margins around the chart in pixels. At the fixed size of 440 by 520 they leave a box 260 wide
// from 210 to 460, whose top paintEvent then lowers to 250.
constexpr int kTop = 210, kBottom = 60, kSide = 90;

QColor shade(int which, int intensity) {
  switch (which) {
    case 0: return QColor(0, 0, intensity);          // blue: current files
    case 1: return QColor(0, intensity, 0);          // green: history
    case 2: return QColor(intensity, intensity, 0);  // yellow: recycle bin
    default: return QColor(intensity, 0, intensity); // magenta: free
  }
}

}  // namespace

CDiskPropertyDlg::CDiskPropertyDlg(CSQLiteCom& store, char driveLetter, QWidget* parent)
    : QDialog(parent), mStore(store) {
  setObjectName("CDiskPropertyDlg");
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(UI_TEXT("1063", "アカウント名")), 0, 0);
  auto* account = new QLineEdit;
  account->setReadOnly(true);
  mFields[1064] = account;
  grid->addWidget(account, 0, 1, 1, 3);
  struct RowIds {
    const char* labelId;
    const char* label;
    int exact, shortField;
  } rows[] = {{"1069", "使用領域：", 1071, 1070},
              {"1072", "履　歴：", 1074, 1073},
              {"1075", "ごみ箱：", 1077, 1076},
              {"1081", "空き領域：", 1083, 1082},
              {"1084", "容　量：", 1086, 1085}};
  for (int i = 0; i < 5; ++i) {
    if (i < 4) {
      mLegend[i] = new QWidget;
      mLegend[i]->setFixedSize(14, 14);
      grid->addWidget(mLegend[i], i + 1, 0, Qt::AlignRight);
    }
    grid->addWidget(new QLabel(UI_TEXT(rows[i].labelId, rows[i].label)), i + 1, 1);
    auto* exact = new QLineEdit;
    exact->setReadOnly(true);
    exact->setAlignment(Qt::AlignRight);
    auto* shortField = new QLineEdit;
    shortField->setReadOnly(true);
    shortField->setAlignment(Qt::AlignRight);
    shortField->setFixedWidth(90);
    mFields[rows[i].exact] = exact;
    mFields[rows[i].shortField] = shortField;
    grid->addWidget(exact, i + 1, 2);
    grid->addWidget(shortField, i + 1, 3);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  mDriveLabel = new QLabel;
  mDriveLabel->setObjectName("label1087");
  mDriveLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(mDriveLabel);
  auto* ok = new QPushButton(tr("OK"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  // paintEvent places the chart with constants, so the size is fixed. openFor comes last because
  // it writes to mDriveLabel and clears every widget in mFields.
  setFixedSize(440, 520);
  openFor(driveLetter);
}

QLineEdit* CDiskPropertyDlg::field(int id) const {
  // A lookup with [] would insert a null pointer for an unknown id, and the loop in openFor that
  // clears the fields would then call through it.
  auto it = mFields.find(id);
  return it == mFields.end() ? nullptr : it->second;
}

void CDiskPropertyDlg::openFor(char driveLetter) {
  setWindowTitle(UI_TEXT("266", "Property of Drive %c:").replace("%c", QChar(driveLetter)));
  mDriveLabel->setText(UI_TEXT("267", "Drive %c:").replace("%c", QChar(driveLetter)));
  mHaveFigures = false;
  mLetter = driveLetter;
  for (auto& [id, f] : mFields) f->clear();
  update();
  // The work gets the store's address and the letter, not the dialog, so it touches no widget; the
  // store has to outlive it.
  CSQLiteCom* store = &mStore;
  runInBackground<DiskFigures>(
      this, [store, driveLetter] { return readDiskFigures(*store, driveLetter); },
      [this](const DiskFigures& f) {
        // A late answer for the drive shown before is not this drive's.
        if (f.driveLetter != mLetter) return;
        mFigures = f;
        mHaveFigures = true;
        fill();
        update();
        emit loaded();
      });
}

void CDiskPropertyDlg::fill() {
  mFields[1064]->setText(QString::fromStdString(mFigures.accountName));
  auto set = [this](int exact, int shortField, std::uint64_t v) {
    mFields[exact]->setText(UI_TEXT("268", "%s Bytes")
                                .replace("%s", QString::fromStdString(FormatThousands(static_cast<std::int64_t>(v)))));
    mFields[shortField]->setText(QString::fromStdString(FormatByteUnits(v)));
  };
  set(1071, 1070, mFigures.real);
  set(1074, 1073, mFigures.history);
  set(1077, 1076, mFigures.deleted);
  // The largest 64-bit value stands for no quota. It is caught before set sees it, since the cast
  // to a signed number would make it -1.
  if (mFigures.capacity == std::numeric_limits<std::uint64_t>::max()) {
    // No quota: free space and capacity have no figure to show.
    for (int id : {1083, 1086}) mFields[id]->setText(UI_TEXT("187", "No Limit"));
    for (int id : {1082, 1085}) mFields[id]->clear();
    return;
  }
  set(1083, 1082, mFigures.free);
  set(1086, 1085, mFigures.capacity);
}

void CDiskPropertyDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!mHaveFigures) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF box(kSide, kTop, width() - 2 * kSide, height() - kTop - kBottom);
  box.setTop(box.top() + 40);  // below the last row of figures
  PieSlices slices = pieSlices(mFigures.realShare, mFigures.historyShare, mFigures.deletedShare);
  // Qt counts angles anticlockwise from 3 o'clock in 1/16 degree; the chart
  // starts at 9 o'clock and runs clockwise.
  auto angle = [](float percent) { return static_cast<int>(std::lround(-percent * 3.6 * 16)); };
  // The pie is drawn twice, dark first and then bright 10 pixels higher, so the dark one shows as
  // a rim below. A first slice of 25 percent spans angle(25) = -1440, or 90 degrees clockwise, and
  // the next starts at 2880 - 1440 = 1440, which is 12 o'clock.
  for (int layer = 0; layer < 2; ++layer) {
    int intensity = layer == 0 ? 127 : 255;
    QRectF r = layer == 0 ? box : box.translated(0, -10);
    float from = 0;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
      if (slices.drawn[i]) {
        p.setBrush(shade(i, intensity));
        p.drawPie(r, 180 * 16 + angle(from), angle(slices.end[i] - from));
      }
      // Moves on even when the slice was not drawn, so that the next one, and the free space at
      // the end, start at the right place.
      from = slices.end[i];
    }
    p.setBrush(shade(3, intensity));
    p.drawPie(r, 180 * 16 + angle(from), angle(100.0f - from));
  }
  for (int i = 0; i < 4; ++i) {
    // The legend widgets only hold a place in the grid; the colour is painted on the dialog at
    // that spot.
    QRect legend(mLegend[i]->mapTo(this, QPoint(0, 0)), mLegend[i]->size());
    p.fillRect(legend, shade(i, 255));
  }
}

QWidget* openDiskProperty(QWidget* parent, CSQLiteCom& store, char driveLetter) {
  static QPointer<CDiskPropertyDlg> window;
  // The pointer turns null when the window is destroyed, and the next call builds a new one. Until
  // then a call only hands over the letter; its parent and store are not used.
  if (!window) window = new CDiskPropertyDlg(store, driveLetter, parent);
  else window->openFor(driveLetter);
  // Brought to the front, not kept above every other window.
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tarnhold::ui
