/*
 * Turns the meeting-access catalog and the writer state into compact JSON and back. Encoding goes
 * through CompactWriter, with keys written by hand in sorted order and absent optional values left
 * out. Catalog decoding feeds parser events to CatalogEvents, which fills one catalog through a
 * stack of frames and judges header and catalog separately, so a usable header survives a catalog
 * that does not decode. The writer state is read as a whole document instead. The parts decoder
 * returns an error text; the other decoders throw MeetingAccessFormatError.
 */
#include "records/meeting_access_format/meeting_access_catalog.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "core/json.h"

namespace korvello {
namespace {

using Catalog = MeetingAccessCatalog;

// A compact JSON writer that produces exactly the stored form: the caller
// writes keys in sorted order; strings escape quotation mark, reverse solidus,
// solidus and control characters and leave everything else as UTF-8.
class CompactWriter {
public:
  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

  // The opening bracket is an element of the enclosing container and may need a comma, so
  // separate() runs before the flag is set for the new, empty container.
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
  // Writes the comma before an item instead of after it. In an array of 1 and 2, the first call
  // finds the flag set and writes nothing, the second writes the comma, giving [1,2].
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void quoted(std::string_view text) {
    out_ += '"';
    for (char ch : text) {
      // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
      // pass the test for less than 0x20. As unsigned values they reach the last branch and are
      // copied unchanged.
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
            // Four lowercase hexadecimal digits: the byte 0x1f is written as 001f after the
            // escape.
            out_ += fmt::format("\\u{:04x}", c);
          } else {
            out_ += ch;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  // True when the next item takes no comma. One flag is enough for any nesting depth, because a
  // container that has just closed is itself an element, so its parent is no longer empty.
  bool first_ = true;
};

void writeStringArray(CompactWriter& w, const std::vector<std::string>& values) {
  w.beginArray();
  for (const auto& v : values) w.string(v);
  w.endArray();
}

// A new field must be added at its sorted place, since the writer does not sort. An absent
// optional gets no key at all, not a null.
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

// The order is by bytes: "directory" comes before "directoryDevice" because a prefix sorts first,
// and "directoryIdentities" before "directoryInode" because "d" precedes "n".
void writeMeeting(CompactWriter& w, const Catalog::Meeting& m) {
  w.beginObject();
  w.key("completeness"); w.string(rawValue(m.completeness));
  w.key("date"); w.string(m.date);
  if (m.directory) { w.key("directory"); writeStringArray(w, *m.directory); }
  if (m.directoryDevice) { w.key("directoryDevice"); w.unsignedInteger(*m.directoryDevice); }
  // A list that is present but empty is written as [] and so stays distinct from an absent one.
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
  if (m.readyAt) { w.key("readyAt"); w.string(*m.readyAt); }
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

// The writer state is small; it is read through the document model.
const Json* member(const Json& object, std::string_view key) {
  // An absent key and a null value both give nullptr, so callers treat them alike. The pointer
  // refers into the document and is valid only while that lives.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Returns the argument itself, not a copy, so the result must not outlive the document.
const Json& asObject(const Json& value, std::string_view what) {
  if (!value.is_object()) fail(fmt::format("\"{}\" is not an object", what));
  return value;
}

std::string asString(const Json& value, std::string_view what) {
  if (!value.is_string()) fail(fmt::format("\"{}\" is not a string", what));
  return value.get<std::string>();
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

Json parseOrFail(std::string_view bytes) {
  auto parsed = tryParseJson(bytes);
  if (!parsed) fail("not JSON");
  return std::move(*parsed);
}

// One JSON scalar as the event parser hands it over.
struct Scalar {
  enum class Type { null, boolean, integer, unsignedInteger, floating, string };
  // Tells which of the value members below is meaningful; the others keep their defaults.
  Type type = Type::null;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double floating = 0;
  // Refers to the parser's own string and is good only during the event, so whoever needs the text
  // copies or moves it before returning.
  std::string* text = nullptr;
};

// Integers may be written with a zero fraction; anything not exactly an
// integer in range does not decode.
std::optional<std::int64_t> asInt64(const Scalar& v) {
  switch (v.type) {
    case Scalar::Type::unsignedInteger:
      // Values above the signed maximum are refused; the cast would turn 2^63 into a negative
      // number.
      if (v.unsignedInteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v.unsignedInteger);
    case Scalar::Type::integer: return v.integer;
    case Scalar::Type::floating:
      // Accepts 5.0 as 5 and refuses 5.5. The upper bound is 2^63 and exclusive, because the
      // largest signed value has no exact double and would round up to 2^63, which the cast cannot
      // hold.
      if (std::isfinite(v.floating) && std::trunc(v.floating) == v.floating && v.floating >= -9223372036854775808.0 &&
          v.floating < 9223372036854775808.0) {
        return static_cast<std::int64_t>(v.floating);
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> asUInt64(const Scalar& v) {
  switch (v.type) {
    case Scalar::Type::unsignedInteger: return v.unsignedInteger;
    case Scalar::Type::integer:
      // Without this check, -1 would become the largest unsigned value.
      if (v.integer < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v.integer);
    case Scalar::Type::floating:
      // The same test for the unsigned range, with 2^64 as the excluded bound. A negative zero
      // compares equal to zero and is read as 0.
      if (std::isfinite(v.floating) && std::trunc(v.floating) == v.floating && v.floating >= 0 &&
          v.floating < 18446744073709551616.0) {
        return static_cast<std::uint64_t>(v.floating);
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

template <typename Enum, std::size_t N>
std::optional<Enum> enumNamed(std::string_view raw, const Enum (&cases)[N]) {
  // Compares with the spelling that rawValue writes, so reading and writing share one table of
  // names. The match is exact, including letter case.
  for (Enum c : cases) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

// These lists decide what can be read back. A new enum case missing here would be written by its
// rawValue and then refused on decoding.
constexpr Catalog::Access kAccessCases[] = {Catalog::Access::closed, Catalog::Access::wholeLibrary};
constexpr Catalog::Section::Kind kKindCases[] = {Catalog::Section::Kind::transcript, Catalog::Section::Kind::notes,
                                                 Catalog::Section::Kind::summary};
constexpr Catalog::Section::State kStateCases[] = {Catalog::Section::State::available, Catalog::Section::State::empty,
                                                   Catalog::Section::State::missing,
                                                   Catalog::Section::State::unreadable};
constexpr Catalog::Meeting::Completeness kCompletenessCases[] = {Catalog::Meeting::Completeness::complete,
                                                                 Catalog::Meeting::Completeness::partial,
                                                                 Catalog::Meeting::Completeness::unknown};

// What a container of the file is; objects have the fields listed below.
enum class Shape : std::uint8_t {
  // The order carries meaning: the object shapes come first, in the order of the table in
  // schemaOf, and `package` must stay the last of them because isObject compares against it.
  top, record, section, identity, receipt, pluginIdentity, package,  // objects
  records, sections, identities, strings,                            // arrays
  skipped,                                                           // a value nobody reads
};

bool isObject(Shape shape) { return shape <= Shape::package; }

namespace top { enum { schemaMajor, generation, access, connectionID, records, verifiedPlugin, pendingPluginRemoval }; }
namespace record {
// Each number is at once the key's index in the matching key table and its bit in a frame's masks.
// Inserting a field means changing enum and table at the same place.
enum { id, folderID, title, date, version, readyAt, completeness, directory, directoryDevice, directoryInode,
       directoryIdentities, sections };
}
namespace section { enum { kind, state, path, device, inode, byteCount, sha256 }; }
namespace identity { enum { device, inode }; }
namespace receipt { enum { identity, package }; }
namespace plugin { enum { pluginID, source, version }; }
namespace package { enum { version, sha256, sourceRevision, schemaMajor }; }

// The field must be from 0 to 31. Unread keys have field -1, so callers filter them out first.
constexpr std::uint32_t bit(int field) { return 1u << field; }

constexpr std::string_view kTopKeys[] = {"schemaMajor",  "generation",     "access",
                                         "connectionID", "records",        "verifiedPlugin",
                                         "pendingPluginRemoval"};
constexpr std::string_view kRecordKeys[] = {"id",         "folderID",     "title",           "date",
                                            "version",    "readyAt",      "completeness",    "directory",
                                            "directoryDevice", "directoryInode", "directoryIdentities", "sections"};
constexpr std::string_view kSectionKeys[] = {"kind", "state", "path", "device", "inode", "byteCount", "sha256"};
constexpr std::string_view kIdentityKeys[] = {"device", "inode"};
constexpr std::string_view kReceiptKeys[] = {"identity", "package"};
constexpr std::string_view kPluginKeys[] = {"pluginID", "source", "version"};
constexpr std::string_view kPackageKeys[] = {"version", "sha256", "sourceRevision", "schemaMajor"};

// What an object may contain and what it must contain. A key absent from `keys` is skipped on
// reading; a known key absent from `required` is optional.
struct ObjectSchema {
  std::span<const std::string_view> keys;  // in field order
  std::uint32_t required;
};

// Valid only for object shapes. An array or skipped shape would index past the end of the table.
const ObjectSchema& schemaOf(Shape shape) {
  static const ObjectSchema schemas[] = {
      {kTopKeys, bit(top::schemaMajor) | bit(top::generation) | bit(top::access) | bit(top::records)},
      {kRecordKeys, bit(record::id) | bit(record::title) | bit(record::date) | bit(record::version) |
                        bit(record::completeness) | bit(record::sections)},
      {kSectionKeys, bit(section::kind) | bit(section::state) | bit(section::path)},
      {kIdentityKeys, bit(identity::device) | bit(identity::inode)},
      {kReceiptKeys, bit(receipt::identity) | bit(receipt::package)},
      {kPluginKeys, bit(plugin::pluginID) | bit(plugin::source) | bit(plugin::version)},
      {kPackageKeys, bit(package::version) | bit(package::sha256) | bit(package::sourceRevision) |
                         bit(package::schemaMajor)},
  };
  return schemas[static_cast<std::size_t>(shape)];
}

// Returns the index that is also the enum value, or -1 for an unknown key, whose value is then
// skipped without an error. This lets files with additional keys decode.
int fieldNamed(Shape shape, std::string_view key) {
  const auto keys = schemaOf(shape).keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

std::string_view fieldName(Shape shape, int field) { return schemaOf(shape).keys[static_cast<std::size_t>(field)]; }

// Decodes the catalog from the parser's events, without building a document:
// a catalog of a large library would otherwise take several times its size in
// memory. Each container on the way is a frame; a field whose value does not
// decode marks an error on its field, which a repeated key clears again, so
// the last value of a key is the one that counts, as in a document.
class CatalogEvents final : public nlohmann::json_sax<Json> {
public:
  CatalogEvents(MeetingAccessReading reading, bool headerOnly) : reading_(reading), headerOnly_(headerOnly) {}

  // Call once, after parsing has ended. Broken JSON and a top value that is not an object end here
  // with neither header nor catalog.
  MeetingAccessCatalogDecoding finish(bool parsed) {
    MeetingAccessCatalogDecoding out;
    if (!parsed) {
      out.error = "not JSON";
      return out;
    }
    if (!topDone_) {
      out.error = "not an object";
      return out;
    }
    if (headerValid_) {
      // Must run before the catalog is moved out below, since the header copies its fields. It
      // carries the access word as text, so a word without an enum case can still be reported.
      out.header = MeetingAccessCatalogHeader{catalog_.schemaMajor, *accessText_, catalog_.connectionID};
    }
    if (catalogValid_) {
      out.catalog = std::move(catalog_);
    } else {
      out.error = error_;
    }
    return out;
  }

  // The value events return true even when a value does not decode. The error is kept on the field
  // and parsing goes on, because a later repeat of the key may replace the value.
  bool null() override { return scalar(Scalar{}); }
  // No field takes a boolean, so its value is not kept and only its type is passed on.
  bool boolean(bool) override { return scalar(Scalar{Scalar::Type::boolean}); }
  bool number_integer(number_integer_t value) override {
    Scalar v{Scalar::Type::integer};
    v.integer = value;
    return scalar(v);
  }
  // The parser reports non-negative integers here and negative ones through number_integer, so a
  // signed field must accept both kinds.
  bool number_unsigned(number_unsigned_t value) override {
    Scalar v{Scalar::Type::unsignedInteger};
    v.unsignedInteger = value;
    return scalar(v);
  }
  // Also receives integers too large for 64 bits. 2^64 written in full arrives as a double and is
  // then refused by the exclusive bound in asUInt64.
  bool number_float(number_float_t value, const string_t&) override {
    Scalar v{Scalar::Type::floating};
    v.floating = value;
    return scalar(v);
  }
  bool string(string_t& value) override {
    Scalar v{Scalar::Type::string};
    v.text = &value;
    return scalar(v);
  }
  // JSON text produces no binary values. The event must be overridden all the same, and is treated
  // as a type that no field accepts.
  bool binary(binary_t&) override { return scalar(Scalar{Scalar::Type::boolean}); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // A key arrives only inside an object, whose frame open() has already pushed, so the stack is
    // not empty.
    Frame& f = frames_.back();
    if (f.shape == Shape::skipped) return true;
    f.field = fieldNamed(f.shape, name);
    if (f.field < 0) return true;
    if (f.shape == Shape::top && ignoredAtTop(f.field)) {
      // Handled like an unknown key: the value is neither checked nor stored, and cannot make the
      // catalog invalid.
      f.field = -1;
      return true;
    }
    // Set when the key is seen, before its value. A required field with a null value is therefore
    // reported as not valid, not as a missing key.
    f.present |= bit(f.field);
    clearError(f, f.field);
    resetField(f);
    return true;
  }

  // Stops the parser without an exception; sax_parse then returns false and finish() reports that
  // the bytes are not JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  struct Frame {
    explicit Frame(Shape shape, void* target = nullptr) : shape(shape), target(target) {}
    Shape shape;
    // Its real type follows from `shape`, and the casts do not check it. The pointer holds while
    // the frame is open, because the vector containing the target grows only when the next element
    // begins, after this frame has closed.
    void* target;  // the value this frame fills
    int field = -1;          // objects: the field whose value comes next; -1 for a key nobody reads
    // One bit for each known key seen so far; compared with the schema's required bits when the
    // object closes.
    std::uint32_t present = 0;
    std::uint32_t errors = 0;
    bool failed = false;  // arrays: an element did not decode
    int depth = 0;        // skipped values: containers open inside
    // The field that `message` speaks of, so the text can be withdrawn when that key is repeated.
    int messageField = -1;
    std::string message;
  };

  bool ignoredAtTop(int field) const {
    // A header reading skips the records, so their content is neither stored nor checked, though
    // it must still be well-formed JSON.
    if (headerOnly_ && (field == top::generation || field == top::records)) return true;
    return reading_ == MeetingAccessReading::server &&
           (field == top::verifiedPlugin || field == top::pendingPluginRemoval);
  }

  Catalog::Meeting& meeting(const Frame& f) { return *static_cast<Catalog::Meeting*>(f.target); }
  Catalog::Section& sectionOf(const Frame& f) { return *static_cast<Catalog::Section*>(f.target); }

  void markError(Frame& f, int field, std::string message) {
    f.errors |= bit(field);
    // The first error supplies the text; later ones only set their bit.
    if (f.message.empty()) {
      f.message = std::move(message);
      f.messageField = field;
    }
  }
  // Removes the text only if it belongs to this field. Suppose "id" and then "date" fail, and "id"
  // is repeated correctly: the date's bit remains but no text, which is why the closing steps fall
  // back to "not valid".
  void clearError(Frame& f, int field) {
    f.errors &= ~bit(field);
    if (f.messageField == field) {
      f.message.clear();
      f.messageField = -1;
    }
  }
  // Needs a current field of 0 or more, because the name is looked up by index.
  void invalid(Frame& f) { markError(f, f.field, fmt::format("\"{}\" is not valid", fieldName(f.shape, f.field))); }

  // A key's value starts afresh, so a repeated key leaves only its last value.
  void resetField(Frame& f) {
    // Covers the values that could linger: optionals, and lists that would otherwise be appended
    // to. Plain required fields need no reset, since a new value either overwrites them or marks
    // an error that holds the catalog back.
    switch (f.shape) {
      case Shape::top:
        // If access is repeated with a number, the earlier word must not survive, because the
        // header's validity depends on this text being present.
        if (f.field == top::access) accessText_.reset();
        if (f.field == top::connectionID) catalog_.connectionID.reset();
        if (f.field == top::records) catalog_.records.clear();
        if (f.field == top::verifiedPlugin) catalog_.verifiedPlugin.reset();
        if (f.field == top::pendingPluginRemoval) catalog_.pendingPluginRemoval.reset();
        break;
      case Shape::record: {
        Catalog::Meeting& m = meeting(f);
        if (f.field == record::folderID) m.folderID.reset();
        if (f.field == record::readyAt) m.readyAt.reset();
        if (f.field == record::directory) m.directory.reset();
        if (f.field == record::directoryDevice) m.directoryDevice.reset();
        if (f.field == record::directoryInode) m.directoryInode.reset();
        if (f.field == record::directoryIdentities) m.directoryIdentities.reset();
        if (f.field == record::sections) m.sections.clear();
        break;
      }
      case Shape::section: {
        Catalog::Section& s = sectionOf(f);
        if (f.field == section::path) s.path.clear();
        if (f.field == section::device) s.device.reset();
        if (f.field == section::inode) s.inode.reset();
        if (f.field == section::byteCount) s.byteCount.reset();
        if (f.field == section::sha256) s.sha256.reset();
        break;
      }
      default: break;
    }
  }

  bool scalar(const Scalar& v) {
    if (frames_.empty()) return true;  // a document that is no object: `topDone_` stays false
    Frame& f = frames_.back();
    switch (f.shape) {
      case Shape::skipped: return true;
      case Shape::strings:
        if (v.type == Scalar::Type::string) {
          static_cast<std::vector<std::string>*>(f.target)->push_back(std::move(*v.text));
        } else {
          f.failed = true;
        }
        return true;
      case Shape::records:
      case Shape::sections:
      // The elements of these arrays must be objects, so any scalar, null included, spoils the
      // whole array.
      case Shape::identities: f.failed = true; return true;
      default: break;
    }
    // The value of a key nobody reads is dropped here, whatever its type.
    if (f.field < 0) return true;
    if (!assign(f, v)) invalid(f);
    return true;
  }

  // A scalar value of an object's field; false when it does not decode.
  bool assign(Frame& f, const Scalar& v) {
    const bool isNull = v.type == Scalar::Type::null;
    // Null for anything but a string, so a text field can refuse other types with a single test.
    const std::string* text = v.type == Scalar::Type::string ? v.text : nullptr;
    switch (f.shape) {
      case Shape::top:
        switch (f.field) {
          case top::schemaMajor: return set(catalog_.schemaMajor, asInt64(v));
          case top::generation: return set(catalog_.generation, asUInt64(v));
          case top::access:
            if (!text) return false;
            // Kept before the enum lookup. An unknown word fails the catalog on the next line but
            // remains available to the header.
            accessText_ = *text;
            return set(catalog_.access, enumNamed(*text, kAccessCases));
          case top::connectionID:
            if (text) catalog_.connectionID = std::move(*v.text);
            // Null is accepted and leaves the value absent, as resetField made it when the key was
            // read.
            return text || isNull;
          default: return isNull && f.field != top::records;  // containers: only null for an optional one
        }
      case Shape::record: {
        Catalog::Meeting& m = meeting(f);
        switch (f.field) {
          case record::id: return text && set(m.id, Uuid::parse(*text));
          case record::folderID:
            if (isNull) return true;
            return text && set(m.folderID, Uuid::parse(*text));
          // The comma expression moves the text and then yields true, so the move happens only for
          // a string.
          case record::title: return text && (m.title = std::move(*v.text), true);
          case record::date: return text && date(m.date, *v.text);
          case record::version: return text && (m.version = std::move(*v.text), true);
          case record::readyAt:
            if (isNull) return true;
            // emplace() makes the place to fill. If the date is refused, an empty string stays
            // behind, but the field's error keeps this catalog from being returned.
            return text && date(m.readyAt.emplace(), *v.text);
          case record::completeness: return text && set(m.completeness, enumNamed(*text, kCompletenessCases));
          case record::directoryDevice: return isNull || set(m.directoryDevice, asUInt64(v));
          case record::directoryInode: return isNull || set(m.directoryInode, asUInt64(v));
          case record::directory:
          case record::directoryIdentities: return isNull;
          default: return false;  // sections
        }
      }
      case Shape::section: {
        Catalog::Section& s = sectionOf(f);
        switch (f.field) {
          case section::kind: return text && set(s.kind, enumNamed(*text, kKindCases));
          case section::state: return text && set(s.state, enumNamed(*text, kStateCases));
          case section::device: return isNull || set(s.device, asUInt64(v));
          case section::inode: return isNull || set(s.inode, asUInt64(v));
          case section::byteCount: return isNull || set(s.byteCount, asInt64(v));
          case section::sha256:
            if (text) s.sha256 = std::move(*v.text);
            return text || isNull;
          default: return false;  // path
        }
      }
      case Shape::identity: {
        auto& id = *static_cast<Catalog::Identity*>(f.target);
        // An identity has just these two fields, both required, so null is refused here, unlike
        // for the optional device and inode of a section.
        return set(f.field == identity::device ? id.device : id.inode, asUInt64(v));
      }
      case Shape::pluginIdentity: {
        auto& id = *static_cast<CodexPluginIdentity*>(f.target);
        if (!text) return false;
        (f.field == plugin::pluginID ? id.pluginID : f.field == plugin::source ? id.source : id.version) =
            std::move(*v.text);
        return true;
      }
      case Shape::package: {
        auto& p = *static_cast<CodexPluginPackage*>(f.target);
        if (f.field == package::schemaMajor) return set(p.schemaMajor, asInt64(v));
        if (!text) return false;
        (f.field == package::version ? p.version : f.field == package::sha256 ? p.sha256 : p.sourceRevision) =
            std::move(*v.text);
        return true;
      }
      default: return false;  // receipt: both fields are objects
    }
  }

  // Works for plain and optional fields alike. On an empty value the field keeps what it had and
  // the caller marks the error.
  template <typename T, typename U>
  static bool set(T& field, const std::optional<U>& value) {
    if (!value) return false;
    field = *value;
    return true;
  }

  bool date(std::string& field, std::string& text) {
    // Only the application reading checks the form of a date. The server reading takes any string,
    // and both keep the text itself, not a parsed instant.
    if (reading_ == MeetingAccessReading::application && !decodeCatalogDate(text)) return false;
    field = std::move(text);
    return true;
  }

  // The container that the value of the current field (or element) opens.
  bool open(bool array) {
    if (frames_.empty()) {
      // An array at the top gets a skipped frame, so its content is passed over and topDone_ stays
      // false.
      frames_.push_back(array ? Frame{Shape::skipped} : Frame{Shape::top, &catalog_});
      return true;
    }
    Frame& f = frames_.back();
    // Starts as skipped; the switch replaces it only when the container is of the kind expected at
    // this place.
    Frame child{Shape::skipped};
    switch (f.shape) {
      // Nested containers in a skipped value are counted, not pushed. For [[1],{}] under an
      // unknown key, the outer bracket pushes one frame at depth 0, each inner container raises
      // the depth to 1 and lowers it again, and the last bracket pops the frame.
      case Shape::skipped: f.depth += 1; return true;
      case Shape::records:
        if (array) break;
        child = Frame{Shape::record, &catalog_.records.emplace_back()};
        break;
      case Shape::sections:
        if (array) break;
        child = Frame{Shape::section, &static_cast<std::vector<Catalog::Section>*>(f.target)->emplace_back()};
        break;
      case Shape::identities:
        if (array) break;
        child = Frame{Shape::identity, &static_cast<std::vector<Catalog::Identity>*>(f.target)->emplace_back()};
        break;
      case Shape::strings: break;
      default:
        // For an unread key the child stays skipped, and the test below then marks no error.
        if (f.field >= 0) child = fieldContainer(f, array);
    }
    // A child that is still skipped means the wrong kind of container, unless the key is unread.
    // The error is marked now, because a skipped frame reports nothing when it closes.
    if (child.shape == Shape::skipped) {
      if (!isObject(f.shape)) {
        f.failed = true;
      } else if (f.field >= 0) {
        invalid(f);
      }
    }
    // Comes last because growing the stack may move the frames, after which `f` no longer refers
    // to one.
    frames_.push_back(std::move(child));
    return true;
  }

  // The frame for an object field's container value, or a skipped frame when
  // the field holds no such container.
  Frame fieldContainer(Frame& f, bool array) {
    switch (f.shape) {
      case Shape::top:
        if (array && f.field == top::records) return Frame{Shape::records, &catalog_.records};
        // Creates the receipt in its final place in the catalog, so the child frame fills it
        // directly and nothing has to be copied on closing.
        if (!array && f.field == top::verifiedPlugin) return Frame{Shape::receipt, &catalog_.verifiedPlugin.emplace()};
        if (!array && f.field == top::pendingPluginRemoval) {
          return Frame{Shape::pluginIdentity, &catalog_.pendingPluginRemoval.emplace()};
        }
        break;
      case Shape::record: {
        Catalog::Meeting& m = meeting(f);
        if (!array) break;
        if (f.field == record::directory) return Frame{Shape::strings, &m.directory.emplace()};
        if (f.field == record::directoryIdentities) return Frame{Shape::identities, &m.directoryIdentities.emplace()};
        if (f.field == record::sections) return Frame{Shape::sections, &m.sections};
        break;
      }
      case Shape::section:
        if (array && f.field == section::path) return Frame{Shape::strings, &sectionOf(f).path};
        break;
      case Shape::receipt: {
        if (array) break;
        auto& r = *static_cast<CodexPluginReceipt*>(f.target);
        // Assigning an empty value first clears what an earlier occurrence of the same key left. A
        // receipt has two fields, so the line below can only mean the package.
        if (f.field == receipt::identity) return Frame{Shape::pluginIdentity, &(r.identity = {})};
        return Frame{Shape::package, &(r.package = {})};
      }
      default: break;
    }
    return Frame{Shape::skipped};
  }

  bool close() {
    Frame& f = frames_.back();
    if (f.shape == Shape::skipped && f.depth > 0) {
      f.depth -= 1;
      return true;
    }
    if (f.shape == Shape::top) {
      // Runs before the pop, because it still reads the frame's masks and message.
      finishTop(f);
      frames_.pop_back();
      return true;
    }
    bool failed = f.failed;
    // Taken out of the frame before pop_back destroys it.
    std::string message = std::move(f.message);
    if (isObject(f.shape)) {
      std::uint32_t missing = schemaOf(f.shape).required & ~f.present;
      if (missing && message.empty()) {
        // The lowest missing bit is the first missing key in table order. A record with only "id"
        // and "sections" lacks title, date, version and completeness, and the message names
        // "title".
        message = fmt::format("missing key \"{}\"", fieldName(f.shape, std::countr_zero(missing)));
      }
      // Objects are judged by their bits alone; `failed` is set for arrays.
      failed = f.errors != 0 || missing != 0;
    }
    const bool reported = f.shape != Shape::skipped;
    frames_.pop_back();
    // The stack is empty here after an array at the top has closed, so there is no parent to
    // inform.
    if (!reported || frames_.empty()) return true;
    Frame& parent = frames_.back();
    if (!failed) return true;
    if (isObject(parent.shape)) {
      if (parent.field >= 0) {
        // Each enclosing object puts its own key in front, so the text grows from the inside out.
        // An unknown section kind ends as "records": "sections": "kind" is not valid.
        markError(parent, parent.field,
                  fmt::format("\"{}\": {}", fieldName(parent.shape, parent.field),
                              message.empty() ? std::string("not valid") : message));
      }
    } else {
      // One bad element fails the whole array, and the first message is passed on. Only a repeat
      // of the enclosing key can undo it.
      parent.failed = true;
      if (parent.message.empty()) parent.message = std::move(message);
    }
    return true;
  }

  void finishTop(const Frame& f) {
    topDone_ = true;
    constexpr std::uint32_t headerRequired = bit(top::schemaMajor) | bit(top::access);
    // Errors in records, generation or the plugin fields do not count against the header. For
    // access only the presence of its text counts, so a word outside the enum still passes.
    headerValid_ = (f.present & headerRequired) == headerRequired && accessText_ &&
                   (f.errors & (bit(top::schemaMajor) | bit(top::connectionID))) == 0;
    std::uint32_t missing = schemaOf(Shape::top).required & ~f.present;
    catalogValid_ = !headerOnly_ && f.errors == 0 && missing == 0;
    if (!catalogValid_) {
      // An error in a value takes precedence over a missing key in the message.
      error_ = !f.message.empty() ? f.message
               : missing         ? fmt::format("missing key \"{}\"", fieldName(Shape::top, std::countr_zero(missing)))
                                 : "not valid";
    }
  }

  MeetingAccessReading reading_;
  bool headerOnly_;
  // The open containers, innermost last. A child is closed and popped before its parent receives
  // another key or element.
  std::vector<Frame> frames_;
  // Filled in place while parsing. Frames hold pointers into it, so it must stay where it is until
  // finish().
  Catalog catalog_;
  std::optional<std::string> accessText_;
  bool topDone_ = false;
  bool headerValid_ = false;
  bool catalogValid_ = false;
  std::string error_;
};

MeetingAccessCatalogDecoding decodeParts(std::string_view bytes, MeetingAccessReading reading, bool headerOnly) {
  CatalogEvents events(reading, headerOnly);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(bytes, &events);
  } catch (const Json::exception&) {
    parsed = false;
  }
  return events.finish(parsed);
}

// Does not check the length; the caller must know that `from + count` lies within the text.
bool isDigits(std::string_view text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view rawValue(Catalog::Access value) {
  return value == Catalog::Access::closed ? "closed" : "wholeLibrary";
}

// These words are the stored form and are also used for matching on reading. Changing one makes
// files written earlier fail to decode.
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

std::optional<Catalog::Section::Kind> sectionKindNamed(std::string_view raw) { return enumNamed(raw, kKindCases); }

// Returns the first section of the kind, since decoding does not refuse duplicates, or nullptr.
// The pointer is lost when `sections` is changed.
const Catalog::Section* Catalog::Meeting::section(Section::Kind kind) const {
  for (const auto& s : sections) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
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
  // The length is tested first, so the indexing after it stays inside the text. Exactly three
  // fraction digits are required: the same form without a fraction has 20 characters and is
  // refused. Whether the remaining digits form a date is left to parseIso8601.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z' || !isDigits(text, 20, 3)) {
    return std::nullopt;
  }
  return parseIso8601(text);
}

// Writes the plugin fields whenever they are set, including those that a server reading ignores.
// Nothing is validated here, so a date text that is not in catalog form would be written as it is.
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
    // Sorted like the rest: "schemaMajor", "sha256", "sourceRevision" and "version" differ at the
    // second letter at the latest.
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

// For callers that can use a header without a catalog: a failure is returned in `error` rather
// than thrown as a format error.
MeetingAccessCatalogDecoding decodeMeetingAccessCatalogParts(std::string_view bytes, MeetingAccessReading reading) {
  return decodeParts(bytes, reading, false);
}

Catalog decodeMeetingAccessCatalog(std::string_view bytes, MeetingAccessReading reading) {
  MeetingAccessCatalogDecoding decoded = decodeParts(bytes, reading, false);
  if (!decoded.catalog) fail(decoded.error);
  return std::move(*decoded.catalog);
}

MeetingAccessCatalogHeader decodeMeetingAccessCatalogHeader(std::string_view bytes) {
  // Uses the server reading, so damaged plugin fields do not matter either. The bytes are still
  // parsed to the end, so text broken after the header fields fails.
  MeetingAccessCatalogDecoding decoded = decodeParts(bytes, MeetingAccessReading::server, true);
  if (!decoded.header) fail(decoded.error.empty() ? "header not valid" : decoded.error);
  return std::move(*decoded.header);
}

// Writes one flat array in which each identifier is followed by its object. An entry without a
// stamp becomes {}, which keeps the fact that the record was observed.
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
  // An odd count would leave the last identifier without an object and make the loop read past the
  // end. An empty array passes and gives an empty state.
  if (!root.is_array() || root.size() % 2 != 0) fail("writer state is not an array of pairs");
  MeetingAccessWriterState state;
  for (std::size_t i = 0; i < root.size(); i += 2) {
    Uuid id = asUuid(root[i], "identifier");
    const Json& o = asObject(root[i + 1], "observation");
    std::optional<Date> readyAt;
    // Null counts as no stamp, and other keys of the observation are ignored. A value that is
    // present but is not a catalog date fails the whole file.
    if (auto* v = member(o, "readyAt")) readyAt = asDate(*v, "readyAt");
    state.emplace_back(id, readyAt);
  }
  return state;
}

}  // namespace korvello
