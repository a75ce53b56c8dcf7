/*
 * Pins the stored JSON text and the decoding rules for the catalog and the writer state. One
 * fixture meeting feeds both the byte-for-byte encoding check and the encode-then-decode check.
 * Refusals are probed with handwritten JSON, mostly built by a helper that splices extra fields
 * into an otherwise valid one-record catalog. Where no reading is passed, decoding follows the
 * application's stricter rules, so the server's leniency has to be asked for explicitly. The tests
 * share no mutable state and can run in any order.
 */
#include "records/meeting_access_format/meeting_access_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace korvello {
namespace {

using Catalog = MeetingAccessCatalog;

// The values sit where an encoder is likely to slip: a lower-case identifier, a title with a
// solidus, non-ASCII letters and quotes, and integers beyond 32-bit signed and double precision.
// `folderID` and `readyAt` stay unset, and the expected bytes below rely on that. A change here
// must be mirrored in that literal.
Catalog::Meeting sampleMeeting() {
  Catalog::Meeting m;
  m.id = *Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000a");
  m.title = "Plan/Ünïcode \"x\"";
  m.date = "2025-03-04T10:15:00.000Z";
  m.version = std::string(64, 'a');
  m.completeness = Catalog::Meeting::Completeness::partial;
  m.directory = std::vector<std::string>{"F"};
  m.directoryDevice = 4294967295u;
  // 2^53 + 1 is 9007199254740993, the first positive integer a double cannot hold. A number passed
  // through a double would come back as 9007199254740992 and fail both tests that use this
  // meeting.
  m.directoryInode = (1ull << 53) + 1;
  m.directoryIdentities = std::vector<Catalog::Identity>{{2147483648u, 1}, {4294967295u, (1ull << 53) + 1}};
  // A missing section has no file facts, so its four optionals stay unset and their keys are left
  // out, while the empty path is still written as `[]`.
  Catalog::Section missing;
  missing.kind = Catalog::Section::Kind::transcript;
  missing.state = Catalog::Section::State::missing;
  Catalog::Section empty;
  empty.kind = Catalog::Section::Kind::notes;
  empty.state = Catalog::Section::State::empty;
  empty.path = {"F", "M-notes.md"};
  empty.device = 1;
  empty.inode = 2;
  empty.byteCount = 0;
  empty.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  m.sections = {missing, empty};
  return m;
}

TEST(MeetingAccessCatalogTest, EncodesTheExactStoredBytes) {
  // The defaults alone give a closed catalog without records. Unset optionals leave no key behind,
  // not even a null.
  Catalog fresh;
  EXPECT_EQ(encodeMeetingAccessCatalog(fresh), R"({"access":"closed","generation":0,"records":[],"schemaMajor":1})");

  Catalog c;
  // The largest unsigned 64-bit value; an encoder going through a signed type would write -1.
  c.generation = 18446744073709551615ull;
  c.access = Catalog::Access::wholeLibrary;
  c.connectionID = "c0ffee00-0000-4000-8000-000000000001";
  c.records = {sampleMeeting()};
  // Keys are sorted within each object, but arrays keep their order, so the transcript section
  // stays ahead of the notes. The identifier comes out in upper case although the fixture parsed
  // it from lower case.
  EXPECT_EQ(encodeMeetingAccessCatalog(c),
            R"({"access":"wholeLibrary","connectionID":"c0ffee00-0000-4000-8000-000000000001",)"
            R"("generation":18446744073709551615,"records":[{"completeness":"partial",)"
            R"("date":"2025-03-04T10:15:00.000Z","directory":["F"],"directoryDevice":4294967295,)"
            R"("directoryIdentities":[{"device":2147483648,"inode":1},{"device":4294967295,"inode":9007199254740993}],)"
            R"("directoryInode":9007199254740993,"id":"0A1B2C3D-0000-4000-8000-00000000000A",)"
            R"("sections":[{"kind":"transcript","path":[],"state":"missing"},)"
            R"({"byteCount":0,"device":1,"inode":2,"kind":"notes","path":["F","M-notes.md"],)"
            R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","state":"empty"}],)"
            R"("title":"Plan\/Ünïcode \"x\"","version":")" +
                std::string(64, 'a') + R"("}],"schemaMajor":1})");
}

TEST(MeetingAccessCatalogTest, RoundTripsEveryField) {
  Catalog c;
  c.generation = 7;
  c.access = Catalog::Access::closed;
  c.records = {sampleMeeting()};
  c.records[0].folderID = Uuid::random();
  // The text must come from `encodeCatalogDate`, because the default application reading below
  // refuses dates in another form.
  c.records[0].readyAt = encodeCatalogDate(*parseIso8601("2025-03-04T10:16:00.250Z"));
  c.verifiedPlugin = CodexPluginReceipt{{"korvello", "local", "1.0.0"}, {"1.0.0", "abc", "rev", 1}};
  c.pendingPluginRemoval = CodexPluginIdentity{"korvello", "local", "0.9.0"};
  EXPECT_EQ(decodeMeetingAccessCatalog(encodeMeetingAccessCatalog(c)), c);
}

TEST(MeetingAccessCatalogTest, DecodingRefusesWhatTheApplicationCannotRead) {
  // In order: a syntax error, an unknown access name, a negative generation, an absent generation,
  // and a date without its fraction. The last entry is two adjacent literals that join into one
  // string, so a comma between them would split it into two broken cases.
  const char* bad[] = {
      "not json",
      R"({"access":"partial","generation":1,"records":[],"schemaMajor":1})",
      R"({"access":"closed","generation":-1,"records":[],"schemaMajor":1})",
      R"({"access":"closed","records":[],"schemaMajor":1})",
      R"({"access":"closed","generation":1,"records":[{"completeness":"complete","date":"2025-03-04T10:15:00Z",)"
      R"("id":"0A1B2C3D-0000-4000-8000-00000000000A","sections":[],"title":"","version":"v"}],"schemaMajor":1})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(decodeMeetingAccessCatalog(text), MeetingAccessFormatError) << text;
  }
  // Unknown keys and null optionals are accepted.
  auto c = decodeMeetingAccessCatalog(
      R"({"access":"closed","connectionID":null,"extra":[1],"generation":1,"records":[],"schemaMajor":1})");
  EXPECT_FALSE(c.connectionID);
}

// A catalog of one record with the given extra record and top-level fields.
std::string catalogWithRecord(std::string_view recordFields, std::string_view topFields = "") {
  // Doubled braces are format escapes for single ones. `topFields` must end with its own comma,
  // while `recordFields` must not, and the latter has to supply the required `date`. Since
  // `recordFields` comes last in the record, a `title` or `sections` given there repeats a key
  // already written and takes precedence.
  return fmt::format(R"({{"access":"wholeLibrary","connectionID":"c",{}"generation":1,"records":[{{)"
                     R"("completeness":"complete","id":"0A1B2C3D-0000-4000-8000-00000000000A","sections":[],)"
                     R"("title":"T","version":"v",{}}}],"schemaMajor":1}})",
                     topFields, recordFields);
}

TEST(MeetingAccessCatalogTest, TheServerKeepsDateTextAndIgnoresPluginFields) {
  const std::string bytes =
      catalogWithRecord(R"("date":"2025-03-04T10:15:00Z","readyAt":"soon")", R"("verifiedPlugin":"junk",)");
  EXPECT_THROW(decodeMeetingAccessCatalog(bytes), MeetingAccessFormatError);
  Catalog c = decodeMeetingAccessCatalog(bytes, MeetingAccessReading::server);
  EXPECT_EQ(c.records.at(0).date, "2025-03-04T10:15:00Z");
  EXPECT_EQ(c.records.at(0).readyAt, "soon");
  EXPECT_FALSE(c.verifiedPlugin);
}

// Such a date once wrapped into 1677...2262 and named another instant.
TEST(MeetingAccessCatalogTest, DatesBeyondWhatADateHoldsMakeTheFileInvalid) {
  // These dates have the right 24-character shape, so the refusal comes from their range. The
  // upper edge is bracketed: 23:47:16.854 is accepted further down, 23:47:17.000 is not.
  for (const char* date : {"2611-07-21T12:00:00.000Z", "1500-01-01T00:00:00.000Z", "2262-04-11T23:47:17.000Z"}) {
    EXPECT_FALSE(decodeCatalogDate(date)) << date;
    EXPECT_THROW(decodeMeetingAccessCatalog(catalogWithRecord(fmt::format(R"("date":"{}")", date))),
                 MeetingAccessFormatError)
        << date;
    // The record's own date is valid here, which leaves `readyAt` as the sole reason to refuse.
    EXPECT_THROW(decodeMeetingAccessCatalog(
                     catalogWithRecord(fmt::format(R"("date":"2025-03-04T10:15:00.000Z","readyAt":"{}")", date))),
                 MeetingAccessFormatError)
        << date;
    EXPECT_THROW(decodeMeetingAccessWriterState(
                     fmt::format(R"(["00000000-0000-4000-8000-000000000001",{{"readyAt":"{}"}}])", date)),
                 MeetingAccessFormatError)
        << date;
  }
  Catalog last = decodeMeetingAccessCatalog(catalogWithRecord(R"("date":"2262-04-11T23:47:16.854Z")"));
  // Going through `Date` and back shows that the last accepted instant is held without wrapping,
  // not merely let through as text.
  EXPECT_EQ(encodeCatalogDate(*decodeCatalogDate(last.records.at(0).date)), "2262-04-11T23:47:16.854Z");
}

TEST(MeetingAccessCatalogTest, RepeatedKeysCountWithTheirLastValue) {
  const std::string date = R"("date":"2025-03-04T10:15:00.000Z",)";
  struct Case {
    std::string fields;
    bool decodes;
  };
  // The helper has already written title "T" and an empty section list, so the first case reads
  // "T", 5, "x" and decodes by its last value. A wrong type is forgiven when a later value
  // replaces it, but a final null fails for a required key and clears an optional one. The inode
  // 1.0 counts as 1, whereas 1.5 and -1 fit no unsigned integer.
  const Case cases[] = {
      {date + R"("title":5,"title":"x")", true},
      {date + R"("title":"x","title":null)", false},
      {date + R"("sections":7,"sections":[])", true},
      {date + R"("sections":[],"sections":[{"kind":"notes"}])", false},
      {date + R"("directory":["a"],"directory":null)", true},
      {date + R"("directoryInode":1.0)", true},
      {date + R"("directoryInode":1.5)", false},
      {date + R"("directoryInode":-1)", false},
      {date + R"("folderID":null,"extra":{"deep":[[{}]]})", true},
  };
  for (const auto& c : cases) {
    auto decoded = decodeMeetingAccessCatalogParts(catalogWithRecord(c.fields), MeetingAccessReading::application);
    EXPECT_EQ(decoded.catalog.has_value(), c.decodes) << c.fields << ": " << decoded.error;
  }
  // The later array replaces the earlier one; merging them would give a, b, c.
  auto last = decodeMeetingAccessCatalog(catalogWithRecord(date + R"("directory":["a"],"directory":["b","c"])"));
  EXPECT_EQ(last.records.at(0).directory, (std::vector<std::string>{"b", "c"}));
}

// The header decodes on its own, so a reader can tell a closed or foreign
// catalog from one it cannot read.
TEST(MeetingAccessCatalogTest, HeaderAndCatalogDecodeApart) {
  using Header = MeetingAccessCatalogHeader;
  // An empty `header` means the header must be refused; `catalog` tells whether the whole file
  // must decode.
  struct Case {
    std::string bytes;
    std::optional<Header> header;
    bool catalog;
  };
  // The header keeps access as plain text, so "partial" passes there though the catalog refuses
  // it. A broken record or an absent generation likewise spoils just the catalog. Both are lost
  // when a header key has the wrong type, `schemaMajor` is absent, the top level is an array, text
  // follows the object, or a string holds the invalid UTF-8 byte 0xFF.
  const Case cases[] = {
      {R"({"access":"closed","generation":1,"records":[{"id":"x"}],"schemaMajor":1})", Header{1, "closed", {}}, false},
      {R"({"access":"partial","connectionID":"c","generation":1,"records":[],"schemaMajor":1.0})",
       Header{1, "partial", "c"}, false},
      {R"({"access":"wholeLibrary","connectionID":"c","records":[],"schemaMajor":2})", Header{2, "wholeLibrary", "c"},
       false},
      {R"({"access":"closed","connectionID":null,"generation":1,"records":[],"schemaMajor":1})",
       Header{1, "closed", {}}, true},
      {R"({"access":"closed","connectionID":5,"generation":1,"records":[],"schemaMajor":1})", std::nullopt, false},
      {R"({"access":"closed","generation":1,"records":[]})", std::nullopt, false},
      {R"({"access":7,"generation":1,"records":[],"schemaMajor":1})", std::nullopt, false},
      {R"([{"access":"closed","schemaMajor":1}])", std::nullopt, false},
      {R"({"access":"closed","schemaMajor":1} x)", std::nullopt, false},
      {"{\"access\":\"clos\xff\",\"schemaMajor\":1}", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto decoded = decodeMeetingAccessCatalogParts(c.bytes, MeetingAccessReading::server);
    EXPECT_EQ(decoded.header, c.header) << c.bytes;
    EXPECT_EQ(decoded.catalog.has_value(), c.catalog) << c.bytes;
    // The header-only decoder must agree with the combined one, except that it throws where the
    // other leaves the header empty.
    if (c.header) {
      EXPECT_EQ(decodeMeetingAccessCatalogHeader(c.bytes), *c.header) << c.bytes;
    } else {
      EXPECT_THROW(decodeMeetingAccessCatalogHeader(c.bytes), MeetingAccessFormatError) << c.bytes;
    }
  }
}

TEST(MeetingAccessCatalogTest, DateFormHasThreeFractionDigits) {
  Date d = *parseIso8601("2025-01-02T03:04:05.000Z");
  EXPECT_EQ(encodeCatalogDate(d), "2025-01-02T03:04:05.000Z");
  EXPECT_EQ(decodeCatalogDate("2025-01-02T03:04:05.000Z"), d);
  // Length matters both ways: no fraction gives 20 characters and four digits give 25, and neither
  // is accepted.
  EXPECT_FALSE(decodeCatalogDate("2025-01-02T03:04:05Z"));
  EXPECT_FALSE(decodeCatalogDate("2025-01-02T03:04:05.0000Z"));
}

TEST(MeetingAccessCatalogTest, WriterStateAlternatesIdentifierAndObject) {
  Uuid a = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  Uuid b = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  Date ready = *parseIso8601("2025-01-02T03:04:05.120Z");
  MeetingAccessWriterState state{{a, ready}, {b, std::nullopt}};
  std::string bytes = encodeMeetingAccessWriterState(state);
  // A record not yet observed keeps its place with an empty object, so identifiers and objects
  // stay paired.
  EXPECT_EQ(bytes, R"(["00000000-0000-4000-8000-000000000001",{"readyAt":"2025-01-02T03:04:05.120Z"},)"
                   R"("00000000-0000-4000-8000-000000000002",{}])");
  EXPECT_EQ(decodeMeetingAccessWriterState(bytes), state);
  // An identifier with no object after it breaks the pairing and makes the file invalid.
  EXPECT_THROW(decodeMeetingAccessWriterState(R"(["00000000-0000-4000-8000-000000000001"])"),
               MeetingAccessFormatError);
}

}  // namespace
}  // namespace korvello
