// Checkpoints of a connection's write-ahead log run on a thread of their own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/sqlite.hpp"

namespace common::sqlite {

// The size of log, in frames, at which SQLite's own automatic checkpoint
// runs: a commit that leaves this many frames wakes the checkpoint thread.
inline constexpr int kAutomaticCheckpointFrames = 1000;

// SQLite checkpoints a database in write-ahead-log mode inside the commit
// that leaves `frames` frames or more in the log: that commit waits while
// every page of the log is copied into the database file and the file is
// synced. While these exist, a commit on `watched` that leaves that many
// frames only wakes a thread of theirs, which checkpoints through `own`, a
// second connection to the same database whose settings decide the syncs.
// The checkpoints are the passive kind the commit would have run: nothing
// waits for them, and a frame they have not yet copied stays readable in the
// log, so what is committed, and when it is durable, does not change.
// Made and dropped on the thread that uses `watched`; dropping them finishes
// a checkpoint that is due and gives `watched` its own checkpoints back.
class BackgroundCheckpoints {
 public:
  BackgroundCheckpoints(Connection& watched, Connection own, int frames);
  ~BackgroundCheckpoints();
  BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
  BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

 private:
  static int committed(void* self, sqlite3* db, const char* database, int frames);
  void run();

  sqlite3* watched_;
  Connection own_;
  int frames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace common::sqlite
