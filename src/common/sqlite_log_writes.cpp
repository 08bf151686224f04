/*
 * Wraps the default SQLite file system so that writes to a write-ahead log are gathered in memory.
 * vfs_open builds each file as a File header followed by the default file system's own file
 * object, and gives a log file a Gathered buffer. file_write appends writes that continue the
 * buffered run. A write elsewhere, a read, truncate, sync, size query or close first flushes the
 * buffer through write_out; every other call goes straight to the wrapped file or file system.
 * log_gathering_vfs builds and registers the wrapper once.
 */
#include "common/sqlite_log_writes.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace common::sqlite {
namespace {

// About 30 frames of 4 KiB pages. The default file system writes at most
// 128 KiB less one byte in one call: it reads only the low 17 bits of a
// write's size, so a larger gathered write would be cut short.
constexpr size_t kGatherBytes = 120 * 1024;

// The writes of a log that continue one another, from `start`.
struct Gathered {
  // Holds bytes that belong at consecutive offsets from start; it is empty when nothing is
  // pending, and it never grows past kGatherBytes.
  std::vector<char> bytes;
  sqlite3_int64 start = 0;
  // The first failure's code is kept, so write_out, file_write and everything that flushes return
  // it from then on.
  int failed = SQLITE_OK;  // once a gathered write fails, every later write and sync fails too
};

// The file object SQLite allocates for this file system: ours, then the
// default file system's own.
struct File {
  // Must stay the first member: of() casts the sqlite3_file pointer SQLite passes back into a
  // File, which works only when base sits at offset zero.
  sqlite3_file base;
  // Points into the same allocation, kRealOffset bytes in, where the default file system builds
  // its own file object.
  sqlite3_file* real;
  Gathered* log;  // null for every file but a write-ahead log
};
// sizeof(File) rounded up to a multiple of 8, so the wrapped object starts aligned: a size of 20
// becomes 24, and 24 stays 24.
constexpr size_t kRealOffset = (sizeof(File) + 7) & ~size_t{7};

File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return of(file).real; }

// Issues one xWrite of the whole buffer at g.start. The buffer is cleared even when the write
// fails, and the failure is recorded. The int cast holds because the buffer is at most
// kGatherBytes.
int write_out(File& f) {
  Gathered& g = *f.log;
  if (g.failed != SQLITE_OK) return g.failed;
  if (g.bytes.empty()) return SQLITE_OK;
  int rc = f.real->pMethods->xWrite(f.real, g.bytes.data(), static_cast<int>(g.bytes.size()), g.start);
  g.bytes.clear();
  if (rc != SQLITE_OK) g.failed = rc;
  return rc;
}

// The calls that act on the file as written so far write out first.
int written_out(File& f) { return f.log ? write_out(f) : SQLITE_OK; }

// The buffer is flushed and the real file closed even if flushing failed. A failed flush is
// returned ahead of the close's own result.
int file_close(sqlite3_file* file) {
  File& f = of(file);
  int written = written_out(f);
  int rc = f.real->pMethods->xClose(f.real);
  delete f.log;
  f.log = nullptr;
  return written != SQLITE_OK ? written : rc;
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  File& f = of(file);
  if (int rc = written_out(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xRead(f.real, out, amount, offset);
}

// Worked case: with 24 bytes buffered at offset 1000, a 4096-byte write at 1024 continues the run
// and is appended. A write at any other offset, or one that would take the buffer past
// kGatherBytes, flushes first and starts a new run at its own offset.
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File& f = of(file);
  if (!f.log) return f.real->pMethods->xWrite(f.real, data, amount, offset);
  Gathered& g = *f.log;
  if (g.failed != SQLITE_OK) return g.failed;
  const auto size = static_cast<size_t>(amount);
  // False on an empty buffer, so the first write of a run takes the flush branch, which does
  // nothing, and sets start.
  const bool continues = !g.bytes.empty() && offset == g.start + static_cast<sqlite3_int64>(g.bytes.size());
  if (!continues || g.bytes.size() + size > kGatherBytes) {
    if (int rc = write_out(f); rc != SQLITE_OK) return rc;
    // A write this large could not fit in the buffer at all, so it goes straight to the file once
    // earlier bytes are out, keeping the order of writes.
    if (size >= kGatherBytes) return f.real->pMethods->xWrite(f.real, data, amount, offset);
    g.start = offset;
  }
  // If the buffer cannot grow, what is gathered is flushed and this write goes straight through,
  // so a shortage of memory never fails the write itself.
  try {
    const auto* bytes = static_cast<const char*>(data);
    g.bytes.insert(g.bytes.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    if (int rc = write_out(f); rc != SQLITE_OK) return rc;
    return f.real->pMethods->xWrite(f.real, data, amount, offset);
  }
  return SQLITE_OK;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  File& f = of(file);
  if (int rc = written_out(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xTruncate(f.real, size);
}

// Flushing before the sync means a gathered write that failed earlier surfaces here at the latest,
// and the commit that syncs fails.
int file_sync(sqlite3_file* file, int flags) {
  File& f = of(file);
  if (int rc = written_out(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xSync(f.real, flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  File& f = of(file);
  if (int rc = written_out(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xFileSize(f.real, size);
}

// The rest pass through.
int file_lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int file_unlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
int check_reserved_lock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int device_characteristics(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int shm_unmap(sqlite3_file* file, int delete_flag) { return real(file)->pMethods->xShmUnmap(real(file), delete_flag); }
int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

// The methods of a file, of the version of the default file system's own:
// SQLite decides from it whether a file can be shared in WAL mode.
template <int Version>
constexpr sqlite3_io_methods kMethods{
    Version,
    &file_close,
    &file_read,
    &file_write,
    &file_truncate,
    &file_sync,
    &file_size,
    &file_lock,
    &file_unlock,
    &check_reserved_lock,
    &file_control,
    &sector_size,
    &device_characteristics,
    Version >= 2 ? &shm_map : nullptr,
    Version >= 2 ? &shm_lock : nullptr,
    Version >= 2 ? &shm_barrier : nullptr,
    Version >= 2 ? &shm_unmap : nullptr,
    Version >= 3 ? &fetch : nullptr,
    Version >= 3 ? &unfetch : nullptr,
};

// Picks the table matching the wrapped file's iVersion: 3 and above get version 3, 2 gets 2,
// anything else 1. This way the shm and fetch entries exist only when the real file has them.
const sqlite3_io_methods* methods(int version) {
  if (version >= 3) return &kMethods<3>;
  if (version == 2) return &kMethods<2>;
  return &kMethods<1>;
}

// pAppData holds the default file system, set when the wrapper was built.
sqlite3_vfs* root(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// pMethods stays null on every failure path, so SQLite does not call the wrapper's close for a
// file that never opened.
int vfs_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  File& f = of(file);
  f.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f.log = nullptr;
  file->pMethods = nullptr;
  int rc = root(vfs)->xOpen(root(vfs), name, f.real, flags, out_flags);
  // A real open that reports success but leaves no methods is treated as a failure to open.
  if (rc != SQLITE_OK || !f.real->pMethods) return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  if (flags & SQLITE_OPEN_WAL) {
    f.log = new (std::nothrow) Gathered;
    if (!f.log) {
      // The real file is open but the wrapper has no methods yet, so it must be closed here or it
      // would be leaked.
      f.real->pMethods->xClose(f.real);
      return SQLITE_NOMEM;
    }
  }
  file->pMethods = methods(f.real->pMethods->iVersion);
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return root(vfs)->xDelete(root(vfs), name, sync_dir);
}
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return root(vfs)->xAccess(root(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return root(vfs)->xFullPathname(root(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) { return root(vfs)->xDlOpen(root(vfs), name); }
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) { root(vfs)->xDlError(root(vfs), size, out); }
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))() {
  return root(vfs)->xDlSym(root(vfs), library, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* library) { root(vfs)->xDlClose(root(vfs), library); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) { return root(vfs)->xRandomness(root(vfs), size, out); }
int vfs_sleep(sqlite3_vfs* vfs, int microseconds) { return root(vfs)->xSleep(root(vfs), microseconds); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return root(vfs)->xCurrentTime(root(vfs), out); }
int vfs_last_error(sqlite3_vfs* vfs, int size, char* out) { return root(vfs)->xGetLastError(root(vfs), size, out); }
int vfs_current_time_ms(sqlite3_vfs* vfs, sqlite3_int64* out) { return root(vfs)->xCurrentTimeInt64(root(vfs), out); }
int vfs_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return root(vfs)->xSetSystemCall(root(vfs), name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return root(vfs)->xGetSystemCall(root(vfs), name);
}
const char* vfs_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return root(vfs)->xNextSystemCall(root(vfs), name);
}

}  // namespace

// The wrapper is built at most once, and later calls return the same name without retrying. The
// name stays null if there is no default file system, if it is older than version 3, or if
// registration fails.
const char* log_gathering_vfs() {
  static sqlite3_vfs vfs;
  static const char* name = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // Only a default file system of the version whose calls are all here.
    if (!base || base->iVersion < 3) return;
    // szOsFile reserves room for the File header plus the default file system's own object, which
    // vfs_open places at kRealOffset.
    vfs = sqlite3_vfs{
        3,
        static_cast<int>(kRealOffset) + base->szOsFile,
        base->mxPathname,
        nullptr,
        "norvale-gathered-log",
        base,
        &vfs_open,
        &vfs_delete,
        &vfs_access,
        &vfs_full_pathname,
        &vfs_dl_open,
        &vfs_dl_error,
        &vfs_dl_sym,
        &vfs_dl_close,
        &vfs_randomness,
        &vfs_sleep,
        &vfs_current_time,
        &vfs_last_error,
        &vfs_current_time_ms,
        &vfs_set_system_call,
        &vfs_get_system_call,
        &vfs_next_system_call,
    };
    if (sqlite3_vfs_register(&vfs, 0) == SQLITE_OK) name = vfs.zName;
  });
  return name;
}

}  // namespace common::sqlite
