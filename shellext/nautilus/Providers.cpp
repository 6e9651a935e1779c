#include "shellext/nautilus/Providers.h"

#include "shellext/nautilus/NautilusApi.h"

#include <string>
#include <vector>

#include "shellext/nautilus/ShellExtModule.h"

namespace {

using namespace tarnhold::shellext;

constexpr std::size_t kMaxAsked = 200000;

struct TarnholdShellExt {
  GObject parent;
};
struct TarnholdShellExtClass {
  GObjectClass parent;
};

// The drive path of a file the file manager shows; empty when it is not on
// a drive (no emblem, no menu, no database access).
std::string drivePathOfFile(ModuleState& s, NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (!location) return {};
  char* path = g_file_get_path(location);  // null for a location that is not local
  g_object_unref(location);
  if (!path) return {};
  std::string posix = path;
  g_free(path);
  std::string drive = drivePathOf(s.config.mountRoot, posix);
  if (!drive.empty()) {
    // Bounded: a file manager browsing for days must not grow without end.
    // Forgetting only costs a refresh that the next showing of the folder
    // does anyway.
    if (s.asked.size() >= kMaxAsked) s.asked.clear();
    s.asked.insert(posix);
  }
  return drive;
}

NautilusOperationResult updateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                       NautilusOperationHandle**) {
  ModuleState* s = moduleState();
  if (!s) return NAUTILUS_OPERATION_COMPLETE;
  std::string drive = drivePathOfFile(*s, file);
  if (drive.empty()) return NAUTILUS_OPERATION_COMPLETE;
  unsigned attributes = nautilus_file_info_is_directory(file) ? kAttributeDirectory : kAttributeNormal;
  bool keptOffline = false, refused = false;
  int overlay = primaryOverlay(s->lookup.overlaysOf(drive, attributes, &keptOffline, &refused));
  // A refused upload is not pending: it shows the error emblem instead.
  const bool pending = overlay == kOverlayPending || overlay == kOverlaySharedPending;
  if (const char* emblem = refused && pending ? kRefusedEmblem : emblemOfOverlay(overlay))
    nautilus_file_info_add_emblem(file, emblem);
  if (keptOffline) nautilus_file_info_add_emblem(file, kKeptOfflineEmblem);
  return NAUTILUS_OPERATION_COMPLETE;
}

void cancelUpdate(NautilusInfoProvider*, NautilusOperationHandle*) {}

struct Command {
  int offset;
  std::string target;
};

void tellUser(const std::string& text) {
  // The file manager's own application shows it as a desktop notification.
  if (GApplication* app = g_application_get_default()) {
    GNotification* n = g_notification_new(loadText(1014, languageFromEnvironment()).c_str());
    g_notification_set_body(n, text.c_str());
    g_application_send_notification(app, "tarnhold-shellext", n);
    g_object_unref(n);
  } else {
    g_message("%s", text.c_str());
  }
}

void onActivate(NautilusMenuItem*, gpointer data) {
  ModuleState* s = moduleState();
  const Command* c = static_cast<const Command*>(data);
  if (!s || !c) return;
  InvokeOutcome out = s->menu.invoke(c->offset, c->target);
  if (out.kind == InvokeOutcome::kNotRunning || out.kind == InvokeOutcome::kNotFound) tellUser(out.text);
}

void freeCommand(gpointer data, GClosure*) { delete static_cast<Command*>(data); }

// The submenu entry "Tarnhold@Disk" with the model's commands. The
// extension menu has no separators: the groups follow one another.
GList* menuItems(const ContextMenuModel& m) {
  NautilusMenuItem* top = nautilus_menu_item_new("TarnholdShellExt::Menu", m.caption.c_str(), m.help.c_str(), nullptr);
  NautilusMenu* sub = nautilus_menu_new();
  for (const MenuEntry& e : m.entries) {
    if (e.offset == Offset::kSeparator) continue;
    std::string name = "TarnholdShellExt::" + std::to_string(e.offset);
    const char* icon = nullptr;
    if (e.offset == Offset::kRecycleBin) icon = m.recycleBinEmpty ? "user-trash" : "user-trash-full";
    NautilusMenuItem* item = nautilus_menu_item_new(name.c_str(), e.caption.c_str(), e.help.c_str(), icon);
    g_object_set(item, "sensitive", e.enabled ? TRUE : FALSE, nullptr);
    if (e.offset >= 0)
      g_signal_connect_data(item, "activate", G_CALLBACK(onActivate), new Command{e.offset, m.targetPath}, freeCommand,
                            GConnectFlags(0));
    nautilus_menu_append_item(sub, item);
    g_object_unref(item);
  }
  nautilus_menu_item_set_submenu(top, sub);
  g_object_unref(sub);
  return g_list_append(nullptr, top);
}

GList* getFileItems(NautilusMenuProvider*, GList* files) {
  ModuleState* s = moduleState();
  if (!s || !files || files->next) return nullptr;  // two or more items: no entry
  std::string drive = drivePathOfFile(*s, NAUTILUS_FILE_INFO(files->data));
  if (drive.empty()) return nullptr;
  auto model = s->menu.build({drive}, "");
  return model ? menuItems(*model) : nullptr;
}

GList* getBackgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder) {
  ModuleState* s = moduleState();
  if (!s || !folder) return nullptr;
  std::string drive = drivePathOfFile(*s, folder);
  if (drive.empty()) return nullptr;
  auto model = s->menu.build({}, drive);
  return model ? menuItems(*model) : nullptr;
}

void infoProviderInit(gpointer gIface, gpointer) {
  auto* iface = static_cast<NautilusInfoProviderInterface*>(gIface);
  iface->update_file_info = updateFileInfo;
  iface->cancel_update = cancelUpdate;
}

void menuProviderInit(gpointer gIface, gpointer) {
  auto* iface = static_cast<NautilusMenuProviderInterface*>(gIface);
  iface->get_file_items = getFileItems;
  iface->get_background_items = getBackgroundItems;
}

GType gType = 0;

void classInit(gpointer, gpointer) {}
void instanceInit(GTypeInstance*, gpointer) {}

}  // namespace

extern "C" {

// Called at every load of the module: a type module registers its types
// again each time it is used.
void tarnhold_shellext_register_type(GTypeModule* module) {
  static const GTypeInfo info = {
      sizeof(TarnholdShellExtClass), nullptr, nullptr, classInit, nullptr, nullptr, sizeof(TarnholdShellExt), 0,
      instanceInit, nullptr};
  gType = g_type_module_register_type(module, G_TYPE_OBJECT, "TarnholdShellExt", &info, GTypeFlags(0));
  static const GInterfaceInfo infoProvider = {infoProviderInit, nullptr, nullptr};
  static const GInterfaceInfo menuProvider = {menuProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, gType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
  g_type_module_add_interface(module, gType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
}

GType tarnhold_shellext_get_type(void) { return gType; }

}  // extern "C"
