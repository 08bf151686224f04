// Exporting one planned RAW file, and the checks a reconciliation uses. The
// order of the steps is what makes a crash at any point harmless: see the
// table at the top of jobs.hpp.
#include <algorithm>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "execution/executions.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"
#include "platform/private_copy.hpp"
#include "preparation/media.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/plan.hpp"

namespace raw_export::jobs {

namespace fs = std::filesystem;
namespace efs = platform::filesystem;

namespace {

// Paths become UTF-8 text for messages and records, with bytes that are not valid UTF-8 replaced.
std::string lossy(const fs::path& p) { return common::utf8_lossy(p.native()); }

// Whether anything can be read at the path; an unreadable one counts as
// something there, which keeps its records untouched.
bool exists_no_follow(const fs::path& p) { return platform::filesystem::exists(p).value_or(true); }

[[nodiscard]] common::Result<uint64_t> size_of(const fs::path& p) {
  const auto st = platform::status(p);
  if (!st) return std::unexpected(lossy(p) + ": " + st.error());
  return static_cast<uint64_t>(st->size);
}

[[nodiscard]] common::Result<Published> published(const fs::path& path) {
  auto size = size_of(path);
  NORVALE_TRY(size);
  return Published{lossy(path), *size};
}

// An output already intact is returned at once, so a job resumed after a completed rename
// publishes nothing twice. Otherwise the temporary must still match its record, the source must
// still match the recorded source identity, and the name must be free; only then is the temporary
// renamed, the folder synced so the rename is durable, and the result verified again.
[[nodiscard]] common::Result<Published> publish(const FileTask& task, const Output& record) {
  const fs::path out(record.outputPath);
  if (intact(out, record)) return published(out);
  if (!intact(record.tempPath, record)) return std::unexpected(std::string("Export temporary file changed or is missing."));
  // Cancelling here leaves the verified temporary and its record in place, for `cleanup_cancelled`
  // to remove.
  if (task.cancel.load()) return std::unexpected(std::string(kCancelledVerified));
  NORVALE_TRY(validate_source(task.conn, task.move, task.file, record.sourceIdentity));
  NORVALE_TRY(efs::no_symlinks(out));
  // Refuses to overwrite: anything now at the output path, even a file that appeared during
  // rendering, stops the publish.
  auto taken = plan::collision(out, {});
  NORVALE_TRY(taken);
  if (*taken) return std::unexpected(std::string("Export filename occupied after rendering; nothing overwritten."));
  NORVALE_TRY(efs::rename_exclusive(record.tempPath, out));
  if (!out.has_parent_path()) return std::unexpected(std::string("Missing export folder"));
  NORVALE_TRY(efs::sync_dir(out.parent_path()));
  if (!intact(out, record)) return std::unexpected(std::string("Published export failed verification."));
  return published(out);
}

}  // namespace

// The record of one file in one job; no row gives `nullopt`. Columns map to temp path, output
// path, hash, file identity and source identity, in that order.
common::Result<std::optional<Output>> output(common::sqlite::Connection& conn, const types::Job& job,
                                                         const std::string& media_file_id) {
  auto st = conn.prepare(
      "SELECT temp_path,output_path,sha256,identity,source_identity FROM raw_export_outputs WHERE job_id=?1 AND "
      "media_file_id=?2");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, job.id).bind(2, media_file_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::nullopt;
  return Output{st->text(0), st->text(1), st->text(2), st->text(3), st->text(4)};
}

// Intact means no symlink on the path, the same file identity as recorded, and the recorded
// content hash; any read failure counts as not intact.
bool intact(const fs::path& path, const Output& record) {
  if (!efs::no_symlinks(path)) return false;
  auto identity = efs::identity(path);
  if (!identity || *identity != record.identity) return false;
  auto hash = efs::hash(path);
  return hash && *hash == record.sha256;
}

// Incomplete means the output is absent and the temporary is the recorded file, but its hash
// differs: the bytes were not fully written. A missing temporary or an unreadable output path is
// not incomplete.
bool incomplete(const Output& record) {
  if (exists_no_follow(record.outputPath) || !efs::no_symlinks(record.tempPath)) return false;
  auto identity = efs::identity(record.tempPath);
  if (!identity || *identity != record.identity) return false;
  auto hash = efs::hash(record.tempPath);
  return hash && *hash != record.sha256;
}

// The temporary is removed and its folder synced before the record is deleted, so a crash between
// the two leaves a record for a missing temporary, never an unnamed file.
common::Result<void> discard(common::sqlite::Connection& conn, const types::Job& job,
                                         const std::string& media_file_id, const Output& record) {
  const fs::path temp(record.tempPath);
  if (auto removed = platform::remove_file_if_present(temp); !removed)
    return std::unexpected(record.tempPath + ": " + removed.error());
  if (!temp.has_parent_path()) return std::unexpected(std::string("Missing temp folder"));
  NORVALE_TRY(efs::sync_dir(temp.parent_path()));
  auto gone = conn.execute("DELETE FROM raw_export_outputs WHERE job_id=?1 AND media_file_id=?2", {job.id, media_file_id});
  if (!gone) return std::unexpected(gone.error().message);
  return {};
}

// Returns the moved RAW's recorded identity after checking the Move operation for this file and
// destination, the destination root's identity, the inventory row for the moved path, the
// journal's identity (against `expected` when given), and the moved file's identity and hash on
// disk.
common::Result<std::string> validate_source(common::sqlite::Connection& conn, const execution::Execution& move,
                                                        const types::PlannedFile& file,
                                                        const std::optional<std::string>& expected) {
  auto op = std::ranges::find_if(move.operations, [&](const execution::Operation& o) {
    return o.mediaFileId == file.mediaFileId && o.destination == file.movedRawPath;
  });
  if (op == move.operations.end()) return std::unexpected(std::string("Frozen RAW does not match Move"));
  NORVALE_TRY(efs::no_symlinks(op->destinationRoot));
  auto root = efs::identity(op->destinationRoot);
  NORVALE_TRY(root);
  if (*root != op->destinationRootIdentity) return std::unexpected(std::string("Destination volume or folder changed."));
  auto listed = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM media_files WHERE id=?1 AND absolute_path=?2 AND media_kind=?3 AND missing=0)",
      {op->mediaFileId, file.movedRawPath, preparation::inventory::stored(preparation::inventory::MediaKind::Raw)});
  if (!listed) return std::unexpected(listed.error().message);
  if (listed->value_or(0) == 0) return std::unexpected(std::string("Moved RAW inventory changed."));
  // When the journal row has no destination identity, the operation's source identity is used
  // instead.
  auto recorded = conn.query_text(
      "SELECT coalesce(destination_identity,?3) FROM execution_journal WHERE execution_id=?1 AND ordinal=?2",
      {move.id, static_cast<int64_t>(op->ordinal), op->sourceIdentity});
  if (!recorded) return std::unexpected(recorded.error().message);
  if (!*recorded) return std::unexpected(std::string(execution::NO_ROWS));
  if (expected && *expected != **recorded) return std::unexpected(std::string("Recorded RAW identity changed."));
  const fs::path moved(file.movedRawPath);
  NORVALE_TRY(efs::no_symlinks(moved));
  auto identity = efs::identity(moved);
  NORVALE_TRY(identity);
  auto hash = efs::hash(moved);
  NORVALE_TRY(hash);
  if (*identity != **recorded || *hash != op->sha256)
    return std::unexpected(std::string("Moved RAW changed or is unavailable."));
  return **recorded;
}

// Resumes from the file's record when there is one; otherwise renders, records, writes and
// publishes.
common::Result<Published> export_one(const FileTask& task) {
  auto record = output(task.conn, task.job, task.file.mediaFileId);
  NORVALE_TRY(record);
  // A half-written temporary is thrown away with its record, so the file is rendered afresh below.
  if (*record && incomplete(**record)) {
    NORVALE_TRY(discard(task.conn, task.job, task.file.mediaFileId, **record));
    record->reset();
  }
  // With a record, the source must still have the identity that was recorded when the temporary
  // was made.
  auto source_identity = validate_source(task.conn, task.move, task.file,
                                         *record ? std::optional((*record)->sourceIdentity) : std::nullopt);
  NORVALE_TRY(source_identity);
  // A file with a record is never rendered again: its bytes are either
  // published, waiting in the verified temporary, or no longer ours to touch.
  if (*record) return publish(task, **record);

  // The first operation for this media file supplies the hash the staged copy is checked against.
  auto op = std::ranges::find(task.move.operations, task.file.mediaFileId, &execution::Operation::mediaFileId);
  if (op == task.move.operations.end()) return std::unexpected(std::string("Missing RAW"));
  std::string bytes;
  {
    auto staged = renderer::stage(task.project, task.file.movedRawPath, op->sha256, *source_identity);
    NORVALE_TRY(staged);
    auto rendered = renderer::render(task.setup, staged->path(), task.file.look, task.plan.format, task.plan.quality,
                                     renderer::Size::Full, task.cancel);
    NORVALE_TRY(rendered);
    bytes = std::move(*rendered);
  }
  // Cancelling after rendering returns before anything is written to the export folder.
  if (task.cancel.load()) return std::unexpected(std::string(kCancelled));
  // Rendering takes time, so the source is checked again before anything is written.
  NORVALE_TRY(validate_source(task.conn, task.move, task.file, *source_identity));

  // The planned output path, or the name `plan::available` gives for it, becomes the final name
  // recorded below.
  auto out = plan::available(task.file.outputPath, {});
  NORVALE_TRY(out);
  if (!out->has_parent_path()) return std::unexpected(std::string("Missing export folder"));
  const fs::path folder = out->parent_path();
  NORVALE_TRY(efs::no_symlinks(folder));
  if (auto made = platform::make_folders(folder); !made) return std::unexpected(lossy(folder) + ": " + made.error());
  // Checked again after `make_folders`, so folders it created or found are covered as well.
  NORVALE_TRY(efs::no_symlinks(folder));

  // The temporary sits in the output's own folder so the later rename stays on one filesystem; the
  // uuid keeps concurrent names apart.
  const fs::path temp = folder / (".norvale-export-" + common::uuid::v4() + ".tmp");
  auto file = platform::create_new_file(temp, 0666);
  NORVALE_TRY(file);
  // The identity comes from the open file itself, so the record names exactly the file these bytes
  // go into.
  const std::string identity = efs::identity_text(file->st);
  Output written{lossy(temp), lossy(*out), common::sha256_hex(bytes), identity, *source_identity};
  // The record comes before the bytes: a crash from here on leaves a file
  // that a record names, never an unknown one in the user's folder.
  auto inserted = task.conn.execute(
      "INSERT INTO raw_export_outputs(job_id,media_file_id,temp_path,output_path,sha256,identity,source_identity) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7)",
      {task.job.id, task.file.mediaFileId, written.tempPath, written.outputPath, written.sha256, written.identity,
       written.sourceIdentity});
  if (!inserted) return std::unexpected(inserted.error().message);
  // Bytes, then the file, then the folder are synced before publishing, so the hash recorded above
  // can be checked against durable data.
  NORVALE_TRY(platform::write_all(file->fd.get(), bytes));
  NORVALE_TRY(platform::full_sync(file->fd.get()));
  NORVALE_TRY(efs::sync_file(temp));
  NORVALE_TRY(efs::sync_dir(folder));
  // Closes the temporary before it is verified and renamed.
  file->fd = platform::Fd();
  return publish(task, written);
}

// For each job result with a record, removes the temporary and record only when no output exists
// and the temporary is still intact; a published output or a changed or missing temporary keeps
// its record.
common::Result<void> cleanup_cancelled(common::sqlite::Connection& conn, const types::Job& job) {
  for (const auto& result : job.results) {
    auto record = output(conn, job, result.mediaFileId);
    NORVALE_TRY(record);
    if (!*record) continue;
    const Output& r = **record;
    if (exists_no_follow(r.outputPath) || !intact(r.tempPath, r)) continue;
    NORVALE_TRY(discard(conn, job, result.mediaFileId, r));
  }
  return {};
}

}  // namespace raw_export::jobs
