/*
 * Checks searching and reading against a small meeting library written to a scratch directory. A
 * test adds meetings to the fixture library, publishes them with writeCatalog, then calls the
 * tools with JSON arguments and compares the JSON answer or the failure code. Files altered after
 * writeCatalog stand for a library that changed behind its catalog, so the order of those two
 * steps decides what a test proves. The helpers build new tools for each call, which leaves the
 * cursor as the only thing carried from page to page, while tests about long listings keep one
 * instance through all pages. The last tests call the time code, date and character boundary
 * functions directly.
 */
#include "meeting_server/meeting_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>

#include "core/base64.h"
#include "core/file_path.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "meeting_server/paging_cursor.h"
#include "meeting_server/search_text.h"
#include "meeting_server/testing/failure_matchers.h"
#include "meeting_server/testing/fixture_library.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using testing::FixtureLibrary;
using testing::FixtureMeeting;
using Kind = MeetingAccessCatalog::Section::Kind;

// Pads the number to the twelve digits of the last group, so 13 ends in 000000000013 and
// identifiers sort as their numbers do; the tests on equal dates rely on that. The text takes 36
// characters and a terminator, within the 40 of the buffer.
Uuid idNumber(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::parse(text);
}

// Gives each test its own scratch directory and an empty library inside it. Meetings added here
// reach the tools only once the test calls writeCatalog.
class MeetingToolsTest : public ::testing::Test {
protected:
  // The library's root is built from the scratch path, so scratch_ has to be constructed first;
  // the member order below ensures it.
  MeetingToolsTest() : scratch_(PrivateScratchDirectory::create("mcp-tools")), library_(scratch_.path() + "/Korvello") {}

  // Adds one meeting dated `day` days after 1 March 2025, 09:00 UTC, so day 1 is 2 March. A
  // section left at nullopt does not exist and reads as "missing", while an empty string makes a
  // section that exists and reads as "empty".
  Uuid add(int n, std::string title, int day, std::optional<std::string> transcript,
           std::optional<std::string> notes = std::nullopt, std::optional<std::string> summary = std::nullopt) {
    FixtureMeeting m;
    m.id = idNumber(n);
    m.title = std::move(title);
    // Whole days of 24 hours are added to a UTC instant, so the time of day stays 09:00 and the
    // filters can be tested on exact bounds.
    m.date = *parseIso8601("2025-03-01T09:00:00.000Z") + std::chrono::hours(24 * day);
    m.transcript = std::move(transcript);
    m.notes = std::move(notes);
    m.summary = std::move(summary);
    library_.addMeeting(m);
    return m.id;
  }
  // A new instance has no remembered catalog, so a call through search or read sees what the last
  // writeCatalog left on disk, and a cursor from one instance has to work in the next.
  MeetingTools tools() const { return MeetingTools(MeetingAccessReader(library_.root())); }
  Json search(Json arguments) const { return tools().search(arguments); }
  Json read(Json arguments) const { return tools().read(arguments); }
  // Drops the answer and keeps only the failure code; nullopt means that the search succeeded,
  // which the tests use to check accepted arguments as well.
  std::optional<MCPFailure> searchFailure(Json arguments) const {
    return failureOf([&] { search(arguments); });
  }
  std::optional<MCPFailure> readFailure(Json arguments) const {
    return failureOf([&] { read(arguments); });
  }
  // Keeps the order of the matches, so comparing the result with a list checks the order as well
  // as the content.
  static std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& m : result["matches"]) out.push_back(m["recordID"]);
    return out;
  }

  // Declared before library_ and therefore destroyed after it: the directory outlives the library
  // that lies in it.
  PrivateScratchDirectory scratch_;
  FixtureLibrary library_;
};

// Fourteen meetings against the default limit of ten. Days 12 down to 6 fill positions 0 to 6, the
// three meetings of day 5 take positions 7 to 9, and days 4 to 1 are left for the second page.
TEST_F(MeetingToolsTest, EmptyQueryListsNewestFirstWithTheFirstReadableSection) {
  for (int i = 1; i <= 12; ++i) add(i, "M" + std::to_string(i), i, "transcript " + std::to_string(i), "notes");
  add(20, "Same day B", 5, "t", std::nullopt, "summary of twenty");
  add(13, "Same day A", 5, std::nullopt, std::nullopt, std::nullopt);
  library_.writeCatalog();
  Json page = search(Json::object());
  EXPECT_EQ(page["status"], "ok");
  ASSERT_EQ(page["matches"].size(), 10u);
  EXPECT_EQ(page["matches"][0]["recordID"], idNumber(12).lowercaseString());
  EXPECT_EQ(page["matches"][0]["matchedOn"], "recent");
  EXPECT_EQ(page["matches"][0]["material"], (Json{{"section", "notes"}, {"status", "available"}, {"excerpt", "notes"}}));
  // `complete` speaks of sections that could not be read, not of pages still to come: it is true
  // here although `end` is false. The sections that meeting 13 lacks are not in the catalog, so
  // they do not count as unreadable.
  EXPECT_EQ(page["coverage"], (Json{{"eligibleMeetings", 14}, {"scannedMeetings", 10}, {"unreadableSections", 0},
                                    {"complete", true}}));
  EXPECT_EQ(page["end"], false);
  EXPECT_EQ(page["scope"], (Json{{"query", ""}, {"sections", {"summary", "notes", "transcript"}}, {"limit", 10}}));

  // Equal dates: ordered by identifier, whatever the catalog order.
  std::vector<std::string> listed = ids(page);
  std::vector<std::string> sameDay(listed.begin() + 7, listed.end());
  EXPECT_EQ(sameDay, (std::vector<std::string>{idNumber(5).lowercaseString(), idNumber(13).lowercaseString(),
                                               idNumber(20).lowercaseString()}));
  EXPECT_EQ(page["matches"][9]["material"]["excerpt"], "summary of twenty");
  // A meeting without any section is listed with every unavailable section.
  EXPECT_EQ(page["matches"][8]["material"], (Json{{"section", "summary"}, {"status", "missing"}}));
  EXPECT_EQ(page["matches"][8]["unavailableSections"].size(), 3u);

  // Passing the cursor alone works because the first search had no other arguments; the scope is
  // the same. The scanned count runs on from the first page, 10 + 4 = 14.
  Json next = search(Json{{"cursor", page["cursor"]}});
  EXPECT_EQ(ids(next).size(), 4u);
  EXPECT_EQ(next["coverage"]["scannedMeetings"], 14);
  EXPECT_EQ(next["end"], true);
  EXPECT_FALSE(next.contains("cursor"));
}

// The terms of a query may be spread over the title and a section. "roadmap budget" finds meeting
// 1 through "Roadmap" in its title and "budget" in its transcript, which is reported as a section
// match. Meeting 2 has both words in its title, in the other order, and shows its notes because
// they come before the transcript in the section order.
TEST_F(MeetingToolsTest, MatchesTitleAndTextInsensitively) {
  add(1, "Roadmap review", 1, "We talked about the budget and the Ünïcode plan.");
  add(2, "Budget roadmap", 2, "Nothing here.", "Plain notes");
  add(3, "Other", 3, "ＡＢＣ corp meets cafe\xCC\x81 owners");  // full-width letters, decomposed é
  add(4, "Other", 4, "nothing");
  library_.writeCatalog();

  Json page = search(Json{{"query", "roadmap budget"}});
  ASSERT_EQ(page["matches"].size(), 2u);
  EXPECT_EQ(page["matches"][0]["recordID"], idNumber(2).lowercaseString());
  EXPECT_EQ(page["matches"][0]["matchedOn"], "title");
  EXPECT_EQ(page["matches"][0]["material"]["section"], "notes");
  EXPECT_EQ(page["matches"][1]["matchedOn"], "section");
  EXPECT_EQ(page["matches"][1]["material"]["section"], "transcript");

  // Query and text are compared with case, accents and character width folded on both sides, so
  // the plain and the accented spelling find the same meeting. White space around a term is
  // dropped.
  EXPECT_EQ(ids(search(Json{{"query", "unicode"}})), std::vector<std::string>{idNumber(1).lowercaseString()});
  EXPECT_EQ(ids(search(Json{{"query", "ÜNÏCODE"}})), std::vector<std::string>{idNumber(1).lowercaseString()});
  EXPECT_EQ(ids(search(Json{{"query", "abc Café"}})), std::vector<std::string>{idNumber(3).lowercaseString()});
  EXPECT_EQ(ids(search(Json{{"query", " \n budget\t"}})).size(), 2u);
  EXPECT_EQ(search(Json{{"query", "missingword"}})["matches"].size(), 0u);
}

// An excerpt holds up to 350 characters and starts 80 before the match: for character 500 that is
// 420 up to 770. The accented letters take two bytes each, so a count in bytes would give another
// range.
TEST_F(MeetingToolsTest, ExcerptsCountUserPerceivedCharacters) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += i == 500 ? "X" : "é";
  std::string expected;
  for (int i = 420; i < 770; ++i) expected += i == 500 ? "X" : "é";
  EXPECT_EQ(excerptAround(text, text.find('X')), expected);
  EXPECT_EQ(excerptAround("short text", 5), "short text");
  // A match at 30 has fewer than 80 characters before it. The start stops at 0 and the length
  // stays 350, rather than shrinking by what is lacking in front.
  EXPECT_EQ(excerptAround(std::string(1000, 'a'), 30), std::string(350, 'a'));
  // A carriage return with line feed and the ideographic space U+3000 separate terms too, and runs
  // of white space yield no empty term.
  EXPECT_EQ(queryTerms(" a\r\nb\u3000c "), (std::vector<std::string>{"a", "b", "c"}));
}

// An excerpt holds the user's text only, never the transcript's format
// comment, whether the meeting matched on its title or near the top.
TEST_F(MeetingToolsTest, ExcerptsLeaveOutTheTranscriptFormatComment) {
  const std::string said = "Ada: the budget is settled.\nBen: then we ship.";
  add(1, "Budget review", 1, "<!-- Korvello transcript format=largeFragments -->\n\n" + said);
  library_.writeCatalog();
  Json title = search(Json{{"query", "review"}});
  ASSERT_EQ(title["matches"].size(), 1u);
  EXPECT_EQ(title["matches"][0]["matchedOn"], "title");
  EXPECT_EQ(title["matches"][0]["material"]["excerpt"], said);
  // "settled" stands 19 characters into the spoken text, so going back 80 would run into the
  // format comment; the excerpt has to stop where the user's text begins.
  Json near = search(Json{{"query", "settled"}});
  ASSERT_EQ(near["matches"].size(), 1u);
  EXPECT_EQ(near["matches"][0]["matchedOn"], "section");
  EXPECT_EQ(near["matches"][0]["material"]["excerpt"], said);

  // The expected start lies after the comment and the white space that follows it. In the first
  // case the comment takes 41 bytes, the line break two and the space one, which gives 44. A
  // comment of another kind, or one broken over two lines, counts as the user's text and leaves
  // the start at 0.
  struct Case {
    const char* name;
    std::string text;
    std::size_t start;
  } cases[] = {
      {"a format comment", "<!-- Korvello transcript format=plain -->\r\n text", 44},
      {"only the comment", "<!-- Korvello transcript format=plain -->", 41},
      {"no comment", "text", 0},
      {"another comment", "<!-- note --> text", 0},
      {"a comment that does not end on its line", "<!-- Korvello transcript format=plain\n--> text", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(userTextStart(c.text), c.start) << c.name;
  EXPECT_EQ(excerptAround("<!-- Korvello transcript format=plain -->", 0), "");
}

// A folderID of null asks for the meetings that lie in no folder, while leaving the argument out
// searches all folders. The scope in the answer keeps that difference and gives the identifier in
// lower case, however it was passed.
TEST_F(MeetingToolsTest, FiltersByFolderAndDate) {
  Uuid folder = idNumber(99);
  add(1, "Top", 1, "t");
  FixtureMeeting inFolder;
  inFolder.id = idNumber(2);
  inFolder.folderID = folder;
  inFolder.title = "In folder";
  inFolder.date = *parseIso8601("2025-03-10T09:00:00.000Z");
  inFolder.transcript = "t";
  library_.addMeeting(inFolder);
  library_.writeCatalog();
  Json page = search(Json{{"folderID", nullptr}});
  EXPECT_EQ(ids(page), std::vector<std::string>{idNumber(1).lowercaseString()});
  EXPECT_EQ(page["scope"]["folderID"], nullptr);
  EXPECT_FALSE(search(Json::object())["scope"].contains("folderID"));
  page = search(Json{{"folderID", folder.uuidString()}});
  EXPECT_EQ(ids(page), std::vector<std::string>{idNumber(2).lowercaseString()});
  EXPECT_EQ(page["scope"]["folderID"], folder.lowercaseString());
  // Both bounds are inclusive. The offset +0200 turns 11:00 into 09:00 UTC, exactly the instant of
  // meeting 1, which is still found; a range whose two ends are that same instant finds it as
  // well.
  EXPECT_EQ(ids(search(Json{{"from", "2025-03-05T00:00:00Z"}})), std::vector<std::string>{idNumber(2).lowercaseString()});
  EXPECT_EQ(ids(search(Json{{"to", "2025-03-02T11:00:00+0200"}})), std::vector<std::string>{idNumber(1).lowercaseString()});
  EXPECT_EQ(search(Json{{"from", "2025-03-02T09:00:00.000Z"}, {"to", "2025-03-02T09:00:00.000Z"}})["matches"].size(), 1u);
}

TEST_F(MeetingToolsTest, RefusesInvalidSearchArguments) {
  add(1, "A", 1, "t");
  library_.writeCatalog();
  // Each entry breaks one rule, and several sit just beyond a limit whose last allowed value is
  // accepted below: 1001 characters against 1000, a limit of 51 against 50. A boolean or a string
  // is not converted to a number. The two distant dates lie 2^64 nanoseconds, about 584 years,
  // after and before 1 March 2025, so 64-bit arithmetic that wraps would take them for that day.
  const Json bad[] = {
      Json{{"unknown", 1}},
      Json{{"query", 5}},
      Json{{"query", nullptr}},
      Json{{"query", std::string(1001, 'a')}},
      Json{{"from", "2025-03-04"}},
      Json{{"from", "2025-03-05T00:00:00Z"}, {"to", "2025-03-04T00:00:00Z"}},
      Json{{"folderID", "not-a-uuid"}},
      Json{{"folderID", 3}},
      Json{{"sections", Json::array()}},
      Json{{"sections", {"notes", "notes"}}},
      Json{{"sections", {"Notes"}}},
      Json{{"limit", 0}},
      Json{{"limit", 51}},
      Json{{"limit", 2.5}},
      Json{{"limit", true}},
      Json{{"limit", "10"}},
      Json{{"cursor", 1}},
      // Outside what a date holds: these wrapped to 2025-03-01 once.
      Json{{"from", "2609-09-19T23:34:33.709551616Z"}},
      Json{{"to", "1440-08-11T00:25:26.290448384Z"}},
  };
  for (const auto& arguments : bad) EXPECT_EQ(searchFailure(arguments), MCPFailure::invalidInput) << arguments;
  EXPECT_EQ(searchFailure(Json{{"limit", 50}, {"query", std::string(1000, 'a')}}), std::nullopt);
  // A number written as 5.0 has no fraction and is accepted as the integer 5, unlike 2.5 above.
  EXPECT_EQ(searchFailure(Json{{"limit", 5.0}}), std::nullopt);
  // A meeting date that is not ISO 8601, or lies outside what a date holds,
  // fails every search that reaches it.
  for (const char* date : {"yesterday", "2611-07-21T12:00:00.000Z"}) {
    // The fixture takes a typed date, which cannot hold such values, so the date is replaced in
    // the encoded catalog and the bytes are written directly.
    Json j = parseJson(encodeMeetingAccessCatalog(library_.catalog()));
    j["records"][0]["date"] = date;
    library_.writeCatalogBytes(j.dump());
    EXPECT_EQ(searchFailure(Json::object()), MCPFailure::incompatible) << date;
    // The folder filter comes before the date is parsed: the only meeting is not in this folder,
    // so its bad date is not reached and the search succeeds with no matches.
    EXPECT_EQ(searchFailure(Json{{"folderID", idNumber(7).uuidString()}}), std::nullopt) << date;
  }
}

// A search cursor is valid only for the same arguments, limit included, and for the same catalog
// generation and connection. Every mismatch gives the one code `changed`, also where the token
// itself is malformed.
TEST_F(MeetingToolsTest, CursorsBindScopeGenerationAndConnection) {
  for (int i = 1; i <= 5; ++i) add(i, "M", i, "budget talk");
  library_.writeCatalog();
  Json first = search(Json{{"query", "budget"}, {"limit", 2}});
  std::string cursor = first["cursor"];
  Json second = search(Json{{"query", "budget"}, {"limit", 2}, {"cursor", cursor}});
  EXPECT_EQ(second["coverage"]["scannedMeetings"], 4);
  EXPECT_EQ(searchFailure(Json{{"query", "budget"}, {"limit", 3}, {"cursor", cursor}}), MCPFailure::changed);
  EXPECT_EQ(searchFailure(Json{{"query", "other"}, {"limit", 2}, {"cursor", cursor}}), MCPFailure::changed);

  // Any altered byte, a dropped character, an empty or oversized token.
  std::string bytes = *base64DecodeStrict(cursor);
  // The decoded token is a 32-byte tag followed by its payload. The positions are the first and
  // the last byte of the tag and the first and the last of the payload, so a change on either side
  // of the border is covered.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, bytes.size() - 1}) {
    std::string tampered = bytes;
    tampered[at] = static_cast<char>(tampered[at] ^ 1);
    EXPECT_EQ(searchFailure(Json{{"query", "budget"}, {"limit", 2}, {"cursor", base64Encode(tampered)}}),
              MCPFailure::changed)
        << at;
  }
  // The token made of 32 bytes is as long as a tag and has no payload after it. The one with a
  // line feed at the end would pass a lenient base64 decoder.
  for (const std::string& token : {cursor.substr(0, cursor.size() - 1), std::string(), std::string(4097, 'A'),
                                   base64Encode(std::string(32, 'x')), cursor + "\n"}) {
    EXPECT_EQ(searchFailure(Json{{"query", "budget"}, {"limit", 2}, {"cursor", token}}), MCPFailure::changed);
  }
  // A correctly signed payload with a fractional generation is still refused.
  MeetingCatalog snapshot = MeetingAccessReader(library_.root()).snapshot();
  std::string payload = R"({"query":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","generation":1.5,"offset":2,"unreadableSections":0})";
  // The tag is keyed with the connection identifier of the library, so this token gets past the
  // tag check and the refusal has to come from the payload's content.
  Sha256Digest tag = hmacSha256(library_.connectionID(), payload);
  std::string forged = base64Encode(std::string(reinterpret_cast<const char*>(tag.data()), 32) + payload);
  EXPECT_EQ(failureOf([&] { decodeSearchCursor(forged, snapshot); }), MCPFailure::changed);
  // A search cursor is no read cursor.
  EXPECT_EQ(readFailure(Json{{"recordID", idNumber(1).uuidString()}, {"section", "transcript"}, {"cursor", cursor}}),
            MCPFailure::changed);

  library_.writeCatalog();  // new generation
  EXPECT_EQ(searchFailure(Json{{"query", "budget"}, {"limit", 2}, {"cursor", cursor}}), MCPFailure::changed);
  Json fresh = search(Json{{"query", "budget"}, {"limit", 2}});
  library_.catalog().connectionID = "another-connection";
  // writeCatalog raises the generation by one, so lowering it first brings it back to the value
  // `fresh` was issued under. Only the connection then differs, and the refusal can be put down to
  // it.
  library_.catalog().generation -= 1;
  library_.writeCatalog();  // same generation, new connection
  EXPECT_EQ(searchFailure(Json{{"query", "budget"}, {"limit", 2}, {"cursor", fresh["cursor"]}}), MCPFailure::changed);
}

// A transcript that the catalog lists but whose file is gone counts as unreadable; one that was
// not listed does not. Both carry the status "missing" in the answer, so the coverage is what
// tells them apart.
TEST_F(MeetingToolsTest, UnreadableAndMissingSectionsShowInCoverage) {
  Uuid gone = add(1, "Gone", 1, "budget words");
  add(2, "Listed missing", 2, std::nullopt, "notes");
  library_.writeCatalog();
  // The file goes after the catalog is written, which leaves its entry in place. Removed from the
  // fixture beforehand, it would not be listed at all.
  ASSERT_EQ(::unlink(library_.sectionPath(gone, Kind::transcript).c_str()), 0);
  Json page = search(Json::object());
  EXPECT_EQ(page["coverage"]["unreadableSections"], 1);
  EXPECT_EQ(page["coverage"]["complete"], false);
  EXPECT_EQ(page["matches"][1]["material"], (Json{{"section", "summary"}, {"status", "missing"}}));
  EXPECT_EQ(page["matches"][1]["unavailableSections"][2], (Json{{"section", "transcript"}, {"status", "missing"}}));
  EXPECT_EQ(search(Json{{"sections", {"transcript"}}, {"query", "budget"}})["matches"].size(), 0u);
  // A cursor after the last candidate yields nothing more.
  Json last = search(Json{{"limit", 1}});
  Json end = search(Json{{"limit", 1}, {"cursor", last["cursor"]}});
  EXPECT_EQ(end["end"], true);
  EXPECT_FALSE(end.contains("cursor"));
}

// The application keeps a meeting listed while it changes the meeting's
// files. Whichever moment of the change a search meets, the sections that no
// longer match their entries count against the coverage, the meeting stays
// listed, and nothing of the new bytes is answered under the old entry.
TEST_F(MeetingToolsTest, FilesMidChangeCountAgainstCoverageAndAreNeverReadUnderTheOldEntry) {
  struct Change {
    std::string name;
    std::function<void(const std::string& records, const std::string& directory, const std::string& file)> apply;
  };
  // Writes the new bytes in one of the two ways a file can change: truncating and filling the same
  // file, or preparing a second file and renaming it over the first, which leaves the path
  // pointing to another inode.
  const auto replace = [](const std::string& file, const std::string& bytes, bool inPlace) {
    const std::string target = inPlace ? file : file + ".new";
    UniqueFd fd = openFile(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, target);
    if (!inPlace) ASSERT_EQ(::rename(target.c_str(), file.c_str()), 0);
  };
  // As long as the old text, so that only the digest tells them apart.
  const std::string newText = "budget words SECRET";
  const std::vector<Change> changes{
      {"its directory renamed",
       [](const std::string&, const std::string& directory, const std::string&) {
         ASSERT_EQ(::rename(directory.c_str(), (directory + " renamed").c_str()), 0);
       }},
      {"its directory moved into a folder",
       [](const std::string& records, const std::string& directory, const std::string&) {
         const std::string folder = joinPath(records, "Folder");
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::rename(directory.c_str(), joinPath(folder, lastPathComponent(directory)).c_str()), 0);
       }},
      {"its file renamed",
       [](const std::string&, const std::string& directory, const std::string& file) {
         ASSERT_EQ(::rename(file.c_str(), joinPath(directory, "Renamed-transcript.md").c_str()), 0);
       }},
      {"its file replaced",
       [&](const std::string&, const std::string&, const std::string& file) { replace(file, newText, false); }},
      {"its file rewritten in place",
       [&](const std::string&, const std::string&, const std::string& file) { replace(file, newText, true); }},
  };
  int n = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Each change leaves its library altered, so the next one starts from a library of its own in
    // a numbered directory.
    FixtureLibrary library(scratch_.path() + "/library-" + std::to_string(++n));
    FixtureMeeting stable;
    stable.title = "Stable";
    stable.date = *parseIso8601("2025-03-01T09:00:00.000Z");
    stable.transcript = "budget words stable";
    library.addMeeting(stable);
    // The copy takes over the identifier as well, so it needs a new one before it is added as a
    // second meeting.
    FixtureMeeting changing = stable;
    changing.id = Uuid::random();
    changing.title = "Changing";
    changing.transcript = "budget words of old";
    library.addMeeting(changing);
    library.writeCatalog();
    // The path is taken while the files still lie where the catalog says; its parent is the
    // meeting's directory, which some of the changes move.
    const std::string file = library.sectionPath(changing.id, Kind::transcript);
    change.apply(library.recordsDirectory(), parentPath(file), file);
    // A failed ASSERT inside a lambda returns from that lambda only. Without this check the test
    // would go on with a library on which the change did not happen.
    if (::testing::Test::HasFatalFailure()) return;
    const MeetingTools tools{MeetingAccessReader(library.root())};

    const Json all = tools.search(Json::object());
    EXPECT_EQ(all["coverage"], (Json{{"eligibleMeetings", 2}, {"scannedMeetings", 2}, {"unreadableSections", 1},
                                     {"complete", false}}));
    ASSERT_EQ(all["matches"].size(), 2u) << all.dump();
    for (const Json& match : all["matches"]) {
      // Only the changed meeting is examined. Its section may be reported as unavailable, but must
      // not come with text.
      if (match["recordID"] != changing.id.lowercaseString()) continue;
      EXPECT_FALSE(match.contains("material") && match["material"].value("status", "") == "available")
          << match.dump();
    }
    const Json secret = tools.search(Json{{"query", "secret"}});
    EXPECT_EQ(secret["matches"].size(), 0u) << secret.dump();
    EXPECT_EQ(secret["coverage"]["complete"], false);
    // The old text is not found either, even where the file was merely moved: the path in the
    // catalog no longer leads to it. The coverage has to say that the empty result is not the
    // whole answer.
    const Json old = tools.search(Json{{"query", "old"}});
    EXPECT_EQ(old["matches"].size(), 0u) << old.dump();
    EXPECT_EQ(old["coverage"]["complete"], false);
  }
}

// Enough meetings that pages end inside the batches a search reads at once:
// whatever the page size, the pages follow the listing, and the coverage of
// each counts exactly the meetings scanned up to its end.
TEST_F(MeetingToolsTest, PagesOfALongListingFollowTheListingWhateverTheirSize) {
  constexpr int kCount = 150;
  for (int i = 0; i < kCount; ++i) {
    std::optional<std::string> notes;
    if (i % 7 == 0) notes = "not \xff UTF-8";
    add(i + 1, "M" + std::to_string(i), i, i % 3 == 0 ? "we spoke of alpha" : "we spoke of beta", notes);
  }
  library_.writeCatalog();
  for (int i = 0; i < kCount; i += 10) {
    ASSERT_EQ(::unlink(library_.sectionPath(idNumber(i + 1), Kind::transcript).c_str()), 0);
  }
  // Newest first; a transcript listed but gone and notes that are no UTF-8
  // count against coverage.
  std::vector<std::string> expected;
  // Entry k is the number of unreadable sections among the newest k meetings, hence the 0 at the
  // front for none scanned. Meeting 140 adds two, since it has bad notes and its transcript is
  // gone.
  std::vector<int> unreadableAfter{0};
  for (int i = kCount - 1; i >= 0; --i) {
    // A multiple of 3 speaks of alpha, unless it is also a multiple of 10, whose transcript was
    // deleted. That leaves 45 matches. Bad notes do not prevent a match in the transcript, so 147
    // stays in the list.
    if (i % 3 == 0 && i % 10 != 0) expected.push_back(idNumber(i + 1).lowercaseString());
    unreadableAfter.push_back(unreadableAfter.back() + (i % 7 == 0) + (i % 10 == 0));
  }
  MeetingTools server = tools();
  for (int limit : {1, 4, 7, 50}) {
    std::vector<std::string> found;
    Json arguments = {{"query", "alpha"}, {"limit", limit}};
    for (;;) {
      Json page = server.search(arguments);
      for (const auto& id : ids(page)) found.push_back(id);
      const int scanned = page["coverage"]["scannedMeetings"];
      // A page that fills up stops counting at its last match, even if later meetings were read
      // along with it. With a limit of 1 the first match is 147, the third meeting scanned, and
      // the count has to be 1 for its notes alone.
      EXPECT_EQ(page["coverage"]["unreadableSections"], unreadableAfter[static_cast<std::size_t>(scanned)])
          << "limit " << limit << ", " << scanned << " scanned";
      if (page["end"] == true) break;
      // Reached only when more pages follow, so these must be full. The final page may hold fewer:
      // 45 matches in pages of 7 leave 3.
      EXPECT_EQ(page["matches"].size(), static_cast<std::size_t>(limit));
      arguments["cursor"] = page["cursor"];
    }
    EXPECT_EQ(found, expected) << "limit " << limit;
  }
}

// The pages of a search are those of reading one meeting after the other,
// whatever the threads the scan is spread over: the same matches, excerpts,
// coverage and cursors, byte for byte, with sections that are gone, changed
// behind the catalog or no UTF-8 among them.
TEST_F(MeetingToolsTest, PagesAreTheSameOnOneThreadAsOnAll) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor only";
  constexpr int kCount = 400;
  const char* const words[] = {"alpha", "beta", "Größe", "café", "повестка", "会議", "gamma"};
  for (int i = 0; i < kCount; ++i) {
    std::string transcript = "**Speaker 1** [00:00:0" + std::to_string(i % 10) + "]\n";
    // Stepping by 3 through seven words visits all of them in every seven steps, so each
    // transcript, with at least 40 words, holds every word of the list. The rarer "zephyr" is what
    // makes a query skip most meetings.
    for (int w = 0; w < 40 + i % 13; ++w) transcript += std::string(words[(i * 7 + w * 3) % 7]) + " ";
    if (i % 37 == 5) transcript += " zephyr ";
    std::optional<std::string> notes = "notes " + std::string(words[i % 7]);
    if (i % 29 == 3) notes = "not \xff UTF-8 alpha";
    // Three meetings in a row share a date, so the order on equal dates also has to be the same in
    // both runs.
    add(i + 1, "M" + std::to_string(i) + (i % 41 == 0 ? " zephyr" : ""), i / 3, transcript, notes,
        i % 5 == 0 ? std::nullopt : std::optional<std::string>("summary gamma " + std::to_string(i)));
  }
  library_.writeCatalog();
  for (int i = 0; i < kCount; i += 31) {
    ASSERT_EQ(::unlink(library_.sectionPath(idNumber(i + 1), Kind::transcript).c_str()), 0);
  }
  for (int i = 11; i < kCount; i += 43) {
    // Same size, other bytes: only the digest tells.
    const std::string path = library_.sectionPath(idNumber(i + 1), Kind::notes);
    // Opened without truncation, so that overwriting the first byte keeps the size the catalog has
    // recorded.
    UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
  }
  const std::vector<Json> queries = {
      Json::object(),
      {{"query", "zephyr"}},
      {{"query", "alpha"}, {"limit", 7}},
      {{"query", "größe beta"}, {"limit", 50}},
      {{"query", "nowhere-at-all"}},
      {{"query", "gamma"}, {"sections", {"notes", "transcript"}}, {"limit", 13}},
      {{"query", "会議"}, {"from", "2025-03-20T00:00:00Z"}, {"to", "2025-05-01T00:00:00Z"}, {"limit", 50}},
  };
  // Collects every page of every query as text, cursor included. The tools are created inside, so
  // threads started by them inherit the processor mask in force during the run. The library is not
  // written between the two runs; a new generation would change the cursors.
  auto allPages = [&] {
    MeetingTools server = tools();
    std::vector<std::string> pages;
    for (Json arguments : queries) {
      for (;;) {
        Json page = server.search(arguments);
        pages.push_back(page.dump());
        if (page["end"] == true) break;
        arguments["cursor"] = page["cursor"];
      }
    }
    return pages;
  };
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the first processor that this process may use, which need not be number 0; asking for
  // one outside the allowed set would fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  std::vector<std::string> sequential;
  // The mask belongs to the thread, not to the test. If it were not restored when a page throws,
  // the tests that follow in this process would run on one processor.
  try {
    sequential = allPages();
  } catch (...) {
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    throw;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
  const std::vector<std::string> parallel = allPages();
  // Must hold before the loop below, which uses the same index in both lists.
  ASSERT_EQ(parallel.size(), sequential.size());
  for (std::size_t i = 0; i < parallel.size(); ++i) EXPECT_EQ(parallel[i], sequential[i]) << "page " << i;
  // The library holds what the queries look at: matches in text and
  // titles, sections that count against coverage, more than one page.
  EXPECT_GT(sequential.size(), queries.size());
  auto anyPageHolds = [&](std::string_view text) {
    return std::any_of(sequential.begin(), sequential.end(),
                       [&](const std::string& page) { return page.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(anyPageHolds(R"("matchedOn":"section")"));
  EXPECT_TRUE(anyPageHolds(R"("matchedOn":"title")"));
  EXPECT_TRUE(anyPageHolds(R"("complete":false)"));
}

// A page holds at most 12288 bytes and gives back the bytes of a character it would split. In the
// second text that limit falls inside the two-byte letter, so the first page ends at 12287 and the
// next one starts with the whole letter.
TEST_F(MeetingToolsTest, ReadsPagesCutBetweenCharacters) {
  std::string ascii(30000, 'a');
  std::string multi = std::string(12287, 'b') + "é" + std::string(100, 'c');  // é spans bytes 12287 and 12288
  Uuid a = add(1, "ASCII", 1, ascii, "");
  Uuid m = add(2, "Multi", 2, multi);
  library_.writeCatalog();

  std::vector<std::pair<int, int>> ranges;
  Json args = {{"recordID", a.lowercaseString()}, {"section", "transcript"}};
  std::string joined;
  for (;;) {
    Json page = read(args);
    ranges.emplace_back(page["startByte"], page["endByte"]);
    joined += page["text"].get<std::string>();
    if (page["end"] == true) {
      EXPECT_FALSE(page.contains("cursor"));
      break;
    }
    args["cursor"] = page["cursor"];
  }
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 12288}, {12288, 24576}, {24576, 30000}}));
  // The joined pages equal the section, which rules out bytes lost or repeated at the cuts.
  EXPECT_EQ(joined, ascii);

  Json first = read(Json{{"recordID", m.uuidString()}, {"section", "transcript"}});
  EXPECT_EQ(first["endByte"], 12287);
  Json second = read(Json{{"recordID", m.uuidString()}, {"section", "transcript"}, {"cursor", first["cursor"]}});
  EXPECT_TRUE(second["text"].get<std::string>().starts_with("é"));

  // An empty section is a result of its own, one finished page from 0 to 0. The missing summary
  // below answers with its source and has no text, range or `end`.
  Json empty = read(Json{{"recordID", a.uuidString()}, {"section", "notes"}});
  EXPECT_EQ(empty["status"], "empty");
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["endByte"], 0);
  EXPECT_EQ(empty["end"], true);
  EXPECT_FALSE(empty.contains("timecode"));

  Json missing = read(Json{{"recordID", a.uuidString()}, {"section", "summary"}});
  EXPECT_EQ(missing, (Json{{"status", "missing"}, {"section", "summary"},
                           {"source", {{"recordID", a.lowercaseString()}, {"folderID", nullptr}, {"title", "ASCII"},
                                       {"date", "2025-03-02T09:00:00.000Z"},
                                       {"version", library_.meeting(a).version}, {"completeness", "complete"}}}}));
}

// A page found by an anchor starts 2048 bytes before it, as context: 10000 - 2048 = 7952. The
// heading with the time code lies before that page, yet its time is reported, so the lookup
// reaches further back than the text returned.
TEST_F(MeetingToolsTest, AnchorsPlaceThePageAndFindTimecodes) {
  std::string text = "**Speaker 1** [00:01:05]\n" + std::string(9975, 'x') + "ANCHOR here" + std::string(5000, 'y');
  ASSERT_EQ(text.find("ANCHOR"), 10000u);
  Uuid t = add(1, "T", 1, text, "notes with ANCHOR");
  library_.writeCatalog();
  Json page = read(Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"anchor", "ANCHOR"}});
  EXPECT_EQ(page["startByte"], 7952);
  EXPECT_EQ(page["timecode"], "00:01:05");
  // This anchor is at byte 2, so the start is held at 0 instead of going negative.
  page = read(Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"anchor", "Speaker"}});
  EXPECT_EQ(page["startByte"], 0);
  // Anchors are compared exactly, case included, unlike the terms of a search.
  EXPECT_EQ(read(Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"anchor", "anchor"}})["status"],
            "anchor_not_found");
  Json notes = read(Json{{"recordID", t.uuidString()}, {"section", "notes"}, {"anchor", "ANCHOR"}});
  EXPECT_FALSE(notes.contains("timecode"));

  // An anchor and a cursor both fix the position, so giving the two together is refused. A version
  // may be left out but not be null.
  const Json bad[] = {
      Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"anchor", ""}},
      Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"anchor", "a"}, {"cursor", "x"}},
      Json{{"recordID", t.uuidString()}, {"section", "Transcript"}},
      Json{{"recordID", "nope"}, {"section", "transcript"}},
      Json{{"section", "transcript"}},
      Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"version", nullptr}},
      Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"extra", 1}},
  };
  for (const auto& arguments : bad) EXPECT_EQ(readFailure(arguments), MCPFailure::invalidInput) << arguments;
  // A well-formed identifier that the catalog does not hold is `unavailable`, not invalid input; a
  // version other than the current one is `changed`, so the caller can tell a stale reference from
  // a wrong one.
  EXPECT_EQ(readFailure(Json{{"recordID", idNumber(9).uuidString()}, {"section", "notes"}}), MCPFailure::unavailable);
  EXPECT_EQ(readFailure(Json{{"recordID", t.uuidString()}, {"section", "notes"}, {"version", "old"}}),
            MCPFailure::changed);
}

// A section far longer than what a search or a read keeps of it is answered
// as if it were held whole: the same excerpts, pages and time codes as the
// functions give on the whole text. Its text mixes two- and three-byte
// characters, so what is given up of it is cut inside characters, and the
// terms sit across the edges of the reads and of what is kept.
TEST_F(MeetingToolsTest, LongSectionsAreAnsweredAsIfHeldWhole) {
  std::string text = "<!-- Korvello transcript format=largeFragments -->\n\n";
  const std::string words = "die Größe des Projekts — 会議の議題 — and the café's naïve roadmap. ";
  // Builds about 3.5 MiB in blocks of roughly 1.6 KB. Each block's stamp is one second later than
  // the one before, so a time code taken from a neighbouring block shows up as a wrong value.
  for (int block = 0; text.size() < (std::size_t{7} << 19); ++block) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "**Speaker %d** [%02d:%02d:%02d]\n", block % 3 + 1, block / 3600,
                  block / 60 % 60, block % 60);
    text += stamp;
    for (int i = 0; i < 20; ++i) text += words;
    text += "\n\n";
  }
  // Each placed where it spans a boundary of the reads (65536 bytes) or of
  // the first bytes given up, and found nowhere else.
  const auto place = [&](std::string_view term, std::size_t near) {
    // Puts half of the term before the boundary. The loop then moves forward past continuation
    // bytes, at most two here, so the insertion does not split a character and the term still
    // spans the boundary.
    std::size_t at = near - term.size() / 2;
    while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    text.insert(at, term);
    return at;
  };
  // The earlier position is filled first. An insertion in front of a term already placed would
  // shift it and make its stored offset wrong.
  const std::size_t fenster = place("quarzfenster", std::size_t{1} << 20);
  const std::size_t quill = place("zephyrquill", 45 * std::size_t{65536});
  const Uuid id = add(1, "Long meeting", 1, text);
  library_.writeCatalog();
  const auto excerptOf = [&](const Json& arguments) {
    Json page = search(arguments);
    EXPECT_EQ(page["matches"].size(), 1u) << arguments;
    return page["matches"].empty() ? std::string() : page["matches"][0]["material"]["excerpt"].get<std::string>();
  };
  const Json transcript = Json::array({"transcript"});
  EXPECT_EQ(excerptOf(Json{{"query", "zephyrquill"}, {"sections", transcript}}), excerptAround(text, quill));
  EXPECT_EQ(excerptOf(Json{{"query", "QUARZFENSTER"}, {"sections", transcript}}), excerptAround(text, fenster));
  // The first term of the query is found after the second: the anchor moves
  // to it long after the bytes around the second were given up.
  EXPECT_EQ(excerptOf(Json{{"query", "zephyrquill quarzfenster"}, {"sections", transcript}}),
            excerptAround(text, quill));
  // "long" occurs in the title only, so the excerpt is the one for offset 0, with the format
  // comment skipped.
  EXPECT_EQ(excerptOf(Json{{"query", "long"}, {"sections", transcript}}), excerptAround(text, 0));
  EXPECT_EQ(search(Json{{"query", "zephyrquill nowhere"}})["matches"].size(), 0u);

  // A page read by its anchor and one read by a cursor, against the same
  // steps on the whole text.
  const auto expectPage = [&](const Json& page, std::int64_t reference, std::int64_t start) {
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t end = utf8Boundary(text, start + std::min<std::int64_t>(12288, size - start));
    EXPECT_EQ(page["startByte"], start);
    EXPECT_EQ(page["endByte"], end);
    EXPECT_EQ(page["text"], text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    const std::int64_t windowStart = utf8Boundary(text, std::max<std::int64_t>(0, reference - 12288));
    const std::string window =
        text.substr(static_cast<std::size_t>(windowStart),
                    static_cast<std::size_t>(utf8Boundary(text, std::min(reference + 64, end)) - windowStart));
    EXPECT_EQ(page["timecode"], *timecodeNear(window, static_cast<std::size_t>(reference - windowStart)));
  };
  const auto reference = static_cast<std::int64_t>(quill);
  expectPage(read(Json{{"recordID", id.uuidString()}, {"section", "transcript"}, {"anchor", "zephyrquill"}}),
             reference, utf8Boundary(text, reference - 2048));
  // Differs from the text only in its last character, so a comparison that stops early would
  // report a match.
  EXPECT_EQ(read(Json{{"recordID", id.uuidString()}, {"section", "transcript"}, {"anchor", "zephyrquill!"}})["status"],
            "anchor_not_found");
  MeetingCatalog catalog = MeetingAccessReader(library_.root()).snapshot();
  const MeetingRecord& record = *catalog.record(id);
  const std::int64_t middle = utf8Boundary(text, 2 * 1000 * 1000);
  // A read cursor carries the digest of the section as the catalog lists it. Building one by hand
  // reaches byte 2000000 without reading the 162 full pages in front of it.
  const std::string etag = *record.section(MaterialKind::transcript)->sha256;
  const std::string cursor =
      encodeCursor(ReadCursor{id, MaterialKind::transcript, record.version, etag, middle}, catalog);
  expectPage(read(Json{{"recordID", id.uuidString()}, {"section", "transcript"}, {"cursor", cursor}}), middle, middle);

  // One letter's case changed behind the catalog, in a block the matcher only
  // passes by, across a read's edge or in the last bytes, still matches but
  // makes the section unreadable.
  const std::string path = library_.sectionPath(id, Kind::transcript);
  // The second position, 3 * 2^19, is 24 times the 65536 bytes of a read. The last one starts at
  // the final line feed and steps back to the nearest letter.
  for (std::size_t near : {std::size_t{5000}, std::size_t{3} << 19, text.size() - 1}) {
    std::size_t at = near;
    while (!std::isalpha(static_cast<unsigned char>(text[at]))) --at;
    UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    // Flipping this bit switches an ASCII letter between upper and lower case. The folded text
    // stays the same, so only a digest over all the bytes can notice.
    const char changed = static_cast<char>(text[at] ^ 0x20);
    ASSERT_EQ(::pwrite(fd.get(), &changed, 1, static_cast<off_t>(at)), 1);
    Json page = search(Json{{"query", "zephyrquill"}, {"sections", transcript}});
    EXPECT_EQ(page["matches"].size(), 0u) << at;
    EXPECT_EQ(page["coverage"]["unreadableSections"], 1) << at;
    // Puts the original letter back, so each round tests a single change and the search after the
    // loop finds an intact file.
    ASSERT_EQ(::pwrite(fd.get(), &text[at], 1, static_cast<off_t>(at)), 1);
  }
  EXPECT_EQ(search(Json{{"query", "zephyrquill"}, {"sections", transcript}})["matches"].size(), 1u);
}

TEST_F(MeetingToolsTest, ReadCursorsBindSectionAndDigest) {
  Uuid t = add(1, "T", 1, std::string(20000, 't'), std::string(20000, 'n'));
  Uuid other = add(2, "O", 2, "other");
  library_.writeCatalog();
  // 20000 bytes are more than one page of 12288, so this read returns a cursor.
  Json notes = read(Json{{"recordID", t.uuidString()}, {"section", "notes"}});
  EXPECT_EQ(readFailure(Json{{"recordID", t.uuidString()}, {"section", "transcript"}, {"cursor", notes["cursor"]}}),
            MCPFailure::changed);
  // Another meeting changes and the catalog gets a new generation, yet the cursor stays valid:
  // reading depends on its own section, where a search cursor would be refused.
  library_.rewriteSection(other, Kind::transcript, "changed other");
  library_.writeCatalog();
  EXPECT_EQ(readFailure(Json{{"recordID", t.uuidString()}, {"section", "notes"}, {"cursor", notes["cursor"]}}),
            std::nullopt);
  // The new notes have the length of the old ones, so the offset would still fit; the different
  // digest is what refuses the cursor.
  library_.rewriteSection(t, Kind::notes, std::string(20000, 'N'));
  library_.writeCatalog();
  EXPECT_EQ(readFailure(Json{{"recordID", t.uuidString()}, {"section", "notes"}, {"cursor", notes["cursor"]}}),
            MCPFailure::changed);
}

TEST(TimecodeTest, FindsTheTimeInEffectNearAnOffset) {
  std::string text = "**Speaker** [01:02:03]\nwords\n00:05:00 - 00:06:00 Speaker 2\nmore words\n";
  // Offset 25 lies in "words", and the line with 00:05:00 starts only 4 units later. The time of
  // the line above still wins; a line ahead counts only when none came before.
  EXPECT_EQ(timecodeNear(text, 25), "01:02:03");
  // Of a range, the time at its beginning is returned.
  EXPECT_EQ(timecodeNear(text, text.size() - 2), "00:05:00");
  // Only a line starting at most 40 UTF-16 units after the offset counts.
  std::string ahead = std::string(39, 'a') + "\n[00:00:09] x";
  EXPECT_EQ(timecodeNear(ahead, 0), "00:00:09");
  std::string tooFar = std::string(40, 'a') + "\n[00:00:09] x";
  EXPECT_EQ(timecodeNear(tooFar, 0), std::nullopt);
  // Offsets are counted in UTF-16 units: "é" is two bytes but one unit.
  std::string accented;
  for (int i = 0; i < 39; ++i) accented += "é";
  // The line starts at byte 79 but at unit 40, so a limit counted in bytes would miss it.
  EXPECT_EQ(timecodeNear(accented + "\n[00:00:09] x", 0), "00:00:09");
  EXPECT_EQ(timecodeNear("no time [1:2:3]", 0), std::nullopt);
}

TEST(MeetingDateTest, ParsesTheAcceptedForms) {
  auto base = parseMeetingDate("2025-03-04T10:15:00Z");
  ASSERT_TRUE(base);
  EXPECT_EQ(parseMeetingDate("2025-03-04T12:15:00+0200"), base);
  EXPECT_EQ(parseMeetingDate("2025-03-04T12:15:00+02:00"), base);
  EXPECT_EQ(parseMeetingDate("2025-03-04T10:15:00.000Z"), base);
  EXPECT_EQ(*parseMeetingDate("2025-03-04T10:15:00.250Z") - *base, std::chrono::milliseconds(250));
  // Among these are a day that February does not have, the hour 24, a point without digits after
  // it, and a character left over behind a complete date; parsing has to use up the whole text.
  for (const char* bad : {"2025-03-04", "2025-03-04T10:15:00", "2025-02-30T10:15:00Z", "2025-03-04T24:00:00Z",
                          "2025-03-04T10:15:00.Z", "2025-03-04 10:15:00Z", "2025-03-04T10:15:00Zx"}) {
    EXPECT_FALSE(parseMeetingDate(bad)) << bad;
  }
}

// The characters start at 0, 1 and 3 and the text is 6 bytes long. Offsets 2 and 5 fall inside a
// character and move back to 1 and 3. The end of the text is a boundary already, and a negative
// offset comes back unchanged.
TEST(Utf8BoundaryTest, StepsBackToTheCharacterStart) {
  std::string bytes = "aé€";  // a, 2-byte, 3-byte
  EXPECT_EQ(utf8Boundary(bytes, 0), 0);
  EXPECT_EQ(utf8Boundary(bytes, 2), 1);
  EXPECT_EQ(utf8Boundary(bytes, 5), 3);
  EXPECT_EQ(utf8Boundary(bytes, 6), 6);
  EXPECT_EQ(utf8Boundary(bytes, -4), -4);
}

}  // namespace
}  // namespace korvello::mcp
