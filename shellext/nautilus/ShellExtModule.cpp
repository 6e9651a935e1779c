// The module's entry points as Nautilus loads it (dlopen, then
// nautilus_module_initialize and nautilus_module_list_types), the one
// extension type implementing the info and menu providers, and the
// refresh of emblems when the client reports a change.
#include "shellext/nautilus/ShellExtModule.h"

#include <glib-unix.h>
#include "shellext/nautilus/NautilusApi.h"

#include "common/TextConv.h"
#include "shellext/nautilus/Providers.h"

namespace tarnhold::shellext {
namespace {

ModuleState* gState = nullptr;

void invalidatePath(const std::string& posixPath) {
  GFile* location = g_file_new_for_path(posixPath.c_str());
  // Only a file the file manager holds: lookup never creates one.
  if (NautilusFileInfo* file = nautilus_file_info_lookup(location)) {
    nautilus_file_info_invalidate_extension_info(file);
    g_object_unref(file);
  }
  g_object_unref(location);
}

void onNotice(ModuleState& s, const ShellNotice& notice) {
  for (const std::wstring* p : {&notice.path, &notice.path2}) {
    if (p->empty()) continue;
    std::string posix = posixPathOf(s.config.mountRoot, toUtf8(*p));
    if (posix.empty()) continue;
    invalidatePath(posix);
    // A folder's emblem follows its direct children.
    std::size_t slash = posix.rfind('/');
    if (slash != std::string::npos && slash > s.config.mountRoot.size() + 1) invalidatePath(posix.substr(0, slash));
    if (notice.event == ShellEvent::Delete || notice.event == ShellEvent::RmDir) s.asked.erase(posix);
  }
}

gboolean onNoticeReadable(gint, GIOCondition, gpointer) {
  ModuleState* s = gState;
  if (!s) return G_SOURCE_REMOVE;
  ShellNoticeListener::Batch batch = s->listener.drain();
  if (batch.everything) {
    std::vector<std::string> all(s->asked.begin(), s->asked.end());
    for (const std::string& path : all) invalidatePath(path);
  }
  for (const ShellNotice& n : batch.notices) onNotice(*s, n);
  return G_SOURCE_CONTINUE;
}

}  // namespace

ModuleState* moduleState() { return gState; }

const char* emblemOfOverlay(int overlayClass) {
  switch (overlayClass) {
    case kOverlaySynced: return "tarnhold-synced";
    case kOverlayPending: return "tarnhold-pending";
    case kOverlayDeleted: return "tarnhold-deleted";
    case kOverlayShared: return "tarnhold-shared";
    case kOverlaySharedPending: return "tarnhold-shared-pending";
    default: return nullptr;
  }
}

}  // namespace tarnhold::shellext

using tarnhold::shellext::gState;

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
  tarnhold_shellext_register_type(module);
  if (gState) return;
  gState = new tarnhold::shellext::ModuleState(tarnhold::shellext::ShellExtConfig::fromEnvironment());
  // Without the listener emblems still show; they only follow changes when
  // the folder is shown again.
  if (gState->listener.open(tarnhold::shellNoticeFolder(gState->config.runtimeDir)))
    gState->noticeSource = g_unix_fd_add(gState->listener.fd(), G_IO_IN, tarnhold::shellext::onNoticeReadable, nullptr);
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) {
  if (!gState) return;
  if (gState->noticeSource) g_source_remove(gState->noticeSource);
  delete gState;
  gState = nullptr;
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* numTypes) {
  static GType list[1];
  list[0] = tarnhold_shellext_get_type();
  *types = list;
  *numTypes = 1;
}

}  // extern "C"
