/*
 * Maps each execution enum to the words stored in the database and in JSON, using one Words<E>
 * table per type. to_text gives a value's word, parse gives back a value or none, parse_stored
 * turns an unknown word into an error, and read takes the value from JSON. All four read the same
 * table, so a word written by to_text is one that parse accepts.
 */
#include "execution/states.hpp"

#include <array>

#include "common/words.hpp"

namespace execution {
namespace {

// Declared but not defined, so any enum without a specialization below fails to compile rather
// than map to the wrong words.
template <class E>
struct Words;

template <>
struct Words<Status> {
  // Status uses the store's own table, so the store and this code read and write one shared list.
  static constexpr const auto& kText = store::execution_status::kWords;
};
template <>
struct Words<Phase> {
  // read casts its result straight to E, so each table's order has to follow its enum. The same
  // word can appear in several tables, such as PREPARED here and for both folder states, because
  // each is parsed only against its own table.
  static constexpr std::array<std::string_view, 9> kText{
      "PREPARED",        "COPYING",        "COPIED",         "VERIFIED",  "PUBLISHED",
      "DELETING_SOURCE", "SOURCE_CLAIMED", "SOURCE_REMOVED", "COMMITTED",
  };
};
template <>
struct Words<OperationState> {
  static constexpr std::array<std::string_view, 3> kText{"NOT_COMMITTED", "COMMITTED", "CONFLICTED"};
};
template <>
struct Words<UndoStatus> {
  static constexpr std::array<std::string_view, 3> kText{"UNDONE", "PARTIALLY_UNDONE", "UNDO_PENDING"};
};
template <>
struct Words<Semantics> {
  static constexpr std::array<std::string_view, 2> kText{"SAME_VOLUME_MOVE", "COPY_VERIFY_DELETE"};
};
template <>
struct Words<FolderState> {
  static constexpr std::array<std::string_view, 2> kText{"PREPARED", "CREATED"};
};
template <>
struct Words<SourceFolderState> {
  static constexpr std::array<std::string_view, 5> kText{"PREPARED", "CLAIMING", "REMOVING", "REMOVED", "SKIPPED"};
};
template <>
struct Words<HistoryState> {
  static constexpr std::array<std::string_view, 3> kText{"APPLIED", "UNDONE", "RETIRED"};
};

template <class E>
std::string_view text_of(E value) {
  return common::words::text(Words<E>::kText, value);
}

}  // namespace

std::string_view to_text(Status value) { return text_of(value); }
std::string_view to_text(Phase value) { return text_of(value); }
std::string_view to_text(OperationState value) { return text_of(value); }
std::string_view to_text(UndoStatus value) { return text_of(value); }
std::string_view to_text(Semantics value) { return text_of(value); }
std::string_view to_text(FolderState value) { return text_of(value); }
std::string_view to_text(SourceFolderState value) { return text_of(value); }
std::string_view to_text(HistoryState value) { return text_of(value); }

template <class E>
std::optional<E> parse(std::string_view text) {
  return common::words::parse<E>(Words<E>::kText, text);
}

template <class E>
common::Result<E> parse_stored(std::string_view text) {
  if (auto value = parse<E>(text)) return *value;
  // A stored word such as "BOGUS" fails with the message ending "unknown state: BOGUS", instead of
  // passing as a default value.
  return common::fail("The execution records in project.sqlite hold an unknown state: " + std::string(text));
}

template <class E>
E read(const common::json::In& in) {
  return static_cast<E>(common::words::read(in, Words<E>::kText));
}

// The templates are defined only in this file, so these instantiations are the only ones other
// files can link against. parse_stored and read each cover five of the eight types.
template std::optional<Status> parse<Status>(std::string_view);
template std::optional<Phase> parse<Phase>(std::string_view);
template std::optional<OperationState> parse<OperationState>(std::string_view);
template std::optional<UndoStatus> parse<UndoStatus>(std::string_view);
template std::optional<Semantics> parse<Semantics>(std::string_view);
template std::optional<FolderState> parse<FolderState>(std::string_view);
template std::optional<SourceFolderState> parse<SourceFolderState>(std::string_view);
template std::optional<HistoryState> parse<HistoryState>(std::string_view);
template common::Result<Status> parse_stored<Status>(std::string_view);
template common::Result<Phase> parse_stored<Phase>(std::string_view);
template common::Result<OperationState> parse_stored<OperationState>(std::string_view);
template common::Result<FolderState> parse_stored<FolderState>(std::string_view);
template common::Result<SourceFolderState> parse_stored<SourceFolderState>(std::string_view);
template Status read<Status>(const common::json::In&);
template Phase read<Phase>(const common::json::In&);
template OperationState read<OperationState>(const common::json::In&);
template UndoStatus read<UndoStatus>(const common::json::In&);
template Semantics read<Semantics>(const common::json::In&);

}  // namespace execution
