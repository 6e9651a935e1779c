// The Nautilus module loaded as Nautilus loads it: dlopen, then
// nautilus_module_initialize with a type module and
// nautilus_module_list_types; the providers driven with file infos for
// paths on a mounted drive of the real client.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ipc/MessageSocket.h"
#include "shellext/core/CContextMenu.h"
#include "tests/shellext/FakeFileInfo.h"
#include "tests/shellext/ShellExtFixture.h"

namespace tarnhold::shellext::testing {
namespace {

using e2e::E2eEnv;

// The smallest type module: the types it registers stay loaded.
struct TestModule {
  GTypeModule parent;
};
struct TestModuleClass {
  GTypeModuleClass parent;
};
gboolean loadModule(GTypeModule*) { return TRUE; }
void unloadModule(GTypeModule*) {}
void testModuleClassInit(gpointer klass, gpointer) {
  G_TYPE_MODULE_CLASS(klass)->load = loadModule;
  G_TYPE_MODULE_CLASS(klass)->unload = unloadModule;
}
GType testModuleType() {
  static GType t = g_type_register_static_simple(G_TYPE_TYPE_MODULE, "TarnholdTestTypeModule", sizeof(TestModuleClass),
                                                 testModuleClassInit, sizeof(TestModule), nullptr, GTypeFlags(0));
  return t;
}

class NautilusModule : public ShellExtE2e {
 protected:
  void SetUp() override {
    ShellExtE2e::SetUp();
    if (HasFatalFailure()) return;
    // The module reads where the client is from its process's environment;
    // the values are put back at the end, since the next test's harness
    // makes its folders under TMPDIR (this one's goes with it).
    for (const std::string& e : env.environment()) {
      std::size_t eq = e.find('=');
      std::string name = e.substr(0, eq);
      const char* old = getenv(name.c_str());
      savedEnvironment.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
    }
    handle = dlopen(TARNHOLD_NAUTILUS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto init = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
    auto list = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
    shutdown = reinterpret_cast<void (*)()>(dlsym(handle, "nautilus_module_shutdown"));
    ASSERT_TRUE(init && list && shutdown);
    installFakeLookup();
    // One type module for the process, as Nautilus has: GObject refuses a
    // second module registering the same types.
    static GTypeModule* typeModule = [] {
      GTypeModule* m = G_TYPE_MODULE(g_object_new(testModuleType(), nullptr));
      return g_type_module_use(m) ? m : nullptr;
    }();
    ASSERT_NE(nullptr, typeModule);
    init(typeModule);
    const GType* types = nullptr;
    int count = 0;
    list(&types, &count);
    ASSERT_EQ(1, count);
    provider = G_OBJECT(g_object_new(types[0], nullptr));
    ASSERT_TRUE(NAUTILUS_IS_INFO_PROVIDER(provider));
    ASSERT_TRUE(NAUTILUS_IS_MENU_PROVIDER(provider));
  }
  void TearDown() override {
    for (FakeFileInfo* f : files) fakeFileInfoUnref(f);
    if (provider) g_object_unref(provider);
    if (shutdown) shutdown();
    // The module stays mapped, as Nautilus keeps it: its types are registered.
    ShellExtE2e::TearDown();
    for (auto it = savedEnvironment.rbegin(); it != savedEnvironment.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

  FakeFileInfo* file(const std::string& relative, bool dir = false) {
    files.push_back(fakeFileInfoNew(relative.empty() ? env.mountPoint() : env.drive(relative), dir));
    return files.back();
  }
  std::vector<std::string> emblemsOf(FakeFileInfo* f) {
    fakeClearEmblems(f);
    NautilusOperationHandle* h = nullptr;
    // Nautilus always hands over a completion closure; the module answers
    // at once and never calls it.
    GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_ref(done);
    g_closure_sink(done);
    EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE,
              nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), asFileInfo(f), done, &h));
    g_closure_unref(done);
    return fakeEmblems(f);
  }
  // Runs the main loop (the module's notice source) until cond holds.
  template <class F>
  bool pumpUntil(F cond, std::chrono::milliseconds timeout) {
    return e2e::waitUntil(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return cond();
        },
        timeout);
  }
  GList* fileItems(std::initializer_list<FakeFileInfo*> selected) {
    GList* list = nullptr;
    for (FakeFileInfo* f : selected) list = g_list_append(list, asFileInfo(f));
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), list);
    g_list_free(list);
    return items;
  }

  void* handle = nullptr;
  void (*shutdown)() = nullptr;
  GObject* provider = nullptr;
  std::vector<FakeFileInfo*> files;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};

struct ItemView {
  std::string name, label;
  bool sensitive;
};

std::vector<ItemView> submenuOf(GList* items, NautilusMenuItem** top = nullptr) {
  std::vector<ItemView> out;
  if (!items || items->next) return out;
  NautilusMenu* menu = nullptr;
  g_object_get(items->data, "menu", &menu, nullptr);
  if (top) *top = NAUTILUS_MENU_ITEM(items->data);
  if (!menu) return out;
  GList* children = nautilus_menu_get_items(menu);
  for (GList* l = children; l; l = l->next) {
    char *name = nullptr, *label = nullptr;
    gboolean sensitive = FALSE;
    g_object_get(l->data, "name", &name, "label", &label, "sensitive", &sensitive, nullptr);
    out.push_back({name, label, sensitive != FALSE});
    g_free(name);
    g_free(label);
  }
  nautilus_menu_item_list_free(children);
  g_object_unref(menu);
  return out;
}

NautilusMenuItem* itemNamed(GList* items, const std::string& name) {
  NautilusMenu* menu = nullptr;
  g_object_get(items->data, "menu", &menu, nullptr);
  NautilusMenuItem* found = nullptr;
  GList* children = nautilus_menu_get_items(menu);
  for (GList* l = children; l; l = l->next) {
    char* n = nullptr;
    g_object_get(l->data, "name", &n, nullptr);
    if (name == n) found = NAUTILUS_MENU_ITEM(g_object_ref(l->data));
    g_free(n);
  }
  nautilus_menu_item_list_free(children);
  g_object_unref(menu);
  return found;
}

TEST_F(NautilusModule, EmblemsFollowTheUploadWithoutAReload) {
  ASSERT_TRUE(std::filesystem::create_directories(env.drive("docs")));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/a.txt"), "a"));
  ASSERT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  FakeFileInfo* synced = file("docs/a.txt");
  EXPECT_TRUE(pumpUntil([&] { return emblemsOf(synced) == std::vector<std::string>{"tarnhold-synced"}; }, 30s))
      << ::testing::PrintToString(emblemsOf(synced));

  // Held back by the service: pending, and so is its folder.
  ASSERT_EQ(200, env.fault("PUT", "/zovoda/webdav/", 503, 100000));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/p.txt"), "p"));
  FakeFileInfo* pending = file("docs/p.txt");
  FakeFileInfo* folder = file("docs", true);
  EXPECT_TRUE(pumpUntil([&] { return emblemsOf(pending) == std::vector<std::string>{"tarnhold-pending"}; }, 30s));
  // The folder follows once the closed file is queued for upload.
  EXPECT_TRUE(pumpUntil([&] { return emblemsOf(folder) == std::vector<std::string>{"tarnhold-pending"}; }, 30s));

  // Not on a drive: no emblem.
  FakeFileInfo* outside = file("../outside.txt");
  EXPECT_TRUE(emblemsOf(outside).empty());
  FakeFileInfo* otherLetter = fakeFileInfoNew(config.mountRoot + "/L/x.txt", false);
  files.push_back(otherLetter);
  EXPECT_TRUE(emblemsOf(otherLetter).empty());

  // The upload goes through: the client's notice invalidates the file and
  // its folder, and the next question gets the synced emblem.
  int before = fakeInvalidations(pending);
  int folderBefore = fakeInvalidations(folder);
  env.clearFaults();
  EXPECT_TRUE(pumpUntil([&] { return fakeInvalidations(pending) > before; }, 60s));
  EXPECT_TRUE(pumpUntil([&] { return emblemsOf(pending) == std::vector<std::string>{"tarnhold-synced"}; }, 30s));
  EXPECT_GT(fakeInvalidations(folder), folderBefore);
  EXPECT_EQ(std::vector<std::string>{"tarnhold-synced"}, emblemsOf(folder));

  // Refused by the service (its disk is full): an error, not pending.
  ASSERT_EQ(200, env.fault("PUT", "/zovoda/webdav/", 403, 100000));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/full.txt"), "no room"));
  FakeFileInfo* refused = file("docs/full.txt");
  EXPECT_TRUE(pumpUntil([&] { return emblemsOf(refused) == std::vector<std::string>{"tarnhold-error"}; }, 30s))
      << ::testing::PrintToString(emblemsOf(refused));
  env.clearFaults();
}

TEST_F(NautilusModule, MenuItemsReachTheProgram) {
  ASSERT_TRUE(std::filesystem::create_directories(env.drive("docs")));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/a.txt"), "a"));
  ASSERT_TRUE(waitForRecord("K:\\docs\\a.txt"));
  FileInfoId id = 0;
  ASSERT_TRUE(lookup->recordOfPath("K:\\docs\\a.txt", id));
  FakeFileInfo* a = file("docs/a.txt");
  FakeFileInfo* docs = file("docs", true);

  // Without the program: the items say so and are greyed.
  GList* items = fileItems({a});
  auto idle = submenuOf(items);
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ("Tarnhold@Disk is not running. Start it to use this command.", idle.front().label);
  for (const ItemView& v : idle) EXPECT_FALSE(v.sensitive) << v.label;
  nautilus_menu_item_list_free(items);

  ipc::MessageEndpoint program;
  ASSERT_TRUE(program.open(ipc::socketPath(config.runtimeDir)));
  items = fileItems({a});
  NautilusMenuItem* top = nullptr;
  auto view = submenuOf(items, &top);
  char* topLabel = nullptr;
  g_object_get(top, "label", &topLabel, nullptr);
  EXPECT_STREQ("Tarnhold@Disk", topLabel);
  g_free(topLabel);
  std::vector<std::string> labels;
  for (const ItemView& v : view) labels.push_back(v.label + (v.sensitive ? "" : " (greyed)"));
  EXPECT_EQ((std::vector<std::string>{"Make this File public...", "Show this file histories...",
                                      "Open public file management dialog...", "File history limit...",
                                      "Recycle Bin", "Delete complete in this folder (greyed)", "Disk properties"}),
            labels);
  NautilusMenuItem* link = itemNamed(items, "TarnholdShellExt::6");
  ASSERT_NE(nullptr, link);
  nautilus_menu_item_activate(link);
  g_object_unref(link);
  auto got = program.receive(5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(32779u, got->msg.message);
  EXPECT_EQ(static_cast<std::uint64_t>(id) & 0xffffffffu, got->msg.wParam);
  EXPECT_EQ(static_cast<std::int64_t>(static_cast<std::uint64_t>(id) >> 32), got->msg.lParam);
  nautilus_menu_item_list_free(items);

  // The background of a folder: the folder menu; its disk-properties item
  // sends the letter.
  items = nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), asFileInfo(docs));
  ASSERT_FALSE(submenuOf(items).empty());
  EXPECT_EQ("Make this Folder public...", submenuOf(items).front().label);
  NautilusMenuItem* disk = itemNamed(items, "TarnholdShellExt::10");
  ASSERT_NE(nullptr, disk);
  nautilus_menu_item_activate(disk);
  g_object_unref(disk);
  got = program.receive(5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(32784u, got->msg.message);
  EXPECT_EQ(static_cast<std::uint64_t>('K'), got->msg.wParam);
  nautilus_menu_item_list_free(items);

  // Two items, or an item off the drives: no entry.
  EXPECT_EQ(nullptr, fileItems({a, docs}));
  FakeFileInfo* outside = file("../outside.txt");
  EXPECT_EQ(nullptr, fileItems({outside}));
}

}  // namespace
}  // namespace tarnhold::shellext::testing
