#include "execution/records.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/json_reader.hpp"
#include "platform/workers.hpp"

namespace execution {
namespace {

// Some records are also accepted as an array of their values in key order.
void require_struct_or_array(const common::json::In& in, std::string_view name, size_t fields) {
  const common::json::Value& v = in.value();
  if (v.is_object()) return;
  if (!v.is_array()) in.fail_type(fmt::format("struct {}", name));
  if (v.size() != fields) {
    in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, fields));
  }
}

common::json::Value bytes_value(const std::vector<uint8_t>& bytes) {
  common::json::Value a = common::json::Value::array();
  for (uint8_t b : bytes) a.push_back(b);
  return a;
}

}  // namespace

std::string temporary_name(const std::string& execution_id, uint64_t ordinal) {
  return fmt::format(".norvale-{}-{}.partial", execution_id, ordinal);
}

std::string source_recovery_name(const std::string& execution_id, uint64_t ordinal) {
  return fmt::format(".norvale-{}-{}.source", execution_id, ordinal);
}

// ---- source folders ----

namespace source_directories::metadata {

namespace {
std::vector<std::pair<Bytes, Bytes>> read_attributes(const common::json::In& in) {
  const common::json::Value& a = in.array();
  std::vector<std::pair<Bytes, Bytes>> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    common::json::In pair = in[i];
    if (pair.size() != 2) pair.fail(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    out.emplace_back(pair[0].as<Bytes>(), pair[1].as<Bytes>());
  }
  return out;
}
}  // namespace

Metadata Metadata::read_json(const common::json::In& in) {
  require_struct_or_array(in, "Metadata", 6);
  if (in.value().is_array()) {
    return {in[0].as<uint64_t>(), in[1].as<uint32_t>(), in[2].as<uint32_t>(),
            in[3].as<uint32_t>(), read_attributes(in[4]),   in[5].as<Bytes>()};
  }
  return {in.req<uint64_t>("modified_ns"), in.req<uint32_t>("mode"), in.req<uint32_t>("uid"),
          in.req<uint32_t>("gid"),         read_attributes(in.at("attributes")), in.req<Bytes>("acl")};
}

common::json::Value Metadata::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["modified_ns"] = modified_ns;
  v["mode"] = mode;
  v["uid"] = uid;
  v["gid"] = gid;
  common::json::Value attrs = common::json::Value::array();
  for (const auto& [name, value] : attributes)
    attrs.push_back(common::json::Value::array({bytes_value(name), bytes_value(value)}));
  v["attributes"] = std::move(attrs);
  v["acl"] = bytes_value(acl);
  return v;
}

}  // namespace source_directories::metadata

namespace source_directories {

Directory Directory::read_json(const common::json::In& in) {
  require_struct_or_array(in, "Directory", 4);
  if (in.value().is_array()) {
    return {in[0].as<std::string>(), in[1].as<std::string>(), in[2].as<std::optional<metadata::Metadata>>(),
            in[3].as<std::optional<std::string>>()};
  }
  return {in.req<std::string>("path"), in.req<std::string>("identity"), in.maybe<metadata::Metadata>("metadata"),
          in.maybe<std::string>("skipReason")};
}

common::json::Value Directory::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["path"] = path;
  v["identity"] = identity;
  v["metadata"] = common::json::to_value(metadata);
  v["skipReason"] = common::json::to_value(skipReason);
  return v;
}

}  // namespace source_directories

// ---- operations and groups ----

namespace {

using common::json::Field;
constexpr auto kDefaulted = common::json::Presence::Defaulted;

constexpr auto kOperationFields = std::tuple{
    Field{"ordinal", &Operation::ordinal},
    Field{"itemId", &Operation::itemId},
    Field{"mediaFileId", &Operation::mediaFileId},
    Field{"source", &Operation::source},
    Field{"destination", &Operation::destination},
    Field{"preserveDestinationPath", &Operation::preserveDestinationPath, kDefaulted},
    Field{"temporary", &Operation::temporary},
    Field{"sourceRecovery", &Operation::sourceRecovery},
    Field{"semantics", &Operation::semantics},
    Field{"sizeBytes", &Operation::sizeBytes},
    Field{"sha256", &Operation::sha256},
    Field{"metadataSignature", &Operation::metadataSignature},
    Field{"sourceIdentity", &Operation::sourceIdentity},
    Field{"sourceRoot", &Operation::sourceRoot},
    Field{"sourceRootIdentity", &Operation::sourceRootIdentity},
    Field{"destinationRoot", &Operation::destinationRoot},
    Field{"destinationRootIdentity", &Operation::destinationRootIdentity},
    Field{"phase", &Operation::phase},
    Field{"state", &Operation::state},
    Field{"error", &Operation::error},
};

constexpr auto kPreviewGroupFields = std::tuple{
    Field{"groupId", &PreviewGroup::groupId},
    Field{"name", &PreviewGroup::name},
    Field{"destinationPath", &PreviewGroup::destinationPath},
    Field{"sourceSubfolders", &PreviewGroup::sourceSubfolders, kDefaulted},
    Field{"logicalItems", &PreviewGroup::logicalItems},
    Field{"physicalFiles", &PreviewGroup::physicalFiles},
    Field{"operationOrdinals", &PreviewGroup::operationOrdinals},
};

// The evidence of duplicates travels verbatim: this layer never reads it.
constexpr auto kExecutionFields = std::tuple{
    Field{"id", &Execution::id},
    Field{"planId", &Execution::planId},
    Field{"planSignature", &Execution::planSignature},
    Field{"undoOf", &Execution::undoOf},
    Field{"redoOf", &Execution::redoOf},
    Field{"undoStatus", &Execution::undoStatus},
    Field{"status", &Execution::status},
    Field{"logicalItems", &Execution::logicalItems},
    Field{"physicalFiles", &Execution::physicalFiles},
    Field{"untouchedItems", &Execution::untouchedItems},
    Field{"untouchedFiles", &Execution::untouchedFiles},
    Field{"untouchedPaths", &Execution::untouchedPaths},
    Field{"directories", &Execution::directories},
    Field{"removedSourceFolders", &Execution::removedSourceFolders, kDefaulted},
    Field{"cleanupWarnings", &Execution::cleanupWarnings, kDefaulted},
    Field{"sourceDirectories", &Execution::sourceDirectories, kDefaulted},
    Field{"restoreSourceDirectories", &Execution::restoreSourceDirectories, kDefaulted},
    Field{"duplicateEvidence", &Execution::duplicateEvidence},
    Field{"operations", &Execution::operations},
    Field{"previewGroups", &Execution::previewGroups, kDefaulted},
    Field{"conflicts", &Execution::conflicts},
    Field{"error", &Execution::error},
};

}  // namespace

Operation Operation::read_json(const common::json::In& in) {
  return common::json::read_struct<Operation>(in, "Operation", kOperationFields);
}

common::json::Value Operation::to_json() const { return common::json::write_fields(*this, kOperationFields); }

PreviewGroup PreviewGroup::read_json(const common::json::In& in) {
  return common::json::read_struct<PreviewGroup>(in, "PreviewGroup", kPreviewGroupFields);
}

common::json::Value PreviewGroup::to_json() const { return common::json::write_fields(*this, kPreviewGroupFields); }

// ---- the execution ----

Execution Execution::read_json(const common::json::In& in) {
  return common::json::read_struct<Execution>(in, "Execution", kExecutionFields);
}

common::json::Value Execution::to_json() const { return common::json::write_fields(*this, kExecutionFields); }

// ---- reading an execution's text directly ----
//
// A snapshot holds every operation of a move, megabytes of text for ten
// thousand files, and it is read before the first file moves. The general
// reader first builds the whole document (each key of each operation a string
// of its own, checked against a set for repeats), then converts it and throws
// it away; this one fills the records as the parser meets each value. It
// vouches only for texts such as the writer makes: every key known and there
// once, every value of its member's kind. Any other text is left to the
// general reader, which gives the same record or names the first problem.

namespace {

namespace json = common::json;
using source_directories::Directory;
using source_directories::metadata::Metadata;

// The two source folder records as their read_json reads an object: path and
// identity must be there, metadata and skipReason may be absent or null.
constexpr auto kDirectoryFields = std::tuple{
    Field{"path", &Directory::path},
    Field{"identity", &Directory::identity},
    Field{"metadata", &Directory::metadata},
    Field{"skipReason", &Directory::skipReason},
};
constexpr auto kMetadataFields = std::tuple{
    Field{"modified_ns", &Metadata::modified_ns},
    Field{"mode", &Metadata::mode},
    Field{"uid", &Metadata::uid},
    Field{"gid", &Metadata::gid},
    Field{"attributes", &Metadata::attributes},
    Field{"acl", &Metadata::acl},
};

// A record's field table, and whether it is also read from the array of
// its values in key order.
template <const auto& Fields, bool AlsoArray = false>
struct RecordFields {
  static constexpr const auto& kFields = Fields;
  static constexpr bool kAlsoArray = AlsoArray;
};
template <class S>
struct Record;
template <>
struct Record<Execution> : RecordFields<kExecutionFields> {};
template <>
struct Record<Operation> : RecordFields<kOperationFields> {};
template <>
struct Record<PreviewGroup> : RecordFields<kPreviewGroupFields> {};
template <>
struct Record<Directory> : RecordFields<kDirectoryFields, true> {};
template <>
struct Record<Metadata> : RecordFields<kMetadataFields, true> {};

template <class T>
concept IsRecord = requires {
  Record<T>::kFields;
};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class S>
constexpr auto kKeys = common::json::keys_of(Record<S>::kFields);

template <class S, class F>
bool with_member(S& record, size_t index, F&& f) {
  return std::apply(
      [&](const auto&... field) {
        size_t i = 0;
        bool done = false;
        ((i++ == index ? (done = f(record.*field.member), true) : false) || ...);
        return done;
      },
      Record<S>::kFields);
}

// The fields an object must hold, as read_key requires them.
template <class S>
constexpr uint64_t required_fields() {
  S* none = nullptr;
  uint64_t mask = 0;
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using T = std::remove_cvref_t<decltype(none->*f.member)>;
              if (f.presence == json::Presence::KeyRequired ||
                  (f.presence == json::Presence::Required && !json::is_optional<T>::value))
                mask |= uint64_t{1} << i;
              ++i;
            }(),
            ...);
      },
      Record<S>::kFields);
  return mask;
}

// A scalar put into a member of type T as In::as<T> reads it; false where
// as<T> refuses it.
template <class T>
bool put_null(T& t) {
  if constexpr (json::is_optional<T>::value) {
    t.reset();
    return true;
  }
  return false;
}

template <class T>
bool put_bool(T& t, bool v) {
  if constexpr (std::is_same_v<T, std::optional<json::Value>>) {
    t = json::Value(v);
    return true;
  } else if constexpr (json::is_optional<T>::value) {
    return put_bool(t.emplace(), v);
  } else if constexpr (std::is_same_v<T, bool>) {
    t = v;
    return true;
  }
  return false;
}

template <class T>
bool put_unsigned(T& t, uint64_t v) {
  if constexpr (std::is_same_v<T, std::optional<json::Value>>) {
    t = json::Value(v);
    return true;
  } else if constexpr (json::is_optional<T>::value) {
    return put_unsigned(t.emplace(), v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    if (v > std::numeric_limits<T>::max()) return false;
    t = static_cast<T>(v);
    return true;
  }
  return false;
}

// Negative integers and fractions: only the carried evidence holds them.
template <class T>
bool put_other(T& t, json::Value v) {
  if constexpr (std::is_same_v<T, std::optional<json::Value>>) {
    t = std::move(v);
    return true;
  }
  return false;
}

template <class T>
bool put_string(T& t, std::string& v) {
  if constexpr (std::is_same_v<T, std::optional<json::Value>>) {
    t = json::Value(std::move(v));
    return true;
  } else if constexpr (json::is_optional<T>::value) {
    return put_string(t.emplace(), v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    t = std::move(v);
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    auto word = parse<T>(v);
    if (!word) return false;
    t = *word;
    return true;
  }
  return false;
}

class DirectReader;

struct Sink;

// An open object or array and what it fills.
struct Frame {
  void* target = nullptr;
  const Sink* sink = nullptr;
  bool positional = false;  // a record read from an array
  uint64_t seen = 0;        // the fields of an object read so far
  size_t field = SIZE_MAX;  // the field the next value fills
  size_t count = 0;         // the values an array has held
};

struct Sink {
  bool (*key)(Frame&, std::string_view);
  bool (*null)(Frame&);
  bool (*boolean)(Frame&, bool);
  bool (*number)(Frame&, uint64_t);
  bool (*other)(Frame&, json::Value);
  bool (*string)(Frame&, std::string&);
  bool (*open)(DirectReader&, Frame&, bool array);
  bool (*close)(Frame&);
};

template <class T>
bool open_member(DirectReader& reader, T& t, bool array);

// The three kinds of open container: each finds the member the next value
// fills and passes it to `put`.
template <class S>
struct RecordOf {
  static constexpr size_t kCount = kKeys<S>.size();
  static_assert(kCount <= 64);
  static bool key(Frame& frame, std::string_view key) {
    // The writer keeps the table's order: the next key is almost always the
    // one after the last.
    size_t i = frame.field + 1;
    if (i >= kCount || kKeys<S>[i] != key) {
      i = 0;
      while (i < kCount && kKeys<S>[i] != key) ++i;
    }
    if (i == kCount) return false;  // the general reader skips it
    const uint64_t bit = uint64_t{1} << i;
    if (frame.seen & bit) return false;  // repeated
    frame.seen |= bit;
    frame.field = i;
    return true;
  }
  template <class F>
  static bool next(Frame& frame, F&& put) {
    if (frame.positional) {
      if (frame.count == kCount) return false;
      frame.field = frame.count++;
    }
    return with_member(*static_cast<S*>(frame.target), frame.field, put);
  }
  static bool close(Frame& frame) {
    if (frame.positional) return frame.count == kCount;
    constexpr uint64_t kRequired = required_fields<S>();
    return (frame.seen & kRequired) == kRequired;
  }
};

template <class E>
struct VectorOf {
  static bool key(Frame&, std::string_view) { return false; }
  template <class F>
  static bool next(Frame& frame, F&& put) {
    auto& v = *static_cast<std::vector<E>*>(frame.target);
    return put(v.emplace_back());
  }
  static bool close(Frame&) { return true; }
};

template <class A, class B>
struct PairOf {
  static bool key(Frame&, std::string_view) { return false; }
  template <class F>
  static bool next(Frame& frame, F&& put) {
    auto& p = *static_cast<std::pair<A, B>*>(frame.target);
    switch (frame.count++) {
      case 0:
        return put(p.first);
      case 1:
        return put(p.second);
      default:
        return false;
    }
  }
  static bool close(Frame& frame) { return frame.count == 2; }
};

template <class C>
constexpr Sink kSink{
    .key = &C::key,
    .null = [](Frame& f) { return C::next(f, [](auto& m) { return put_null(m); }); },
    .boolean = [](Frame& f, bool v) { return C::next(f, [v](auto& m) { return put_bool(m, v); }); },
    .number = [](Frame& f, uint64_t v) { return C::next(f, [v](auto& m) { return put_unsigned(m, v); }); },
    .other = [](Frame& f, json::Value v) { return C::next(f, [&v](auto& m) { return put_other(m, std::move(v)); }); },
    .string = [](Frame& f, std::string& v) { return C::next(f, [&v](auto& m) { return put_string(m, v); }); },
    .open = [](DirectReader& r, Frame& f,
               bool array) { return C::next(f, [&r, array](auto& m) { return open_member(r, m, array); }); },
    .close = &C::close,
};

class DirectReader final : public nlohmann::json_sax<json::Value> {
 public:
  DirectReader() { frames_.reserve(kDeepest); }
  // Reads one operation, as the execution's reader reads each of its list.
  explicit DirectReader(Operation& operation) : operation_(&operation) { frames_.reserve(kDeepest); }

  bool null() override {
    if (evidence_) return evidence_->builder.null();
    return !frames_.empty() && top().sink->null(top());
  }
  bool boolean(bool v) override {
    if (evidence_) return evidence_->builder.boolean(v);
    return !frames_.empty() && top().sink->boolean(top(), v);
  }
  bool number_integer(number_integer_t v) override {
    if (evidence_) return evidence_->builder.number_integer(v);
    return !frames_.empty() && top().sink->other(top(), json::Value(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (evidence_) return evidence_->builder.number_unsigned(v);
    return !frames_.empty() && top().sink->number(top(), v);
  }
  bool number_float(number_float_t v, const string_t& s) override {
    if (evidence_) return evidence_->builder.number_float(v, s);
    return !frames_.empty() && top().sink->other(top(), json::Value(v));
  }
  bool string(string_t& v) override {
    if (evidence_) return evidence_->builder.string(v);
    return !frames_.empty() && top().sink->string(top(), v);
  }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override {
    if (evidence_) return evidence_->builder.key(k);
    return top().sink->key(top(), k);
  }
  bool start_object(std::size_t n) override { return open(false, n); }
  bool start_array(std::size_t n) override { return open(true, n); }
  bool end_object() override { return close(false); }
  bool end_array() override { return close(true); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  void push(Frame frame) { frames_.push_back(frame); }
  // Carried evidence is built as the general reader builds any value, its
  // depth counted from the top of the text.
  bool begin_evidence(std::optional<json::Value>& target, bool array) {
    evidence_.emplace(target);
    evidence_->depth = 1;
    return array ? evidence_->builder.start_array(0) : evidence_->builder.start_object(0);
  }

  Execution execution;

 private:
  // An execution is at most seven levels deep (its source folders' extended
  // attribute bytes), so the frames never move while a sink works on one.
  static constexpr size_t kDeepest = 16;

  struct Evidence {
    explicit Evidence(std::optional<json::Value>& t) : target(t) {}
    std::optional<json::Value>& target;
    json::detail::Position position;
    json::ReadOptions options{.max_depth = json::kMaxDepth - 1};
    json::detail::Builder<json::Value> builder{&position, options};
    size_t depth = 0;
  };

  Frame& top() { return frames_.back(); }

  bool open(bool array, std::size_t n) {
    if (evidence_) {
      ++evidence_->depth;
      return array ? evidence_->builder.start_array(n) : evidence_->builder.start_object(n);
    }
    if (frames_.empty()) {
      if (started_) return false;
      started_ = true;
      if (operation_) return open_member(*this, *operation_, array);
      if (array) return false;
      frames_.push_back(Frame{.target = &execution, .sink = &kSink<RecordOf<Execution>>});
      return true;
    }
    if (frames_.size() == kDeepest) return false;
    return top().sink->open(*this, top(), array);
  }

  bool close(bool array) {
    if (evidence_) {
      if (!(array ? evidence_->builder.end_array() : evidence_->builder.end_object())) return false;
      if (--evidence_->depth == 0) {
        evidence_->target = std::move(evidence_->builder.root);
        evidence_.reset();
      }
      return true;
    }
    if (!top().sink->close(top())) return false;
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
  std::optional<Evidence> evidence_;
  bool started_ = false;
  Operation* operation_ = nullptr;
};

template <class T>
bool open_member(DirectReader& reader, T& t, bool array) {
  if constexpr (std::is_same_v<T, std::optional<json::Value>>) {
    return reader.begin_evidence(t, array);
  } else if constexpr (json::is_optional<T>::value) {
    return open_member(reader, t.emplace(), array);
  } else if constexpr (json::is_vector<T>::value) {
    if (!array) return false;
    reader.push(Frame{.target = &t, .sink = &kSink<VectorOf<typename T::value_type>>});
    return true;
  } else if constexpr (is_pair<T>::value) {
    if (!array) return false;
    reader.push(Frame{.target = &t, .sink = &kSink<PairOf<typename T::first_type, typename T::second_type>>});
    return true;
  } else if constexpr (IsRecord<T>) {
    if (array && !Record<T>::kAlsoArray) return false;
    reader.push(Frame{.target = &t, .sink = &kSink<RecordOf<T>>, .positional = array});
    return true;
  }
  return false;
}

// From how many operations a text's list of them is read in parts.
std::atomic<size_t> parts_from{512};
constexpr size_t kOperationsPerPart = 256;
constexpr unsigned kPartThreads = 8;

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Follows the nesting of brackets by one character outside a string; false
// for a bracket that closes none.
bool nest(char c, size_t& depth) {
  if (c == '{' || c == '[') {
    ++depth;
  } else if (c == '}' || c == ']') {
    if (depth == 0) return false;
    --depth;
  }
  return true;
}

// The index of the quote that ends the string opening at `open`; none if
// the text ends first.
std::optional<size_t> string_end(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::nullopt;
}

// The span of an execution's list of operations in its text, and each
// value's in it.
struct OperationsList {
  Span list;
  std::vector<Span> values;
};

std::optional<OperationsList> values_of_list(std::string_view text, size_t open) {
  OperationsList out;
  out.list.begin = open;
  size_t depth = 0;
  constexpr size_t kNone = std::string_view::npos;
  size_t start = kNone;  // of the value being read
  size_t last = open;    // its last character so far
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (json_space(c)) continue;
    if (depth == 0 && (c == ',' || c == ']')) {
      if (c == ']' && start == kNone && out.values.empty()) {
        out.list.end = i + 1;
        return out;
      }
      if (start == kNone) return std::nullopt;
      out.values.push_back({start, last + 1});
      start = kNone;
      if (c == ']') {
        out.list.end = i + 1;
        return out;
      }
      continue;
    }
    if (start == kNone) start = i;
    if (c == '"') {
      auto end = string_end(text, i);
      if (!end) return std::nullopt;
      i = *end;
    } else if (!nest(c, depth)) {
      return std::nullopt;
    }
    last = i;
  }
  return std::nullopt;
}

// The top-level "operations" list of an execution's text, found by its
// brackets and quotes alone. None where the key is not written plainly, its
// value is no list, or the brackets do not close; what the spans hold is
// for the readers to judge.
std::optional<OperationsList> operations_list(std::string_view text) {
  constexpr std::string_view kKey = "\"operations\"";
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      auto end = string_end(text, i);
      if (!end) return std::nullopt;
      const bool key = depth == 1 && text.substr(i, *end + 1 - i) == kKey;
      i = *end;
      if (!key) continue;
      size_t at = i + 1;
      while (at < text.size() && json_space(text[at])) ++at;
      if (at == text.size() || text[at] != ':') continue;  // a value, not the key
      ++at;
      while (at < text.size() && json_space(text[at])) ++at;
      if (at == text.size() || text[at] != '[') return std::nullopt;
      return values_of_list(text, at);
    }
    if (!nest(c, depth)) return std::nullopt;
  }
  return std::nullopt;
}

// A long execution is mostly its operations, and reading them was most of
// the time before a move's first file: the text without them is read as a
// whole, and they are read in parts on several threads, each as the whole
// reading would read it. Where any part is refused, none is taken and the
// text is read as a whole.
std::optional<Execution> read_in_parts(std::string_view text) {
  auto found = operations_list(text);
  if (!found || found->values.size() < std::max<size_t>(parts_from.load(), 1)) return std::nullopt;
  std::string rest;
  rest.reserve(text.size() - (found->list.end - found->list.begin) + 2);
  rest.append(text.substr(0, found->list.begin)).append("[]").append(text.substr(found->list.end));
  DirectReader reader;
  if (!json::Value::sax_parse(rest.data(), rest.data() + rest.size(), &reader) || !reader.execution.operations.empty())
    return std::nullopt;

  std::vector<Operation> operations(found->values.size());
  const size_t parts = (operations.size() + kOperationsPerPart - 1) / kOperationsPerPart;
  size_t read = 0;
  platform::workers::each(
      parts, platform::workers::count(parts, kPartThreads, 1),
      [&](size_t part) {
        const size_t end = std::min(operations.size(), (part + 1) * kOperationsPerPart);
        for (size_t i = part * kOperationsPerPart; i < end; ++i) {
          const Span& span = found->values[i];
          DirectReader one(operations[i]);
          if (!json::Value::sax_parse(text.data() + span.begin, text.data() + span.end, &one)) return false;
        }
        return true;
      },
      [&](size_t, bool ok) { read += ok ? 1 : 0; });
  if (read != parts) return std::nullopt;
  reader.execution.operations = std::move(operations);
  return std::move(reader.execution);
}

}  // namespace

namespace testing {
size_t read_operations_in_parts_from(size_t operations) { return parts_from.exchange(operations); }
}  // namespace testing

std::optional<Execution> read_execution_directly(std::string_view text) {
  if (auto parts = read_in_parts(text)) return parts;
  DirectReader reader;
  if (!json::Value::sax_parse(text.data(), text.data() + text.size(), &reader)) return std::nullopt;
  return std::move(reader.execution);
}

common::Result<Execution> read_execution(std::string_view text) {
  if (auto execution = read_execution_directly(text)) return std::move(*execution);
  return common::json::from_text<Execution>(text);
}

}  // namespace execution
