/*
 * Converts the meeting access catalog and the writer state between C++ values and JSON text.
 * Encoding walks the value top down through one CompactWriter, which places the commas itself but
 * leaves the key order to its callers. Decoding parses the whole text first, then looks up keys by
 * name and checks the type of each value, throwing MeetingAccessFormatError at the first mismatch.
 * Both directions share rawValue for the enum names. A field added to an encoder needs its
 * counterpart in the matching decoder.
 */
#include "meeting_server/access_format/meeting_access_catalog.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/json.h"

namespace korvello {
namespace {

using Catalog = MeetingAccessCatalog;

// A compact JSON writer that produces exactly the stored form: the caller
// writes keys in sorted order; strings escape quotation mark, reverse solidus,
// solidus and control characters and leave everything else as UTF-8.
class CompactWriter {
public:
  // Moves the text out, so it has to be the last call on a writer.
  std::string take() { return std::move(out_); }

  void beginObject() { separate(); out_ += '{'; first_ = true; }
  void endObject() { out_ += '}'; first_ = false; }
  void beginArray() { separate(); out_ += '['; first_ = true; }
  void endArray() { out_ += ']'; first_ = false; }
  void key(std::string_view name) {
    separate();
    quoted(name);
    out_ += ':';
    first_ = true;  // the value that follows takes no comma
  }
  void string(std::string_view value) { separate(); quoted(value); first_ = false; }
  void integer(std::int64_t value) { separate(); out_ += std::to_string(value); first_ = false; }
  void unsignedInteger(std::uint64_t value) { separate(); out_ += std::to_string(value); first_ = false; }

private:
  // first_ means that no comma is due before the next item. Opening a container or writing a key
  // sets it; writing a value or closing a container clears it. One flag therefore serves nested
  // containers: in {"a":{"b":1},"c":2} it is false after the inner closing brace, and "c" gets its
  // comma.
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void quoted(std::string_view text) {
    out_ += '"';
    for (char ch : text) {
      // The unsigned conversion matters where char is signed: the UTF-8 bytes of é, C3 A9, would
      // be negative there, fall below 0x20 and be escaped instead of copied.
      auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += "\\/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            out_ += fmt::format("\\u{:04x}", c);
          } else {
            out_ += ch;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
};

void writeStringArray(CompactWriter& w, const std::vector<std::string>& values) {
  w.beginArray();
  for (const auto& v : values) w.string(v);
  w.endArray();
}

// The keys must stay in sorted order, so a new field goes at its sorted place rather than at the
// end. Unset optionals leave out their key altogether instead of writing null.
void writeSection(CompactWriter& w, const Catalog::Section& s) {
  w.beginObject();
  if (s.byteCount) { w.key("byteCount"); w.integer(*s.byteCount); }
  if (s.device) { w.key("device"); w.unsignedInteger(*s.device); }
  if (s.inode) { w.key("inode"); w.unsignedInteger(*s.inode); }
  w.key("kind"); w.string(rawValue(s.kind));
  w.key("path"); writeStringArray(w, s.path);
  if (s.sha256) { w.key("sha256"); w.string(*s.sha256); }
  w.key("state"); w.string(rawValue(s.state));
  w.endObject();
}

void writeMeeting(CompactWriter& w, const Catalog::Meeting& m) {
  w.beginObject();
  w.key("completeness"); w.string(rawValue(m.completeness));
  w.key("date"); w.string(encodeCatalogDate(m.date));
  // A list that is set but empty is still written, as [], and decodes back to a set, empty list;
  // only an unset one has no key.
  if (m.directory) { w.key("directory"); writeStringArray(w, *m.directory); }
  if (m.directoryDevice) { w.key("directoryDevice"); w.unsignedInteger(*m.directoryDevice); }
  if (m.directoryIdentities) {
    w.key("directoryIdentities");
    w.beginArray();
    for (const auto& identity : *m.directoryIdentities) {
      w.beginObject();
      w.key("device"); w.unsignedInteger(identity.device);
      w.key("inode"); w.unsignedInteger(identity.inode);
      w.endObject();
    }
    w.endArray();
  }
  if (m.directoryInode) { w.key("directoryInode"); w.unsignedInteger(*m.directoryInode); }
  if (m.folderID) { w.key("folderID"); w.string(m.folderID->uuidString()); }
  w.key("id"); w.string(m.id.uuidString());
  if (m.readyAt) { w.key("readyAt"); w.string(encodeCatalogDate(*m.readyAt)); }
  w.key("sections");
  w.beginArray();
  for (const auto& s : m.sections) writeSection(w, s);
  w.endArray();
  w.key("title"); w.string(m.title);
  w.key("version"); w.string(m.version);
  w.endObject();
}

void writeIdentity(CompactWriter& w, const CodexPluginIdentity& identity) {
  w.beginObject();
  w.key("pluginID"); w.string(identity.pluginID);
  w.key("source"); w.string(identity.source);
  w.key("version"); w.string(identity.version);
  w.endObject();
}

// --- decoding -------------------------------------------------------------

[[noreturn]] void fail(std::string_view what) { throw MeetingAccessFormatError(std::string(what)); }

// For optional keys: an absent key and an explicit null both give a null pointer, so the field
// stays unset. The pointer refers into `object` and is valid only while that lives.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// For mandatory keys: only absence fails here. A null value is returned and then refused by the
// type check that follows, so a null "title" is reported as not being a string.
const Json& required(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) fail(fmt::format("missing key \"{}\"", key));
  return *it;
}

const Json& asObject(const Json& value, std::string_view what) {
  if (!value.is_object()) fail(fmt::format("\"{}\" is not an object", what));
  return value;
}

std::string asString(const Json& value, std::string_view what) {
  if (!value.is_string()) fail(fmt::format("\"{}\" is not a string", what));
  return value.get<std::string>();
}

std::uint64_t asUnsigned(const Json& value, std::string_view what) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Covers a non-negative number that is held as a signed integer. Negative numbers and fractions
  // reach the failure below.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  fail(fmt::format("\"{}\" is not an unsigned integer", what));
}

std::int64_t asSigned(const Json& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    // Checked before the cast, because 9223372036854775808, one above the largest signed value,
    // would otherwise turn into a negative number.
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(fmt::format("\"{}\" is out of range", what));
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail(fmt::format("\"{}\" is not an integer", what));
}

Uuid asUuid(const Json& value, std::string_view what) {
  auto parsed = Uuid::parse(asString(value, what));
  if (!parsed) fail(fmt::format("\"{}\" is not a UUID", what));
  return *parsed;
}

Date asDate(const Json& value, std::string_view what) {
  auto parsed = decodeCatalogDate(asString(value, what));
  if (!parsed) fail(fmt::format("\"{}\" is not a catalog date", what));
  return *parsed;
}

// An empty array gives an empty list. One element that is not a string fails the whole array, and
// the message names the key, not the position.
std::vector<std::string> asStrings(const Json& value, std::string_view what) {
  if (!value.is_array()) fail(fmt::format("\"{}\" is not an array", what));
  std::vector<std::string> out;
  for (const auto& e : value) out.push_back(asString(e, what));
  return out;
}

// Compares the text with rawValue of each listed case, so matching is exact: "Closed" is refused
// where "closed" is read. `cases` has to list each enumerator, or a value the encoder writes could
// not be read back.
template <typename Enum, std::size_t N>
Enum asEnum(const Json& value, std::string_view what, const Enum (&cases)[N]) {
  std::string raw = asString(value, what);
  for (Enum c : cases) {
    if (rawValue(c) == raw) return c;
  }
  fail(fmt::format("\"{}\" has an unknown value", what));
}

constexpr Catalog::Access kAccessCases[] = {Catalog::Access::closed, Catalog::Access::wholeLibrary};
constexpr Catalog::Section::Kind kKindCases[] = {Catalog::Section::Kind::transcript, Catalog::Section::Kind::notes,
                                                 Catalog::Section::Kind::summary};
constexpr Catalog::Section::State kStateCases[] = {Catalog::Section::State::available, Catalog::Section::State::empty,
                                                   Catalog::Section::State::missing,
                                                   Catalog::Section::State::unreadable};
constexpr Catalog::Meeting::Completeness kCompletenessCases[] = {Catalog::Meeting::Completeness::complete,
                                                                 Catalog::Meeting::Completeness::partial,
                                                                 Catalog::Meeting::Completeness::unknown};

CodexPluginIdentity decodeIdentity(const Json& value) {
  const Json& o = asObject(value, "identity");
  return {asString(required(o, "pluginID"), "pluginID"), asString(required(o, "source"), "source"),
          asString(required(o, "version"), "version")};
}

// The optional fields are read independently of `state`: a section marked available still decodes
// without a device, inode, size or hash.
Catalog::Section decodeSection(const Json& value) {
  const Json& o = asObject(value, "sections");
  Catalog::Section s;
  s.kind = asEnum(required(o, "kind"), "kind", kKindCases);
  s.state = asEnum(required(o, "state"), "state", kStateCases);
  s.path = asStrings(required(o, "path"), "path");
  if (auto* v = member(o, "device")) s.device = asUnsigned(*v, "device");
  if (auto* v = member(o, "inode")) s.inode = asUnsigned(*v, "inode");
  if (auto* v = member(o, "byteCount")) s.byteCount = asSigned(*v, "byteCount");
  if (auto* v = member(o, "sha256")) s.sha256 = asString(*v, "sha256");
  return s;
}

// A failure anywhere below, in a nested section too, throws out of the whole decode, so no partly
// filled meeting is returned. Keys that are not looked up here are ignored and so vanish when the
// catalog is encoded again.
Catalog::Meeting decodeMeeting(const Json& value) {
  const Json& o = asObject(value, "records");
  Catalog::Meeting m;
  m.id = asUuid(required(o, "id"), "id");
  if (auto* v = member(o, "folderID")) m.folderID = asUuid(*v, "folderID");
  m.title = asString(required(o, "title"), "title");
  m.date = asDate(required(o, "date"), "date");
  m.version = asString(required(o, "version"), "version");
  if (auto* v = member(o, "readyAt")) m.readyAt = asDate(*v, "readyAt");
  m.completeness = asEnum(required(o, "completeness"), "completeness", kCompletenessCases);
  if (auto* v = member(o, "directory")) m.directory = asStrings(*v, "directory");
  if (auto* v = member(o, "directoryDevice")) m.directoryDevice = asUnsigned(*v, "directoryDevice");
  if (auto* v = member(o, "directoryInode")) m.directoryInode = asUnsigned(*v, "directoryInode");
  if (auto* v = member(o, "directoryIdentities")) {
    if (!v->is_array()) fail("\"directoryIdentities\" is not an array");
    std::vector<Catalog::Identity> identities;
    for (const auto& e : *v) {
      const Json& io = asObject(e, "directoryIdentities");
      identities.push_back({asUnsigned(required(io, "device"), "device"), asUnsigned(required(io, "inode"), "inode")});
    }
    m.directoryIdentities = std::move(identities);
  }
  const Json& sections = required(o, "sections");
  if (!sections.is_array()) fail("\"sections\" is not an array");
  for (const auto& s : sections) m.sections.push_back(decodeSection(s));
  return m;
}

// Turns unparsable text into the same exception type as a wrong field, so the decoders report both
// in one way.
Json parseOrFail(std::string_view bytes) {
  auto parsed = tryParseJson(bytes);
  if (!parsed) fail("not JSON");
  return std::move(*parsed);
}

// Does no bounds check: the caller guarantees that from + count stays within the text.
// decodeCatalogDate does so by testing for 24 characters before this call.
bool isDigits(std::string_view text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Everything but closed maps to "wholeLibrary", so a third enumerator needs a branch here as well
// as an entry in kAccessCases.
std::string_view rawValue(Catalog::Access value) {
  return value == Catalog::Access::closed ? "closed" : "wholeLibrary";
}

// These strings are the stored form, and asEnum reads them back through this function, so changing
// one makes catalogs already written unreadable. The empty string after the switch is reached only
// by a value outside the enumerators.
std::string_view rawValue(Catalog::Section::Kind value) {
  switch (value) {
    case Catalog::Section::Kind::transcript: return "transcript";
    case Catalog::Section::Kind::notes: return "notes";
    case Catalog::Section::Kind::summary: return "summary";
  }
  return "";
}

std::string_view rawValue(Catalog::Section::State value) {
  switch (value) {
    case Catalog::Section::State::available: return "available";
    case Catalog::Section::State::empty: return "empty";
    case Catalog::Section::State::missing: return "missing";
    case Catalog::Section::State::unreadable: return "unreadable";
  }
  return "";
}

std::string_view rawValue(Catalog::Meeting::Completeness value) {
  switch (value) {
    case Catalog::Meeting::Completeness::complete: return "complete";
    case Catalog::Meeting::Completeness::partial: return "partial";
    case Catalog::Meeting::Completeness::unknown: return "unknown";
  }
  return "";
}

std::string_view sectionFileSuffix(Catalog::Section::Kind kind) {
  switch (kind) {
    case Catalog::Section::Kind::transcript: return "-transcript.md";
    case Catalog::Section::Kind::notes: return "-notes.md";
    case Catalog::Section::Kind::summary: return "-summary.md";
  }
  return "";
}

std::string encodeCatalogDate(Date date) { return formatIso8601(date); }

std::optional<Date> decodeCatalogDate(std::string_view text) {
  // Accepts only the fixed layout YYYY-MM-DDTHH:MM:SS.mmmZ. The length is tested first because the
  // indexing relies on it. A text without the three fraction digits is turned down here, while the
  // digits of the other fields are left to parseIso8601.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z' || !isDigits(text, 20, 3)) {
    return std::nullopt;
  }
  return parseIso8601(text);
}

// Keys are in sorted order at each level, down to the plugin package, so equal catalogs give
// identical bytes. The records keep the order they have in memory.
std::string encodeMeetingAccessCatalog(const Catalog& c) {
  CompactWriter w;
  w.beginObject();
  w.key("access"); w.string(rawValue(c.access));
  if (c.connectionID) { w.key("connectionID"); w.string(*c.connectionID); }
  w.key("generation"); w.unsignedInteger(c.generation);
  if (c.pendingPluginRemoval) { w.key("pendingPluginRemoval"); writeIdentity(w, *c.pendingPluginRemoval); }
  w.key("records");
  w.beginArray();
  for (const auto& m : c.records) writeMeeting(w, m);
  w.endArray();
  w.key("schemaMajor"); w.integer(c.schemaMajor);
  if (c.verifiedPlugin) {
    w.key("verifiedPlugin");
    w.beginObject();
    w.key("identity"); writeIdentity(w, c.verifiedPlugin->identity);
    w.key("package");
    w.beginObject();
    w.key("schemaMajor"); w.integer(c.verifiedPlugin->package.schemaMajor);
    w.key("sha256"); w.string(c.verifiedPlugin->package.sha256);
    w.key("sourceRevision"); w.string(c.verifiedPlugin->package.sourceRevision);
    w.key("version"); w.string(c.verifiedPlugin->package.version);
    w.endObject();
    w.endObject();
  }
  w.endObject();
  return w.take();
}

// The references o, ro and po point into root, which therefore has to stay alive and unchanged
// until the return.
Catalog decodeMeetingAccessCatalog(std::string_view bytes) {
  Json root = parseOrFail(bytes);
  const Json& o = asObject(root, "catalog");
  Catalog c;
  c.schemaMajor = asSigned(required(o, "schemaMajor"), "schemaMajor");
  c.generation = asUnsigned(required(o, "generation"), "generation");
  c.access = asEnum(required(o, "access"), "access", kAccessCases);
  if (auto* v = member(o, "connectionID")) c.connectionID = asString(*v, "connectionID");
  // The key is mandatory even for a catalog without meetings, which is stored with an empty array.
  const Json& records = required(o, "records");
  if (!records.is_array()) fail("\"records\" is not an array");
  for (const auto& r : records) c.records.push_back(decodeMeeting(r));
  if (auto* v = member(o, "verifiedPlugin")) {
    const Json& ro = asObject(*v, "verifiedPlugin");
    CodexPluginReceipt receipt;
    receipt.identity = decodeIdentity(required(ro, "identity"));
    const Json& po = asObject(required(ro, "package"), "package");
    receipt.package.version = asString(required(po, "version"), "version");
    receipt.package.sha256 = asString(required(po, "sha256"), "sha256");
    receipt.package.sourceRevision = asString(required(po, "sourceRevision"), "sourceRevision");
    receipt.package.schemaMajor = asSigned(required(po, "schemaMajor"), "schemaMajor");
    c.verifiedPlugin = std::move(receipt);
  }
  if (auto* v = member(o, "pendingPluginRemoval")) c.pendingPluginRemoval = decodeIdentity(*v);
  return c;
}

// Writes a flat array in which identifiers and objects alternate, so two entries make four
// elements. An entry without a time gets an empty object, which keeps its identifier in the state
// and the pairs aligned.
std::string encodeMeetingAccessWriterState(const MeetingAccessWriterState& state) {
  CompactWriter w;
  w.beginArray();
  for (const auto& [id, readyAt] : state) {
    w.string(id.uuidString());
    w.beginObject();
    if (readyAt) { w.key("readyAt"); w.string(encodeCatalogDate(*readyAt)); }
    w.endObject();
  }
  w.endArray();
  return w.take();
}

MeetingAccessWriterState decodeMeetingAccessWriterState(std::string_view bytes) {
  Json root = parseOrFail(bytes);
  // The parity test guards the root[i + 1] access in the loop: three elements are refused, while
  // an empty array passes and gives an empty state.
  if (!root.is_array() || root.size() % 2 != 0) fail("writer state is not an array of pairs");
  MeetingAccessWriterState state;
  for (std::size_t i = 0; i < root.size(); i += 2) {
    Uuid id = asUuid(root[i], "identifier");
    const Json& o = asObject(root[i + 1], "observation");
    std::optional<Date> readyAt;
    if (auto* v = member(o, "readyAt")) readyAt = asDate(*v, "readyAt");
    // Entries are appended in stored order; an identifier that occurs twice yields two entries.
    state.emplace_back(id, readyAt);
  }
  return state;
}

}  // namespace korvello
