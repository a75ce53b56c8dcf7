/*
 * Checks how a record's front matter is rendered, rewritten in existing text, and built from a
 * Record. Most rendering tests start from one filled-in example, change a few of its fields, and
 * compare the whole text or single lines of it. The relocation tests pass rendered and
 * hand-written text through relocatedFrontMatter and expect either an exact result or a typed
 * error. Rendering and relocation are tied together: text made by the first must be accepted by
 * the second, and both must write the same path in the same way.
 */
#include "records/files/record_markdown_metadata.h"

#include <cmath>

#include <gtest/gtest.h>

#include "records/record.h"

namespace korvello {
namespace {

// Returns a fresh value on each call, so a test may change its copy freely. Fields not set here
// keep their defaults, and BuiltFromARecord compares with those too, so a new default or a new
// field can break that test as well as the rendered text.
RecordMarkdownMetadata workedExample() {
  RecordMarkdownMetadata m;
  // Parsed from lower case on purpose of comparison: the rendered id below is in upper case, so
  // the output does not depend on how the id was typed.
  m.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  m.date = *parseIso8601("2025-03-05T09:15:30.250Z");
  // The half second is rounded up, giving 3726 seconds, which is 1 hour, 2 minutes and 6 seconds:
  // '01:02:06'.
  m.duration = 3725.5;
  m.hasSummary = false;
  m.recordLanguage = RecordLanguage::locale(AppLanguage::ru);
  m.recordTranscriptionMode = RecordTranscriptionMode::postRecordingLocal;
  m.fullAudioTranscriptionEngineRawValue = "whisperCppSondrel";
  m.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ8_0;
  m.audioOrigin = RecordAudioOrigin::captured;
  // The enumerator's name is not the text in the file: this one is written as
  // 'coreAudioStreamingAAC'. Renaming the enumerator must leave that text alone, or existing files
  // would no longer match.
  m.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
  m.audioFilePath = FileURL::file("/data/records/2025-03-05-Weekly sync/2025-03-05-Weekly sync-audio.m4a");
  return m;
}

// Cuts out the front matter without the body. The search starts at offset 4, just past the opening
// "---\n", and the added 4 keeps the closing "\n---" but drops the newline after it. The text must
// therefore have a closing line that ends in a newline.
std::string block(std::string_view rendered) {
  return std::string(rendered.substr(0, rendered.find("\n---\n", 4) + 4));
}

TEST(RecordMarkdownMetadata, WorkedExampleByteForByte) {
  std::string expected =
      "---\n"
      "id: 'E621E1F8-C36C-495A-93FC-0C247A3E6E5F'\n"
      "title: 'Weekly sync'\n"
      "date: '2025-03-05T09:15:30.250Z'\n"
      "durationSeconds: 3726\n"
      "durationText: '01:02:06'\n"
      "recordLanguage: 'russian'\n"
      "transcriptionMode: 'postRecordingLocal'\n"
      "audioOrigin: 'captured'\n"
      "fullAudioTranscriptionEngine: 'whisperCppSondrel'\n"
      "fullAudioTranscriptionModel: 'large_v3_turbo_q8_0'\n"
      "audioRecordingEngine: 'coreAudioStreamingAAC'\n"
      "cloudAPIBaseURL: ''\n"
      "audioFilePath: '/data/records/2025-03-05-Weekly sync/2025-03-05-Weekly sync-audio.m4a'\n"
      "hasSummary: false\n"
      "---\n"
      "\n"
      "## Саммари\n"
      "\n"
      "\n"
      "\n"
      "## Заметки\n"
      "\n"
      "First note\n"
      "second line\n"
      "\n"
      "## Транскрипт\n"
      "\n"
      "[00:00] Hello";
  // The three bodies test the cleanup. The blank summary leaves its heading with an empty body
  // instead of dropping the section, the notes lose their outer line breaks and have CRLF turned
  // into LF, and the transcript loses its trailing newlines, so the text ends without one.
  EXPECT_EQ(workedExample().frontMatter("Weekly sync", " \n", "\r\nFirst note\r\nsecond line\n", "[00:00] Hello\n\n"),
            expected);
}

TEST(RecordMarkdownMetadata, DurationsAndOptionalLines) {
  // The number and the clock treat negatives differently. Halves round away from zero, so -2.5 is
  // written as -3, while the clock stops at 00:00:00. NaN and a value as large as 1e300 give 0 in
  // both. Hours are not cut to two digits: 360000 / 3600 gives 100.
  const std::tuple<double, std::string, std::string> durations[] = {
      {0.4, "0", "00:00:00"},   {2.5, "3", "00:00:03"},        {-3.6, "-4", "00:00:00"},
      {-2.5, "-3", "00:00:00"}, {360000, "360000", "100:00:00"}, {NAN, "0", "00:00:00"},
      {1e300, "0", "00:00:00"},
  };
  for (const auto& [seconds, text, clock] : durations) {
    RecordMarkdownMetadata m = workedExample();
    m.duration = seconds;
    std::string rendered = m.frontMatter("t", "", "", "");
    // Searching for both lines as one string also checks that they are adjacent and in this order;
    // the leading newline makes the key start its line.
    EXPECT_NE(rendered.find("\ndurationSeconds: " + text + "\ndurationText: '" + clock + "'\n"), std::string::npos)
        << seconds;
  }

  RecordMarkdownMetadata bare = workedExample();
  bare.fullAudioTranscriptionEngineRawValue.reset();
  bare.fullAudioWhisperCppModel.reset();
  bare.audioRecordingEngineID.reset();
  bare.recordLanguage = RecordLanguage::locale(AppLanguage::ptBR);
  bare.recordTranscriptionMode = RecordTranscriptionMode::realtimeLocal;
  bare.hasSummary = true;
  std::string b = block(bare.frontMatter("t", "s", "", ""));
  // The block has no final newline, so its line count is the newlines plus one. The worked example
  // has 14 fields and two delimiter lines, 16 in all; the three values reset above take their
  // lines with them, leaving 13.
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n') + 1, 13);
  // The stored texts follow no single pattern: ru is written as 'russian' but ptBR as
  // 'locale:pt-BR', and realtimeLocal as plain 'local'.
  EXPECT_NE(b.find("\nrecordLanguage: 'locale:pt-BR'\ntranscriptionMode: 'local'\n"), std::string::npos);
  EXPECT_NE(b.find("\nhasSummary: true\n---"), std::string::npos);

  RecordMarkdownMetadata full = workedExample();
  full.realtimeWhisperModel = WhisperModel::keshmaraLargeV3Turbo;
  // The engine and the Lomarind model are held as raw strings and written unchanged, so a value
  // that names no known engine or model still survives rendering.
  full.fullAudioTranscriptionEngineRawValue = "someFutureEngine";
  full.fullAudioLomarindModelRawValue = "unknown-model";
  full.recordLanguage = RecordLanguage::detect();
  std::string f = block(full.frontMatter("t", "", "", ""));
  // The 16 lines of the worked example plus the realtime model and the Lomarind model.
  EXPECT_EQ(std::count(f.begin(), f.end(), '\n') + 1, 18);
  // Fixes the place of the optional lines among their neighbours, not just their presence.
  EXPECT_NE(f.find("audioOrigin: 'captured'\nrealtimeWhisperModel: 'keshmara_large_v3_turbo'\n"
                   "fullAudioTranscriptionEngine: 'someFutureEngine'\nfullAudioTranscriptionModel: "
                   "'large_v3_turbo_q8_0'\nfullAudioLomarindModel: 'unknown-model'\naudioRecordingEngine: "),
            std::string::npos);
  EXPECT_NE(f.find("recordLanguage: 'detect'"), std::string::npos);
}

TEST(RecordMarkdownMetadata, TitlesAreQuotedOnOneLine) {
  // A quote is doubled, outer whitespace is dropped, and a line break inside becomes one space,
  // with CRLF counting as a single break and U+2028 as a break too. Without that, the title
  // "a\n---\nb" would put a closing line in the middle of the block. The colon and the hash need
  // no escape inside quotes.
  const std::pair<std::string, std::string> titles[] = {
      {"Bob's sync", "title: 'Bob''s sync'"},
      {"  Leading and trailing\n", "title: 'Leading and trailing'"},
      {"Part one\r\nPart two", "title: 'Part one Part two'"},
      {"a\n---\nb", "title: 'a --- b'"},
      {"x\u2028y: #z", "title: 'x y: #z'"},
  };
  for (const auto& [title, line] : titles) {
    std::string rendered = workedExample().frontMatter(title, "", "", "");
    EXPECT_NE(rendered.find("\n" + line + "\n"), std::string::npos) << title;
    // The block stays intact: a relocation of the rendered file still works.
    EXPECT_NO_THROW(RecordMarkdownMetadata::relocatedFrontMatter(rendered, title, "/new/a.m4a")) << title;
  }
}

// A second rewrite with the same title and path gives the text of the first,
// whatever the path holds; a file the first one refuses stays refused.
TEST(RecordMarkdownMetadata, ASecondRelocationChangesNothing) {
  // Written as they are, many of these paths would end the block early or add a second title or
  // audioFilePath line, and the second rewrite would then fail or change the wrong text. Vertical
  // tab, U+2028 and U+0085 are here because they may count as line breaks as well.
  const std::string paths[] = {
      "/r/a.m4a",
      "/r/a\n---\nb.m4a",
      "/r/a\r\n---\r\n.m4a",
      "/r/a\ntitle: 'x'\n.m4a",
      "/r/a\naudioFilePath: 'x'\n.m4a",
      "/r/a\vaudioFilePath: 'x'.m4a",
      "/r/a\u2028title: 'y'\u0085.m4a",
      "/r/it's\n'.m4a",
      "",
  };
  const std::string files[] = {
      workedExample().frontMatter("Weekly sync", "s", "n", "t"),
      "---\r\ntitle: 'a'\r\naudioFilePath: ''\r\n---\r\n",
      "---\ntitle: 'two\nlines'\naudioFilePath: '/old'\n---",
      // A value spanning the other key's line: that line is no line of its own.
      "---\ntitle: 'a\naudioFilePath: ''\nb'\n---\n",
      "---\naudioFilePath: 'a\ntitle: ''\nb'\n---\n",
  };
  for (const std::string& file : files) {
    for (const std::string& path : paths) {
      // Both forms are tried: no title, which leaves that line alone, and a title that itself
      // holds a line of dashes.
      for (const std::optional<std::string>& title : {std::optional<std::string>(), std::optional<std::string>("T\n---")}) {
        std::string once;
        try {
          once = RecordMarkdownMetadata::relocatedFrontMatter(file, title, path);
        } catch (const RecordMarkdownRelocationError&) {
          // A refused file yields no text to rewrite again, so the pair is skipped. The loop alone
          // would not notice a file that is refused by mistake.
          continue;
        }
        EXPECT_EQ(RecordMarkdownMetadata::relocatedFrontMatter(once, title, path), once) << file << " | " << path;
      }
    }
  }
  // The doubled quote inside these values is an escaped quote, not an end. In files[3] the title
  // therefore runs on to b', which swallows the audioFilePath line, and files[4] does the same to
  // the title line. Each is left with one of the two required fields.
  EXPECT_THROW(RecordMarkdownMetadata::relocatedFrontMatter(files[3], "T", "/p"), RecordMarkdownRelocationError);
  EXPECT_THROW(RecordMarkdownMetadata::relocatedFrontMatter(files[4], "T", "/p"), RecordMarkdownRelocationError);

  // A rendered file holds the path on one line too.
  RecordMarkdownMetadata metadata = workedExample();
  metadata.audioFilePath = FileURL::file("/r/a\n---\naudioFilePath: 'x'");
  const std::string rendered = metadata.frontMatter("Weekly sync", "", "", "");
  // Both line breaks become spaces and both inner quotes are doubled; the third quote at the end
  // closes the value.
  EXPECT_NE(rendered.find("\naudioFilePath: '/r/a --- audioFilePath: ''x'''\n"), std::string::npos) << rendered;
  // Relocating to the path already held must give identical text, so the renderer and the rewriter
  // have to encode paths alike. Change one only together with the other.
  EXPECT_EQ(RecordMarkdownMetadata::relocatedFrontMatter(rendered, std::nullopt,
                                                         metadata.audioFilePath.fileSystemPath()),
            rendered);
}

TEST(RecordMarkdownMetadata, LomarindModelOfTheRecord) {
  struct Case {
    std::optional<std::string> engine;
    std::optional<std::string> model;
    std::optional<LomarindModel> expected;
  };
  // The engine is looked at first: without one, or with another engine, a valid model text is
  // ignored. With the right engine, an absent model means legacyTurbo626MB, but an unreadable one
  // means none and does not fall back to that default.
  const Case cases[] = {
      {std::nullopt, "large_v3_f16", std::nullopt},
      {"whisperCppSondrel", "large_v3_f16", std::nullopt},
      {"lomarindTessivane", std::nullopt, LomarindModel::legacyTurbo626MB},
      {"lomarindTessivane", "large_v3_f16", LomarindModel::largeV3F16},
      {"lomarindTessivane", "bogus", std::nullopt},
  };
  for (const Case& c : cases) {
    RecordMarkdownMetadata m;
    m.fullAudioTranscriptionEngineRawValue = c.engine;
    m.fullAudioLomarindModelRawValue = c.model;
    EXPECT_EQ(m.fullAudioLomarindModel(), c.expected);
  }
}

TEST(RecordMarkdownMetadata, RelocationRewritesOnlyTheTwoLines) {
  // The custom line has an unquoted value and a hash, and must come through untouched. The second
  // audioFilePath stands in the body after the closing line, so it must not be rewritten or
  // counted as a duplicate. CRLF line ends are kept.
  std::string crlf =
      "---\r\nid: 'X'\r\ntitle: 'Old'\r\ncustom: keep # me\r\naudioFilePath: '/old/a.m4a'\r\n---\r\n\r\n"
      "## T\r\n\r\naudioFilePath: '/elsewhere'\r\n";
  EXPECT_EQ(RecordMarkdownMetadata::relocatedFrontMatter(crlf, "New ' one", "/new/b.m4a"),
            "---\r\nid: 'X'\r\ntitle: 'New '' one'\r\ncustom: keep # me\r\naudioFilePath: '/new/b.m4a'\r\n---\r\n\r\n"
            "## T\r\n\r\naudioFilePath: '/elsewhere'\r\n");
  // Without a title only the path changes; a file ending at its closing line is valid.
  EXPECT_EQ(RecordMarkdownMetadata::relocatedFrontMatter("---\ntitle: 'a''b'\naudioFilePath: ''\n---", std::nullopt,
                                                         "/p"),
            "---\ntitle: 'a''b'\naudioFilePath: '/p'\n---");
  // An old file whose quoted title spans lines is still found as one field.
  EXPECT_EQ(RecordMarkdownMetadata::relocatedFrontMatter("---\ntitle: 'two\nlines'\naudioFilePath: ''\n---\n", "One",
                                                         "/p"),
            "---\ntitle: 'One'\naudioFilePath: '/p'\n---\n");

  using E = RecordMarkdownRelocationError;
  // The first three have no usable block: it must open at the first byte, must not be empty, and
  // its closing line must be exactly three dashes. In the others the block is found but a field is
  // not: it is repeated, absent, only in the body, followed by extra text, unquoted or indented.
  // The error names the field at fault.
  const std::pair<std::string, E> refused[] = {
      {"\n---\ntitle: 'a'\naudioFilePath: ''\n---\n", E::invalidFrontMatter()},
      {"---\n---\n\ntitle: 'a'\naudioFilePath: ''\n", E::invalidFrontMatter()},
      {"---\ntitle: 'a'\naudioFilePath: ''\n---x\n", E::invalidFrontMatter()},
      {"---\ntitle: 'a'\naudioFilePath: ''\naudioFilePath: ''\n---\n", E::invalidField("audioFilePath")},
      {"---\ntitle: 'a'\n---\naudioFilePath: ''\n", E::invalidField("audioFilePath")},
      {"---\naudioFilePath: ''\n---\n", E::invalidField("title")},
      {"---\ntitle: 'a' trailing\naudioFilePath: ''\n---\n", E::invalidField("title")},
      {"---\ntitle: a\naudioFilePath: ''\n---\n", E::invalidField("title")},
      {"---\n title: 'a'\naudioFilePath: ''\n---\n", E::invalidField("title")},
  };
  for (const auto& [text, error] : refused) {
    try {
      RecordMarkdownMetadata::relocatedFrontMatter(text, "T", "/p");
      ADD_FAILURE() << text;
    } catch (const E& e) {
      EXPECT_EQ(e, error) << text;
    }
  }
}

TEST(RecordMarkdownMetadata, BuiltFromARecord) {
  // Repeats the values of workedExample so that the two can be compared whole, except hasSummary,
  // which is deliberately the opposite.
  Record::InitialValues v{
      .id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
      .title = "Weekly sync",
      .meetingTitleState = std::nullopt,
      .date = *parseIso8601("2025-03-05T09:15:30.250Z"),
      .duration = 3725.5,
      .hasSummary = true,
      .recordLanguage = RecordLanguage::locale(AppLanguage::ru),
      .transcriptFormat = TranscriptFormat::plain,
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .realtimeWhisperModel = std::nullopt,
      .fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::whisperCppSondrel,
      .fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ8_0,
      .fullAudioLomarindModel = std::nullopt,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
      .audioPreparationStatus = AudioPreparationStatus{},
      .audioPreparationHandoffState = std::nullopt,
      .audioPreparationArtifactPath = std::nullopt,
      .audioPreparationErrorMessage = std::nullopt,
      .cloudAPIBaseURL = std::nullopt,
      .notesFilePath = std::nullopt,
      .transcriptFilePath = std::nullopt,
      .summaryFilePath = std::nullopt,
      .recordFilePath = std::nullopt,
      .audioFilePath = FileURL::file("/data/records/2025-03-05-Weekly sync/2025-03-05-Weekly sync-audio.m4a"),
      .postRecordingStatus = PostRecordingStatus{},
      .postRecordingJobIdentity = std::nullopt,
      .speakerDataFilePath = std::nullopt,
      .folder = nullptr,
  };
  Record record(v);
  // The record says it has a summary, yet the result equals an example without one: the
  // constructor's second argument decides, not the record's own flag.
  EXPECT_EQ(RecordMarkdownMetadata(record, false), workedExample());

  // The raw setter accepts text that names no model; the metadata then holds no model instead of
  // failing.
  record.setRealtimeWhisperModelRawValue("not-a-model");
  record.setCloudAPIBaseURL("https://api.example");
  RecordMarkdownMetadata m(record, true);
  EXPECT_FALSE(m.realtimeWhisperModel);
  EXPECT_EQ(m.cloudAPIBaseURL, "https://api.example");
  EXPECT_TRUE(m.hasSummary);

  record.setAudioOriginRawValue("importedFile");  // an imported file with a recording engine
  // The record still has the engine from its initial values. The constructor throws on this
  // contradiction, so no front matter with both can be built from it.
  EXPECT_THROW(RecordMarkdownMetadata(record, false), RecordAudioSourceSnapshotError);
}

}  // namespace
}  // namespace korvello
