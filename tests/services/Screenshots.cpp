// Screenshots of the storage-service windows with the fixture's account:
//   services_screenshots OUTDIR en|ja
// writes OUTDIR/services-<window>.png.
#include <QApplication>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

#include "services/ui/CDeletedDlg.h"
#include "services/ui/CDiskPropertyDlg.h"
#include "services/ui/CHistoryDlg.h"
#include "services/ui/CPublicInfoDlg.h"
#include "services/ui/CPublicItemDlg.h"
#include "services/ui/UiText.h"
#include "tests/services/UiFixture.h"
#include "platform/paths/Paths.h"

using namespace tarnhold;
using namespace tarnhold::ui;

namespace {

// The 300 ms run the event loop, so the window can lay itself out and paint before it is grabbed.
bool save(QWidget& w, const QString& dir, const char* name) {
  w.show();
  QTest::qWait(300);
  bool ok = w.grab().save(dir + "/services-" + name + ".png");
  std::printf("%s %s\n", name, ok ? "saved" : "FAILED");
  w.hide();
  return ok;
}

template <class W, class Signal>
void waitFor(W& w, Signal signal) {
  // The spy sees only what is emitted from here on, so the window must send its signal from the
  // event loop and not from its constructor. After 20 seconds the caller goes on and saves the
  // window as it stands.
  QSignalSpy spy(&w, signal);
  spy.wait(20000);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the argument check because Qt takes its own options out of argc and argv, and
  // before any widget is made.
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: services_screenshots OUTDIR en|ja\n");
    return 2;
  }
  QString dir = argv[1];
  if (!installServicesTranslator(argv[2])) return 1;
  test::UiFixture f;
  if (!f.setUp()) return 1;
  // As the program does: drive paths shown below the (usual) mount root.
  paths::setUserMountRoot("~/TarnholdDisk");
  // Combined with &=, so a failed picture does not stop the later ones but still turns the exit
  // status to 1.
  bool ok = true;
  {
    // Each window has its own block and is destroyed before the next one is built.
    CDeletedDlg bin(*f.store, f.mountRoot(), {});
    ok &= save(bin, dir, "recycle-bin");
  }
  {
    CHistoryDlg history(*f.store, f.records["/docs/report.txt"]);
    waitFor(history, &CHistoryDlg::loaded);
    ok &= save(history, dir, "file-history");
  }
  {
    CSetHistoryDlg limit(*f.store, f.records[""]);
    waitFor(limit, &CSetHistoryDlg::loaded);
    ok &= save(limit, dir, "history-limit");
  }
  auto links = std::make_shared<CPublicLinks>(*f.store, f.settings);
  {
    CPublicItemDlg file(links, f.records["/docs/report.txt"], false, "report.txt");
    ok &= save(file, dir, "link-create-file");
    CPublicItemDlg folder(links, f.records["/pub"], true, "pub");
    ok &= save(folder, dir, "link-create-folder");
  }
  {
    CPublicInfoDlg list(*f.store, f.settings);
    waitFor(list, &CPublicInfoDlg::loaded);
    ok &= save(list, dir, "link-list");
    // The same window is saved a second time under another name, after a switch to its second tab.
    list.tabs()->setCurrentIndex(1);
    ok &= save(list, dir, "link-list-folders");
    if (!list.records().empty()) {
      ShareRecord folderRecord;
      // The last record that is not a file wins; without one the dialog gets a default record.
      for (const auto& r : list.records())
        if (!r.isFile) folderRecord = r;
      CPublicItemDlg change(folderRecord, nullptr);
      ok &= save(change, dir, "link-change-folder");
    }
  }
  {
    CDiskPropertyDlg disk(*f.store, 'K');
    waitFor(disk, &CDiskPropertyDlg::loaded);
    ok &= save(disk, dir, "disk-property");
  }
  return ok ? 0 : 1;
}
