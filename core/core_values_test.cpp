/*
 * Pins down the text and number formats of the core value types: UUIDs, dates, JSON and SHA-256.
 * Most tests pair accepted inputs with near misses, often one digit, one nanosecond, one byte or
 * one nesting level past a limit, so a boundary that moves is noticed. Table-driven tests add the
 * input to the failure message, since the line number alone would not tell which row failed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/date.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/sha256_lane.h"
#include "core/uuid.h"

namespace korvello {
namespace {

TEST(Uuid, ParsesBothCasesAndWritesBothForms) {
  auto id = Uuid::parse("0a1b2c3d-4E5F-6789-ABCD-ef0123456789");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uuidString(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
  EXPECT_EQ(id->lowercaseString(), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  // Both spellings have to give the same value, so letter case is not part of an id's identity.
  EXPECT_EQ(Uuid::parse(id->lowercaseString()), id);
}

TEST(Uuid, RejectsMalformedText) {
  // In order: empty, no dashes, one digit short, one digit long, an underscore for the last dash,
  // braces, and a letter that is no hex digit. The braced text is exactly 36 characters long like
  // a valid one, so a length check alone would let it through.
  for (const char* bad : {"", "0a1b2c3d4e5f6789abcdef0123456789", "0a1b2c3d-4e5f-6789-abcd-ef012345678",
                          "0a1b2c3d-4e5f-6789-abcd-ef01234567890", "0a1b2c3d-4e5f-6789-abcd_ef0123456789",
                          "{0a1b2c3d-4e5f-6789-abcd-ef01234567}", "0a1b2c3g-4e5f-6789-abcd-ef0123456789"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, RandomIsVersion4AndUnique) {
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
  EXPECT_EQ(a.uuidString()[14], '4');
  // Index 19 starts the fourth group. Its top two bits are fixed to 10, which leaves the digits 8,
  // 9, A and B.
  EXPECT_NE(std::string("89AB").find(a.uuidString()[19]), std::string::npos);
}

TEST(Date, Iso8601RoundTripsAtMilliseconds) {
  auto d = parseIso8601("2026-03-04T05:06:07.089Z");
  ASSERT_TRUE(d);
  EXPECT_EQ(formatIso8601(*d), "2026-03-04T05:06:07.089Z");
  EXPECT_EQ(formatIso8601(*parseIso8601("2026-03-04T05:06:07Z")), "2026-03-04T05:06:07.000Z");
  // The offset is subtracted to reach UTC, 07:06 at +02:00 being 05:06Z, and ".5" means 500 ms,
  // not 5.
  EXPECT_EQ(formatIso8601(*parseIso8601("2026-03-04T07:06:07.5+02:00")), "2026-03-04T05:06:07.500Z");
  // Times before 1970 round down to the second: -0.001 s is second -1 plus 999 ms. Truncating
  // toward zero would pick second 0 and leave a negative fraction.
  EXPECT_EQ(formatIso8601(dateFromSecondsSince1970(-0.001)), "1969-12-31T23:59:59.999Z");
}

// Seconds read from a stored file: what a date cannot hold is refused
// instead of wrapping (1e10 s, the year 2286, once read as 1702).
TEST(Date, CheckedSecondsRefuseWhatADateCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The limit is 2^63 ns, about 9223372036.854775808 s. The literal 9223372036.854776 becomes a
  // double slightly past it, so it must be refused on both sides. NaN compares false with any
  // bound, so a check written only as "too small or too large" would miss it.
  for (double bad : {nan, infinity, -infinity, 1e10, -1e10, 9223372036.854776, -9223372036.854776, 1e300}) {
    EXPECT_FALSE(checkedDateFromSecondsSince1970(bad)) << bad;
  }
  // 9.2e9 s is 9.2e18 ns, just inside the limit of about 9.223e18.
  EXPECT_EQ(formatIso8601(*checkedDateFromSecondsSince1970(9.2e9)), "2261-07-15T11:33:20.000Z");
  EXPECT_EQ(formatIso8601(*checkedDateFromSecondsSince1970(-9.2e9)), "1678-06-18T12:26:40.000Z");
  // Within the range the checked and the unchecked conversion agree. The fraction .25 is exact in
  // binary, so it adds no rounding of its own.
  EXPECT_EQ(checkedDateFromSecondsSince1970(1741166130.25), dateFromSecondsSince1970(1741166130.25));
}

TEST(Date, RejectsMalformedIso8601) {
  // Covers a missing time, a missing zone, a day and an hour that do not exist, a point without
  // digits, trailing text and a space in place of the T.
  for (const char* bad : {"", "2026-03-04", "2026-03-04T05:06:07", "2026-02-30T00:00:00Z", "2026-03-04T25:00:00Z",
                          "2026-03-04T05:06:07.Z", "2026-03-04T05:06:07Zjunk", "2026-03-04 05:06:07Z"}) {
    EXPECT_FALSE(parseIso8601(bad)) << bad;
  }
}

// A date holds nanoseconds since 1970 in 64 bits: from 1677-09-21T00:12:43.145224192Z
// to 2262-04-11T23:47:16.854775807Z. Anything outside is refused, never wrapped
// into that range.
TEST(Date, Iso8601OutsideTheRepresentableRangeIsRefused) {
  using std::chrono::nanoseconds;
  constexpr auto kEarliest = std::numeric_limits<std::int64_t>::min();
  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  // An empty `nanosecondsSince1970` means that the text must be refused.
  struct Row {
    const char* text;
    std::optional<std::int64_t> nanosecondsSince1970;
  };
  // The rows step over each end by one nanosecond and also reach it through an offset:
  // 23:47:16.854775807 at -00:01 is a minute later in UTC and so too late. The earliest date is
  // the hard one: its whole second, 00:12:43, already lies below the range, and only the added
  // fraction .145224192 brings it back in. Scaling the seconds to nanoseconds first would overflow
  // on a valid date.
  const Row rows[] = {
      {"1677-09-21T00:12:43.145224192Z", kEarliest},
      {"1677-09-21T01:12:43.145224192+01:00", kEarliest},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"1677-09-21T00:12:43Z", std::nullopt},
      {"2262-04-11T23:47:16.854775807Z", kLatest},
      {"2262-04-11T22:47:16.854775807-01:00", kLatest},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
      {"1969-12-31T23:59:59.5Z", -500'000'000},
      // These wrapped to 2026-12-30 and 2084 once.
      {"2611-07-21T12:00:00.000Z", std::nullopt},
      {"1500-01-01T00:00:00.000Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59.999999999Z", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<Date> parsed = parseIso8601(row.text);
    if (row.nanosecondsSince1970) {
      ASSERT_TRUE(parsed) << row.text;
      EXPECT_EQ(parsed->time_since_epoch(), nanoseconds(*row.nanosecondsSince1970)) << row.text;
    } else {
      // The message is evaluated only when the expectation fails, which is when `parsed` holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(parsed) << row.text << " read as " << formatIso8601(*parsed);
    }
  }
}

TEST(Json, DoublesRoundTripExactly) {
  // Values that a shortened printout would change: 29.999999999999996 becomes 30 at 15 significant
  // digits. The largest and the smallest positive double test the ends of the exponent range.
  for (double v : {0.1, 1.0 / 3.0, 123456.789e-300, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min(), -0.0, 29.999999999999996}) {
    Json j = {{"v", v}};
    double back = requireDouble(parseJson(dumpCompact(j)), "v");
    // Compares the sign separately, because -0.0 == 0.0 and the value check alone would accept a
    // lost minus.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
    EXPECT_EQ(back, v);
  }
}

TEST(Json, StrictReadsReportKindAndKey) {
  // "big" is 2^64 - 1, valid JSON but beyond the largest signed 64-bit integer.
  Json j = parseJson(R"({"s":"x","i":3,"d":2.5,"b":true,"n":null,"big":18446744073709551615})");
  EXPECT_EQ(requireString(j, "s"), "x");
  EXPECT_EQ(requireInt64(j, "i"), 3);
  // An integer is accepted where a double is wanted. The reverse is refused below: 2.5 is not cut
  // to 2.
  EXPECT_EQ(requireDouble(j, "i"), 3.0);
  // An explicit null reads like an absent key.
  EXPECT_FALSE(optionalString(j, "n"));
  EXPECT_FALSE(optionalString(j, "absent"));
  try {
    requireInt64(j, "d");
    // Reached only when the read above did not throw.
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.kind(), JsonError::Kind::wrongType);
    EXPECT_NE(std::string(e.what()).find("\"d\""), std::string::npos);
  }
  EXPECT_THROW(requireString(j, "missing"), JsonError);
  EXPECT_THROW(requireInt64(j, "big"), JsonError);
  // Optional covers a missing value, not a wrong type: a string read as a bool still throws.
  EXPECT_THROW(optionalBool(j, "s"), JsonError);
  EXPECT_THROW(parseJson("{\"a\":"), JsonError);
  EXPECT_FALSE(tryParseJson("[1,"));
}

TEST(Json, BoundedParsingCountsOnlyTheNestingOutsideStrings) {
  const JsonLimits limits{.maximumBytes = 64, .maximumDepth = 3};
  struct Case {
    const char* text;
    bool accepted;
  };
  // Arrays and objects count alike, so {"a":{"b":[1]}} is exactly three deep and one more
  // container is too many. In the last row the string ends after its escaped backslash, so the
  // four brackets behind it do count.
  for (const Case& c : std::initializer_list<Case>{
           {R"([[["x"]]])", true},
           {R"([[[[]]]])", false},
           {R"({"a":{"b":[1]}})", true},
           {R"({"a":{"b":[{}]}})", false},
           {R"(["[[[[", "{{{{"])", true},           // brackets inside strings
           {R"(["\"[[[[", "\\", [[1]]])", true},  // escaped quotes and backslashes end no string early
           {R"(["\\"[[[[]]]]])", false},          // nor do they keep one open
       }) {
    try {
      const Json value = parseBoundedJson(c.text, limits);
      EXPECT_TRUE(c.accepted) << c.text;
      // The limits only accept or refuse; an accepted text gives the same value as the plain
      // parser.
      EXPECT_EQ(value, parseJson(c.text)) << c.text;
    } catch (const JsonError& error) {
      EXPECT_FALSE(c.accepted) << c.text << ": " << error.what();
      EXPECT_EQ(error.kind(), JsonError::Kind::syntax) << c.text;
    }
  }
  // The two quotes count as bytes: 62 + 2 = 64 just fits, 63 + 2 = 65 does not.
  EXPECT_NO_THROW(parseBoundedJson('"' + std::string(62, 'a') + '"', limits));
  EXPECT_THROW(parseBoundedJson('"' + std::string(63, 'a') + '"', limits), JsonError);
}

TEST(Json, BoundedParsingCountsTheElementsAndMembersOfEveryContainer) {
  const JsonLimits limits{.maximumValues = 3};
  struct Case {
    const char* text;
    bool accepted;
  };
  // The outermost container is not counted, and empty ones add nothing beyond their own place.
  // [[1], [2]] holds 2 outer and 2 inner elements, 4 in all, while [{"a": [1]}] holds the object,
  // its member and the inner 1, which makes 3.
  for (const Case& c : std::initializer_list<Case>{
           {R"([1, 2, 3])", true},
           {R"([1, 2, 3, 4])", false},
           {R"({"a": 1, "b": [ ], "c": {}})", true},
           {R"([[1], [2]])", false},             // the inner elements count too
           {R"([{"a": [1]}])", true},
           {R"(["a,b,c,d", "[1,2]"])", true},  // commas inside strings
           {R"({"a": {"b": 1, "c": 2}, "d": 3})", false},
       }) {
    try {
      parseBoundedJson(c.text, limits);
      EXPECT_TRUE(c.accepted) << c.text;
    } catch (const JsonError& error) {
      EXPECT_FALSE(c.accepted) << c.text << ": " << error.what();
      // Matching the whole message shows that the text was refused for its count and not for some
      // other error.
      EXPECT_STREQ(error.what(), "JSON holds more than 3 values in its arrays and objects") << c.text;
    }
  }
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 incremental;
  // Split input must hash like the joined text, so bytes short of a full block have to be carried
  // over between updates.
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(toHex(incremental.finish()), sha256Hex("abc"));
  // A reset context starts afresh, also from the middle of a hash.
  incremental.reset();
  EXPECT_EQ(toHex(incremental.finish()), sha256Hex(""));
  incremental.reset();
  // The pending "x" must be gone after the reset, or the digest would be that of "xabc".
  incremental.update("x");
  incremental.reset();
  incremental.update("abc");
  EXPECT_EQ(toHex(incremental.finish()), sha256Hex("abc"));
  // RFC 4231 test case 2.
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // Different lengths compare unequal even though one text is a prefix of the other.
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

// The block-at-a-time hash gives the digest of the whole hash at every
// length around the padding's edges and over many blocks, however the blocks
// are handed to it.
TEST(Sha256, LaneMatchesTheWholeHash) {
  if (!sha256LaneAvailable()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::string bytes;
  // 131 * i alone repeats every 256 bytes. The slow term `i >> 3` breaks that, byte 0 being 0 and
  // byte 256 being 32, so a block that is skipped, repeated or swapped changes the digest.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 131 + (i >> 3)));
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 fits in one block, 56 spills
  // into a second. The same edge returns one block later at 119 and 120.
  for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 500, 1000}) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Below 64 bytes this is 0, so no block is handed over and `finish` gets the whole input as
    // its tail. For 129 it is 2, with a tail of 1 byte.
    const std::size_t whole = size / 64;
    Sha256Lane together;
    together.blocks(data, whole);
    Sha256Lane oneByOne;
    for (std::size_t b = 0; b < whole; ++b) oneByOne.blocks(data + 64 * b, 1);
    const std::string expected = sha256Hex(bytes.substr(0, size));
    EXPECT_EQ(toHex(together.finish(data + 64 * whole, size % 64)), expected) << size;
    EXPECT_EQ(toHex(oneByOne.finish(data + 64 * whole, size % 64)), expected) << size;
  }
}

}  // namespace
}  // namespace korvello
