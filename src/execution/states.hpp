// The states an execution, its journal rows and its folders pass through.
// Their words are what project.sqlite and the execution's JSON keep: they
// live in states.cpp alone, but for the execution's own status, whose words
// live below in store/execution_status.hpp, and never change, or stored
// projects stop reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"
#include "common/json.hpp"
#include "store/execution_status.hpp"

namespace execution {

using store::execution_status::Status;

// The journal phase of one operation, in the order a copy passes through
// them (a rename goes from Prepared to Committed): compare them with <.
enum class Phase : uint8_t {
  Prepared,
  Copying,
  Copied,
  Verified,
  Published,
  DeletingSource,
  SourceClaimed,
  SourceRemoved,
  Committed,
};

// Whether an operation's effect is proved on disk; Conflicted when the disk
// shows something else.
enum class OperationState : uint8_t { NotCommitted, Committed, Conflicted };

// How far the Undo of an applied move went.
enum class UndoStatus : uint8_t { Undone, PartiallyUndone, UndoPending };

// How an operation moves its file: a rename within one volume, or a copy that
// is verified before the source is deleted.
enum class Semantics : uint8_t { SameVolumeMove, CopyVerifyDelete };

// A destination folder the execution creates.
enum class FolderState : uint8_t { Prepared, Created };

// A source folder the execution may remove once it is empty.
enum class SourceFolderState : uint8_t { Prepared, Claiming, Removing, Removed, Skipped };

// A move's place in the Undo and Redo history.
enum class HistoryState : uint8_t { Applied, Undone, Retired };

std::string_view to_text(Status value);
std::string_view to_text(Phase value);
std::string_view to_text(OperationState value);
std::string_view to_text(UndoStatus value);
std::string_view to_text(Semantics value);
std::string_view to_text(FolderState value);
std::string_view to_text(SourceFolderState value);
std::string_view to_text(HistoryState value);

// to_text as an owned string, for statement parameters and JSON values.
template <class E>
std::string stored(E value) {
  return std::string(to_text(value));
}

// The state whose word is exactly `text`; none for any other text.
template <class E>
std::optional<E> parse(std::string_view text);

// The state a row of project.sqlite keeps as `text`; another word fails
// with a sentence that names it.
template <class E>
[[nodiscard]] common::Result<E> parse_stored(std::string_view text);

// The state at a JSON cursor; another word fails the read.
template <class E>
E read(const common::json::In& in);

// How JSON records read and write a state: as its word.
template <class E>
E read_word(const common::json::In& in, std::type_identity<E>) {
  return read<E>(in);
}
template <class E>
std::string write_word(E value) {
  return stored(value);
}

}  // namespace execution
