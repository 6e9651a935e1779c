// Serves a FUSE mount that stores nothing but names, so a create is one map insert and a getattr
// one lookup. mount() passes the State to fuse_new as private data; the callbacks run on the
// loop's worker threads, fetch it through state() and share its name table under the mutex.
// unmount() has to end the loop before it destroys the handle, and it resets the table for the
// next mount.
#define FUSE_USE_VERSION 312
#include "NullFs.h"

#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tarnhold::bench {

struct NullFs::State {
  std::mutex mutex;
  std::unordered_map<std::string, bool> names{{"/", true}};  // path -> is a folder
  double timeout = 30;
  struct fuse* fuse = nullptr;
  std::string mountPoint;
};

namespace {

NullFs::State* state() { return static_cast<NullFs::State*>(fuse_get_context()->private_data); }

void* nullInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  NullFs::State* s = state();
  // As the drive sets them (platform/fsdrive): requests are read, not spliced.
  cfg->use_ino = 0;
  // Flush and release may then be called with a null path, which neither of them reads.
  cfg->nullpath_ok = 1;
  cfg->hard_remove = 0;
  cfg->attr_timeout = s->timeout;
  cfg->entry_timeout = s->timeout;
  cfg->negative_timeout = 0;
  cfg->auto_cache = 0;
  cfg->kernel_cache = 0;
  conn->want &= ~FUSE_CAP_SPLICE_READ;
  conn->max_read = conn->max_write = conn->max_readahead = 1024 * 1024;
  // libfuse takes the value init returns as the private data from then on; state() in the later
  // callbacks depends on it.
  return s;
}

int nullGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  NullFs::State* s = state();
  bool folder = false;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto it = s->names.find(path);
    if (it == s->names.end()) return -ENOENT;
    folder = it->second;
  }
  std::memset(st, 0, sizeof(*st));
  st->st_mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st->st_nlink = folder ? 2 : 1;
  // With default_permissions the kernel checks these values. The modes give write access to the
  // owner alone, so the owner must be this process's user for its own creates to pass.
  st->st_uid = getuid();
  st->st_gid = getgid();
  return 0;
}

int add(const char* path, bool folder) {
  NullFs::State* s = state();
  std::lock_guard<std::mutex> lock(s->mutex);
  // An existing name is overwritten, and the parent folder is not looked up.
  s->names[path] = folder;
  return 0;
}

int nullMkdir(const char* path, mode_t) { return add(path, true); }
int nullCreate(const char* path, mode_t, struct fuse_file_info*) { return add(path, false); }
int nullOpen(const char*, struct fuse_file_info*) { return 0; }
int nullFlush(const char*, struct fuse_file_info*) { return 0; }
int nullRelease(const char*, struct fuse_file_info*) { return 0; }

}  // namespace

NullFs::NullFs() : mState(std::make_unique<State>()) {}

NullFs::~NullFs() { unmount(); }

bool NullFs::mount(const std::string& mountPoint, unsigned threads, double timeoutSeconds) {
  unmount();
  // Set before the loop thread starts, as nullInit reads it without the lock.
  mState->timeout = timeoutSeconds;
  mState->mountPoint = mountPoint;
  struct fuse_operations ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = nullInit;
  ops.getattr = nullGetattr;
  ops.mkdir = nullMkdir;
  ops.create = nullCreate;
  ops.open = nullOpen;
  ops.flush = nullFlush;
  ops.release = nullRelease;
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "nullfs");
  fuse_opt_add_arg(&args, "-o");
  // max_read has to agree with conn->max_read in nullInit: 1048576 = 1024 * 1024.
  fuse_opt_add_arg(&args, "default_permissions,fsname=bench-null,subtype=nullfs,max_read=1048576");
  struct fuse* f = fuse_new(&args, &ops, sizeof(ops), mState.get());
  fuse_opt_free_args(&args);
  if (!f) return false;
  if (fuse_mount(f, mountPoint.c_str()) != 0) {
    fuse_destroy(f);
    return false;
  }
  mState->fuse = f;
  mLoop = std::thread([f, threads] {
    struct fuse_loop_config* cfg = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(cfg, 0);
    fuse_loop_cfg_set_max_threads(cfg, threads);
    // As many idle threads as threads in all, so none is ended and started again between requests.
    fuse_loop_cfg_set_idle_threads(cfg, threads);
    fuse_loop_mt(f, cfg);
    fuse_loop_cfg_destroy(cfg);
  });
  // fuse_mount has mounted it: requests wait in the kernel until the loop reads them.
  return true;
}

void NullFs::unmount() {
  if (!mState->fuse) return;
  fuse_exit(mState->fuse);
  fuse_unmount(mState->fuse);
  // The unmount ends the loop's reads.
  if (mLoop.joinable()) mLoop.join();
  // Only after the join, since the loop thread uses the same handle.
  fuse_destroy(mState->fuse);
  mState->fuse = nullptr;
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->names = {{"/", true}};
}

}  // namespace tarnhold::bench
