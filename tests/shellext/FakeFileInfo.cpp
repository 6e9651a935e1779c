/*
 * Registers a GObject type that implements the NautilusFileInfo interface and keeps its live
 * instances in a map by local path. Creating a fake enters it in the map, and its finalizer takes
 * it out again. Once installFakeLookup() has set the global getter, lookups by location are
 * answered from that map. Calls made through the interface change the fake's emblems and
 * invalidation count, which the functions at the end read back.
 */
#include "tests/shellext/FakeFileInfo.h"

#include <map>

extern "C" {
// Set by the file manager; the extension library's lookup calls it.
extern NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);
}

namespace tarnhold::shellext::testing {

// GObject has to be the first member, since GLib and the casts below treat a pointer to the one as
// a pointer to the other.
struct FakeFileInfo {
  GObject parent;
  GFile* location;
  gboolean directory;
  GPtrArray* emblems;
  int invalidations;
};

namespace {

struct FakeFileInfoClass {
  GObjectClass parent;
};

// Holds plain pointers without a reference, so the map does not keep a fake alive.
std::map<std::string, FakeFileInfo*>& live() {
  static std::map<std::string, FakeFileInfo*> m;
  return m;
}

FakeFileInfo* self(NautilusFileInfo* info) { return reinterpret_cast<FakeFileInfo*>(info); }

// The caller receives its own reference and has to release it. The string getters below likewise
// return new memory for the caller to free.
GFile* getLocation(NautilusFileInfo* info) { return G_FILE(g_object_ref(self(info)->location)); }
gboolean isDirectory(NautilusFileInfo* info) { return self(info)->directory; }
gboolean isGone(NautilusFileInfo*) { return FALSE; }
char* getUri(NautilusFileInfo* info) { return g_file_get_uri(self(info)->location); }
char* getName(NautilusFileInfo* info) { return g_file_get_basename(self(info)->location); }
char* getUriScheme(NautilusFileInfo*) { return g_strdup("file"); }
GFileType getFileType(NautilusFileInfo* info) { return self(info)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR; }
// The name is copied, as the array frees its elements with g_free.
void addEmblem(NautilusFileInfo* info, const char* name) { g_ptr_array_add(self(info)->emblems, g_strdup(name)); }
void invalidate(NautilusFileInfo* info) { self(info)->invalidations++; }

void fileInfoInit(gpointer gIface, gpointer) {
  auto* iface = static_cast<NautilusFileInfoInterface*>(gIface);
  iface->get_location = getLocation;
  iface->is_directory = isDirectory;
  iface->is_gone = isGone;
  iface->get_uri = getUri;
  iface->get_name = getName;
  iface->get_uri_scheme = getUriScheme;
  iface->get_file_type = getFileType;
  iface->add_emblem = addEmblem;
  iface->invalidate_extension_info = invalidate;
}

// The path is read while location still exists, because it is the key to erase. The parent's
// finalize comes last, since it ends the object itself.
void finalize(GObject* object) {
  auto* f = reinterpret_cast<FakeFileInfo*>(object);
  char* path = g_file_get_path(f->location);
  live().erase(path);
  g_free(path);
  g_object_unref(f->location);
  g_ptr_array_unref(f->emblems);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void classInit(gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = finalize; }

GType fakeType() {
  // A type name can be registered only once in a process, so the static runs this on first use
  // only.
  static GType type = [] {
    GType t = g_type_register_static_simple(G_TYPE_OBJECT, "TarnholdFakeFileInfo", sizeof(FakeFileInfoClass),
                                            classInit, sizeof(FakeFileInfo), nullptr, GTypeFlags(0));
    static const GInterfaceInfo info = {fileInfoInit, nullptr, nullptr};
    g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &info);
    return t;
  }();
  return type;
}

// Returns a new reference to the fake, or null for an unknown location or one without a local
// path. The create flag is ignored, so no fake is made here.
NautilusFileInfo* getter(GFile* location, gboolean) {
  char* path = g_file_get_path(location);
  auto it = path ? live().find(path) : live().end();
  g_free(path);
  return it == live().end() ? nullptr : NAUTILUS_FILE_INFO(g_object_ref(it->second));
}

}  // namespace

FakeFileInfo* fakeFileInfoNew(const std::string& path, bool isDirectory) {
  // GObject zeroes the instance, so invalidations starts at 0. The caller owns the one reference
  // and gives it up with fakeFileInfoUnref().
  auto* f = static_cast<FakeFileInfo*>(g_object_new(fakeType(), nullptr));
  f->location = g_file_new_for_path(path.c_str());
  f->directory = isDirectory;
  f->emblems = g_ptr_array_new_with_free_func(g_free);
  // Use one live fake per path: a second one takes the first one's place in the map.
  live()[path] = f;
  return f;
}

NautilusFileInfo* asFileInfo(FakeFileInfo* f) { return NAUTILUS_FILE_INFO(f); }

std::vector<std::string> fakeEmblems(FakeFileInfo* f) {
  std::vector<std::string> out;
  for (guint i = 0; i < f->emblems->len; ++i) out.emplace_back(static_cast<const char*>(g_ptr_array_index(f->emblems, i)));
  return out;
}

// Shrinking the array to 0 also frees the names through its free function.
void fakeClearEmblems(FakeFileInfo* f) { g_ptr_array_set_size(f->emblems, 0); }
int fakeInvalidations(FakeFileInfo* f) { return f->invalidations; }
void fakeFileInfoUnref(FakeFileInfo* f) { g_object_unref(f); }

void installFakeLookup() { nautilus_file_info_getter = getter; }

}  // namespace tarnhold::shellext::testing
