// Writes to a database's write-ahead log gathered into large writes.
//
// SQLite writes each frame of the log as two system calls, a 24-byte header
// and the page, so a commit of 2,000 pages makes 4,000 writes before its
// sync: on a virtual machine, several times the cost of the same bytes in
// a few large writes. The file system this returns wraps the default one and
// passes every call of every file through unchanged, except that the writes
// to a log file that continue the previous one are kept in memory and
// written as one, before anything else is done with that file: a read, a
// write elsewhere in it, a change of its size, its size asked, its sync, its
// closing.
//
// Why nothing else can see the difference:
// - The connection that writes a log is the only one that writes it, and
//   reads it only through the same file object, which writes out first.
// - Other connections read frames only once the log's index says they are
//   committed, and a commit syncs the log (synchronous=FULL, SQLite's default
//   here, which no connection lowers) before it updates the index: the sync
//   writes out first. Frames of a transaction not yet committed are not
//   read by anyone else.
// - A crash loses only what was never synced, as it may without the buffer.
//   A write that fails is reported by the next call on the file, which is at
//   the latest the commit's sync: the commit fails as it would have.
#pragma once

namespace common::sqlite {

// The name of the file system that gathers the log's writes, registered
// (not as the default) on the first call; null if it could not be.
const char* log_gathering_vfs();

}  // namespace common::sqlite
