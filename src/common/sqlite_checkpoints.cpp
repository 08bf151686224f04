#include "common/sqlite_checkpoints.hpp"

#include <sqlite3.h>

#include <cstring>

namespace common::sqlite {

BackgroundCheckpoints::BackgroundCheckpoints(Connection& watched, Connection own, int frames)
    : watched_(watched.raw()), own_(std::move(own)), frames_(frames), thread_([this] { run(); }) {
  // Replaces the automatic checkpoint, which is a hook of the same kind.
  sqlite3_wal_hook(watched_, &BackgroundCheckpoints::committed, this);
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  sqlite3_wal_autocheckpoint(watched_, frames_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

int BackgroundCheckpoints::committed(void* self, sqlite3*, const char* database, int frames) {
  auto* checkpoints = static_cast<BackgroundCheckpoints*>(self);
  if (frames < checkpoints->frames_ || std::strcmp(database, "main") != 0) return SQLITE_OK;
  {
    std::lock_guard lock(checkpoints->mutex_);
    checkpoints->due_ = true;
  }
  checkpoints->wake_.notify_one();
  return SQLITE_OK;
}

void BackgroundCheckpoints::run() {
  // A connection finds the log on its first read; until then a checkpoint
  // through it does nothing.
  (void)own_.query_int("PRAGMA schema_version");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (!due_) return;
    due_ = false;
    lock.unlock();
    // A checkpoint that fails or stops short leaves its frames in the log
    // for the next one, as the automatic checkpoint does.
    (void)sqlite3_wal_checkpoint_v2(own_.raw(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace common::sqlite
