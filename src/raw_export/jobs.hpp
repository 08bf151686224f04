// RAW export jobs: one per applied move, stored as one JSON record, run on a
// thread of their own that renders the planned files one at a time.
//
// Crash windows of one file (export_one), and what a later run makes of them:
//
//   before the output record       nothing on disk         render from the start
//   record, bytes not yet synced   incomplete temporary    still the file we made
//                                                          (same identity): removed
//                                                          with its record, render
//                                                          again; else failed for
//                                                          good and it stays
//   record, temporary synced       complete temporary      publish it, no render
//   renamed, job not yet saved     published, intact       exported
//
// The record is inserted before the first byte is written, so a temporary
// file is never left without a record that names it, and a record whose
// files no longer match is never rendered or published again: the user's
// folder is never overwritten and a name we gave out is never reused. The
// one exception is a temporary that is still the very file we created but
// short of its bytes: nobody else wrote it, and leaving it would keep a
// hidden file in the user's folder for good.
//
// A job thread owns, from start to end: the busy guard, the workspace lock,
// the job slot, its own connection, the move and its plan. Status and
// restore change stored jobs only under the workspace lock, so they never
// touch a job whose thread runs; cancel only sets the thread's flag.
//
// The planned RAW files are checked (identity and content hash) on the job's
// thread before the first render, so starting a large export answers at once;
// a failed check ends the job as partial with that file's error, before
// anything is rendered.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"
#include "raw_export/renderer.hpp"
#include "raw_export/types.hpp"
#include "store/app_runtime.hpp"

namespace raw_export::jobs {

inline constexpr const char* kNotEligible = "Export requires a completed Move that has not been undone.";
inline constexpr const char* kNoExports = "This Move has no RAW exports.";
inline constexpr const char* kMoveUndone = "Move undone; this RAW is no longer eligible for export.";
inline constexpr const char* kRecordChanged =
    "Recorded export missing or changed; it will not be overwritten or recreated.";
inline constexpr const char* kCancelled = "Export cancelled.";
inline constexpr const char* kCancelledVerified = "Export cancelled; verified temporary output can be resumed.";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kFormatUnavailable = "Export format unavailable";
inline constexpr const char* kProgressEvent = "raw-export-progress";

using Cancel = std::atomic<bool>;
// Sends the job record to the page; a failure to send is not reported.
using Emit = std::function<void(const types::Job&)>;

// ---- Records (one JSON row per job) ----

[[nodiscard]] common::Result<std::optional<types::Job>> for_move(const std::filesystem::path& project,
                                                                            const std::string& move_id);
[[nodiscard]] common::Result<types::Job> read(common::sqlite::Connection& conn, const std::string& job_id);
// Recounts completedFiles in the job itself, then writes it.
[[nodiscard]] common::Result<void> save(common::sqlite::Connection& conn, types::Job& job);
// The move's job, created (queued) on first use.
[[nodiscard]] common::Result<types::Job> queued(common::sqlite::Connection& conn,
                                                            const execution::Execution& move,
                                                            const types::Plan& plan);

struct Authorized {
  execution::Execution move;
  types::Plan plan;
};
// An applied move, not undone, every operation committed, with a plan.
[[nodiscard]] common::Result<Authorized> authorized(common::sqlite::Connection& conn, const std::string& move_id);

// Inside the transaction that records an Undo: the undone move's job stops
// for good unless it is completed.
[[nodiscard]] common::Result<void> invalidate_undo(common::sqlite::Connection& conn, const std::string& move_id);

// Fills the move engine's slots (invalidate_undo when an Undo is recorded,
// and the RAW export plan of a move preview) and the review's (whether a
// stored job has completed, a split group's look). Once, at start-up.
void install_hooks();

// ---- One file ----

struct Output {
  std::string tempPath;
  std::string outputPath;
  std::string sha256;
  std::string identity;
  std::string sourceIdentity;
};

[[nodiscard]] common::Result<std::optional<Output>> output(common::sqlite::Connection& conn,
                                                                      const types::Job& job,
                                                                      const std::string& media_file_id);
// No link on the path, the recorded identity and hash. Never an error.
bool intact(const std::filesystem::path& path, const Output& record);
// Nothing published and the temporary is still the file we created (its
// recorded identity) but without the recorded bytes: a write cut short.
bool incomplete(const Output& record);
// Removes the record's temporary file and then the record.
[[nodiscard]] common::Result<void> discard(common::sqlite::Connection& conn, const types::Job& job,
                                                       const std::string& media_file_id, const Output& record);
// The RAW on disk is the file the move committed; its recorded identity.
[[nodiscard]] common::Result<std::string> validate_source(common::sqlite::Connection& conn,
                                                                      const execution::Execution& move,
                                                                      const types::PlannedFile& file,
                                                                      const std::optional<std::string>& expected);

struct Published {
  std::string path;
  uint64_t bytes = 0;
};

struct FileTask {
  const std::filesystem::path& project;
  common::sqlite::Connection& conn;
  const execution::Execution& move;
  const types::Plan& plan;
  const types::PlannedFile& file;
  const types::Job& job;
  const renderer::Setup& setup;
  const Cancel& cancel;
};
[[nodiscard]] common::Result<Published> export_one(const FileTask& task);

// Removes the verified, never published temporary files of a cancelled job
// with their records.
[[nodiscard]] common::Result<void> cleanup_cancelled(common::sqlite::Connection& conn, const types::Job& job);

// ---- The runner ----

// Whether a job thread is registered for the id.
bool active(const std::string& job_id);

[[nodiscard]] common::Result<types::Job> start(store::app_runtime::MoveGuard guard,
                                                           const std::filesystem::path& project,
                                                           const std::string& move_id, Emit emit);
[[nodiscard]] common::Result<types::Job> resume(store::app_runtime::MoveGuard guard,
                                                            const std::filesystem::path& project,
                                                            const std::string& job_id, Emit emit);
[[nodiscard]] common::Result<types::Job> status(const std::filesystem::path& project,
                                                            const std::string& job_id);
[[nodiscard]] common::Result<types::Job> cancel(const std::filesystem::path& project,
                                                            const std::string& job_id);
[[nodiscard]] common::Result<std::optional<types::Job>> restore(const std::filesystem::path& project);
// Brings a stored job back in line with its output records and the disk,
// and saves it.
[[nodiscard]] common::Result<void> reconcile(common::sqlite::Connection& conn, types::Job& job);

}  // namespace raw_export::jobs
