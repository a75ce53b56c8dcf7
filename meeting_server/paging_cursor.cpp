/*
 * Turns a search or read position into a text token and back. Both encodeCursor overloads build a
 * JSON object and pass it to seal, which puts the tag in front of the body. Both decoders begin
 * with open, which checks the tag before it parses anything, and then read the typed fields.
 * Problems found while decoding end in the same failure, changed, so a caller cannot tell a bad
 * tag from a missing field.
 */
#include "meeting_server/paging_cursor.h"

#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/json.h"
#include "meeting_server/mcp_failure.h"

namespace korvello::mcp {
namespace {

// Applies to the Base64 text before decoding: 4096 characters hold at most 3072 bytes, of which 32
// are the tag.
constexpr std::size_t kMaximumTokenBytes = 4096;
constexpr std::size_t kTagBytes = 32;

// The reference points into the catalog, which must outlive its use. The caller picks the failure,
// because a missing identifier means notConnected when encoding but changed when decoding.
const std::string& key(const MeetingCatalog& catalog, MCPFailure failure) {
  if (!catalog.connectionID) raise(failure);
  return *catalog.connectionID;
}

std::string seal(const Json& payload, const MeetingCatalog& catalog) {
  const std::string& connection = key(catalog, MCPFailure::notConnected);
  std::string body = dumpCompact(payload);
  // The tag covers the exact bytes of body, so the same string has to be appended below; open
  // verifies the received bytes without dumping the JSON again.
  Sha256Digest tag = hmacSha256(connection, body);
  std::string token(reinterpret_cast<const char*>(tag.data()), tag.size());
  token += body;
  return base64Encode(token);
}

// The payload object of a token whose tag verifies.
Json open(const std::string& token, const MeetingCatalog& catalog) {
  const std::string& connection = key(catalog, MCPFailure::changed);
  if (token.size() > kMaximumTokenBytes) raise(MCPFailure::changed);
  auto bytes = base64DecodeStrict(token);
  // At least 33 bytes are needed, a tag and one byte of payload. This also keeps the subtraction
  // below from wrapping around.
  if (!bytes || bytes->size() <= kTagBytes) raise(MCPFailure::changed);
  std::string_view tag(bytes->data(), kTagBytes);
  std::string_view payload(bytes->data() + kTagBytes, bytes->size() - kTagBytes);
  Sha256Digest expected = hmacSha256(connection, payload);
  if (!constantTimeEquals(tag, std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()))) {
    raise(MCPFailure::changed);
  }
  auto parsed = tryParseJson(payload);
  if (!parsed || !parsed->is_object()) raise(MCPFailure::changed);
  return std::move(*parsed);
}

// Extra members are ignored, but a missing one fails. That also tells the two cursor kinds apart:
// a search token given to decodeReadCursor has no recordID.
const Json& field(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) raise(MCPFailure::changed);
  return *it;
}

const std::string& stringField(const Json& object, std::string_view name) {
  const Json& value = field(object, name);
  if (!value.is_string()) raise(MCPFailure::changed);
  return value.get_ref<const std::string&>();
}

// Integers only: a fraction, a Boolean or a value out of range fails.
std::int64_t signedField(const Json& object, std::string_view name) {
  const Json& value = field(object, name);
  // is_number_integer is also true for unsigned values, so this test comes first;
  // 9223372036854775808 would otherwise come out negative.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      raise(MCPFailure::changed);
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  raise(MCPFailure::changed);
}

std::uint64_t unsignedField(const Json& object, std::string_view name) {
  const Json& value = field(object, name);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A value of -1 must fail here, since the cast would turn it into 18446744073709551615.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  raise(MCPFailure::changed);
}

}  // namespace

std::string encodeCursor(const SearchCursor& cursor, const MeetingCatalog& catalog) {
  key(catalog, MCPFailure::notConnected);
  Json payload = Json::object();
  payload["query"] = base64Encode(std::string_view(reinterpret_cast<const char*>(cursor.query.data()), cursor.query.size()));
  payload["generation"] = cursor.generation;
  payload["offset"] = cursor.offset;
  payload["unreadableSections"] = cursor.unreadableSections;
  return seal(payload, catalog);
}

std::string encodeCursor(const ReadCursor& cursor, const MeetingCatalog& catalog) {
  key(catalog, MCPFailure::notConnected);
  Json payload = Json::object();
  payload["recordID"] = cursor.recordID.uuidString();
  payload["section"] = std::string(rawValue(cursor.section));
  payload["version"] = cursor.version;
  payload["etag"] = cursor.etag;
  payload["offset"] = cursor.offset;
  return seal(payload, catalog);
}

SearchCursor decodeSearchCursor(const std::string& token, const MeetingCatalog& catalog) {
  Json payload = open(token, catalog);
  SearchCursor cursor;
  auto query = base64DecodeStrict(stringField(payload, "query"));
  // The length must match the digest exactly, as the copy below writes query->size() bytes into a
  // fixed-size digest.
  if (!query || query->size() != cursor.query.size()) raise(MCPFailure::changed);
  std::copy(query->begin(), query->end(), reinterpret_cast<char*>(cursor.query.data()));
  cursor.generation = unsignedField(payload, "generation");
  cursor.offset = signedField(payload, "offset");
  cursor.unreadableSections = signedField(payload, "unreadableSections");
  return cursor;
}

ReadCursor decodeReadCursor(const std::string& token, const MeetingCatalog& catalog) {
  Json payload = open(token, catalog);
  ReadCursor cursor;
  auto id = Uuid::parse(stringField(payload, "recordID"));
  auto section = sectionKindNamed(stringField(payload, "section"));
  if (!id || !section) raise(MCPFailure::changed);
  cursor.recordID = *id;
  cursor.section = *section;
  cursor.version = stringField(payload, "version");
  cursor.etag = stringField(payload, "etag");
  cursor.offset = signedField(payload, "offset");
  return cursor;
}

}  // namespace korvello::mcp
