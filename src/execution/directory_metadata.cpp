/*
 * Records a folder's owner, group, permission bits, modification time in nanoseconds, extended
 * attributes and ACL text as a Metadata record, and writes such a record back onto a folder.
 * capture refuses a folder whose metadata it could not recreate faithfully. restore applies each
 * field through one descriptor, then calls capture again and compares the two JSON forms.
 * unchanged_except_time also reuses capture, copying the recorded time in so that only the time is
 * ignored. The Bytes helpers carry attribute names, values and ACL text in both directions as byte
 * vectors.
 */
#include "execution/directory_metadata.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/folder_metadata.hpp"
#include "platform/fs.hpp"

namespace execution::source_directories::metadata {
namespace {

using platform::Fd;

using common::fail;

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A C string cannot hold a zero byte; the name is refused rather than cut short.
[[nodiscard]] common::Result<std::string> c_string(const Bytes& bytes) {
  // Every byte is scanned. For example, a name made of 'a', 0, 'b' fails and reports position 1.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) return fail(fmt::format("nul byte found in provided data at position: {}", i));
  return to_string(bytes);
}

}  // namespace

common::Result<Metadata> capture(const std::string& folder) {
  auto status = platform::status(folder);
  if (!status) return fail(status.error());
  const platform::FileStatus& st = *status;
  // Ownership is tested before the folder is opened, because restore writes the recorded uid and
  // gid back and could not recreate them for another owner.
  if (!platform::owned_by_this_process(st)) return fail("Source folder ownership cannot safely be recreated");

  auto fd = platform::open_for_metadata(folder);
  if (!fd) return fail(fd.error());
  auto flags = platform::special_flags(fd->get());
  if (!flags) return fail(flags.error());
  // Any nonzero flag value is refused, not only particular flags.
  if (*flags != 0) return fail("Source folder has special filesystem flags");
  auto attributes = platform::filesystem::directory_attributes(fd->get());
  if (!attributes) return fail(attributes.error());

  auto ns = platform::modified_ns(st);
  // A time that cannot be held in nanoseconds fails the capture rather than being stored clipped.
  if (!ns) return fail(platform::modified_time_out_of_range(folder));

  Metadata m;
  m.modified_ns = *ns;
  m.mode = st.mode;
  m.uid = st.owner;
  m.gid = st.group;
  // The first member holds the name/value attribute pairs and the second holds the ACL text; both
  // are kept as bytes.
  for (const auto& [name, value] : attributes->first) m.attributes.emplace_back(to_bytes(name), to_bytes(value));
  m.acl = to_bytes(attributes->second);
  return m;
}

common::Result<void> restore(const std::string& folder, const Metadata& recorded) {
  auto opened = platform::open_for_metadata(folder);
  if (!opened) return fail(opened.error());
  const Fd fd = std::move(*opened);
  if (auto r = platform::set_owner(fd.get(), recorded.uid, recorded.gid); !r) return fail(r.error());
  for (const auto& [name, value] : recorded.attributes) {
    auto c_name = c_string(name);
    if (!c_name) return fail(c_name.error());
    if (auto r = platform::set_xattr(fd.get(), *c_name, to_string(value)); !r) return fail(r.error());
  }
  if (!recorded.acl.empty()) {
    auto text = c_string(recorded.acl);
    if (!text) return fail(text.error());
    if (auto r = platform::set_acl_text(fd.get(), *text); !r) return fail(r.error());
  }
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits, so 040755 becomes 0755. The mode is set after the owner and the ACL, because changing
  // either of those can alter permission bits.
  if (auto r = platform::set_mode(fd.get(), recorded.mode & 07777); !r) return fail(r.error());
  if (auto r = platform::set_modified_ns(fd.get(), recorded.modified_ns); !r) return fail(r.error());
  // The writes are flushed before the check below reads the metadata back.
  if (auto r = platform::full_sync(fd.get()); !r) return fail(r.error());

  auto now = capture(folder);
  if (!now) return fail(now.error());
  // Every field must match exactly in the JSON forms, so a restore in which each write succeeded
  // still fails if anything reads back differently.
  if (now->to_json() != recorded.to_json()) return fail("Restored source folder metadata differs from the snapshot");
  return {};
}

bool unchanged_except_time(const std::string& folder, const Metadata& recorded) {
  auto now = capture(folder);
  if (!now) return false;
  // Copying the recorded time into the fresh capture leaves the time as the only field ignored. A
  // failed capture counts as changed.
  now->modified_ns = recorded.modified_ns;
  return now->to_json() == recorded.to_json();
}

}  // namespace execution::source_directories::metadata
