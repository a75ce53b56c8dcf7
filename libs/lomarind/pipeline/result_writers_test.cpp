// The result writers against texts written by hand: SubRip, WebVTT and
// JSON of one segment with three words and one without, an empty result,
// the time format, refused names and a write cut short.
#include "libs/lomarind/pipeline/result_writers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/file_io.h"
#include "core/scratch_files.h"

namespace lomarind {
namespace {

// One segment with words and one without, so both cue paths run. Every time and score is a sum of
// binary fractions and exact in a float, so the expected texts need no allowance for rounding.
std::shared_ptr<TranscriptionResult> writerSampleResult() {
  TranscriptionSegment words;
  words.id = 0;
  words.seek = 0;
  words.start = 0;
  words.end = 2.5f;
  words.text = " Hello big world";
  words.tokens = {260, 98, 265};
  words.temperature = 0.25f;
  words.avgLogprob = -0.5f;
  words.compressionRatio = 1.5f;
  words.noSpeechProb = 0.125f;
  // The leading spaces are part of the words and must reappear in the cues; each word starts where
  // the one before ends.
  words.words = std::vector<WordTiming>{{" Hello", {260}, 0, 0.5f, 0.75f},
                                        {" big", {98}, 0.5f, 1.25f, 0.5f},
                                        {" world", {265}, 1.25f, 2.5f, 1}};
  TranscriptionSegment plain;
  plain.id = 1;
  plain.seek = 480000;
  // Past one hour, so that the WebVTT text has to switch to the form with hours for this cue
  // alone.
  plain.start = 3725.25f;
  plain.end = 3727;
  plain.text = " Later on.";
  return std::make_shared<TranscriptionResult>("Hello big world Later on.", std::vector{words, plain}, "en",
                                               TranscriptionTimings{});
}

// Numbers run on from the third word into the wordless segment, and every time carries hours even
// at zero.
constexpr std::string_view kWriterSampleSrt =
    "1\n00:00:00,000 --> 00:00:00,500\n Hello\n\n"
    "2\n00:00:00,500 --> 00:00:01,250\n big\n\n"
    "3\n00:00:01,250 --> 00:00:02,500\n world\n\n"
    "4\n01:02:05,250 --> 01:02:07,000\n Later on.\n\n";

// The same cues without numbers. The word cues leave the hours out, the last one shows them:
// 3725.25 s is 01:02:05.250.
constexpr std::string_view kWriterSampleVtt =
    "WEBVTT\n\n"
    "00:00.000 --> 00:00.500\n Hello\n\n"
    "00:00.500 --> 00:01.250\n big\n\n"
    "00:01.250 --> 00:02.500\n world\n\n"
    "01:02:05.250 --> 01:02:07.000\n Later on.\n\n";

// The JSON of timings nobody has filled in. The two 1.7976931348623157e+308 values are the largest
// finite double. The block ends in a comma and a newline, so the "seekTime" line must follow it
// directly.
constexpr std::string_view kWriterFreshTimings = R"(  "timings": {
    "pipelineStart": 1.7976931348623157e+308,
    "firstTokenTime": 1.7976931348623157e+308,
    "inputAudioSeconds": 0.001,
    "modelLoading": 0.0,
    "prewarmLoadTime": 0.0,
    "encoderLoadTime": 0.0,
    "decoderLoadTime": 0.0,
    "encoderSpecializationTime": 0.0,
    "decoderSpecializationTime": 0.0,
    "tokenizerLoadTime": 0.0,
    "audioLoading": 0.0,
    "audioProcessing": 0.0,
    "logmels": 0.0,
    "encoding": 0.0,
    "decodingInit": 0.0,
    "decodingLoop": 0.0,
    "decodingPredictions": 0.0,
    "decodingFiltering": 0.0,
    "decodingSampling": 0.0,
    "decodingFallback": 0.0,
    "decodingWindowing": 0.0,
    "decodingKvCaching": 0.0,
    "decodingWordTimestamps": 0.0,
    "decodingNonPrediction": 0.0,
    "totalAudioProcessingRuns": 0.0,
    "totalLogmelRuns": 0.0,
    "totalEncodingRuns": 0.0,
    "totalDecodingLoops": 0.0,
    "totalKVUpdateRuns": 0.0,
    "totalTimestampAlignmentRuns": 0.0,
    "totalDecodingFallbacks": 0.0,
    "totalDecodingWindows": 0.0,
    "fullPipeline": 0.0
  },
)";

// Doubled braces come out as single ones. Numbers are passed as text so that the test fixes their
// spelling, such as "1.0" for a probability of 1. The last entry takes no comma, as JSON allows
// none there.
std::string writerWord(std::string_view word, int token, std::string_view start, std::string_view end,
                       std::string_view probability, bool last) {
  return fmt::format(R"(        {{
          "word": "{}",
          "tokens": [
            {}
          ],
          "start": {},
          "end": {},
          "probability": {}
        }}{}
)",
                     word, token, start, end, probability, last ? "" : ",");
}

// Joined from raw pieces whose indentation has to match dump(2) exactly. The second segment has no
// "words" key because its list was never set, and its unset scores appear as 0.0.
std::string writerSampleJson() {
  return std::string(R"({
  "text": "Hello big world Later on.",
  "segments": [
    {
      "id": 0,
      "seek": 0,
      "start": 0.0,
      "end": 2.5,
      "text": " Hello big world",
      "tokens": [
        260,
        98,
        265
      ],
      "tokenLogProbs": [],
      "temperature": 0.25,
      "avgLogprob": -0.5,
      "compressionRatio": 1.5,
      "noSpeechProb": 0.125,
      "words": [
)") + writerWord(" Hello", 260, "0.0", "0.5", "0.75", false) + writerWord(" big", 98, "0.5", "1.25", "0.5", false) +
         writerWord(" world", 265, "1.25", "2.5", "1.0", true) + R"(      ]
    },
    {
      "id": 1,
      "seek": 480000,
      "start": 3725.25,
      "end": 3727.0,
      "text": " Later on.",
      "tokens": [],
      "tokenLogProbs": [],
      "temperature": 0.0,
      "avgLogprob": 0.0,
      "compressionRatio": 0.0,
      "noSpeechProb": 0.0
    }
  ],
  "language": "en",
)" + std::string(kWriterFreshTimings) +
         R"(  "seekTime": null
})";
}

// GoogleTest builds a new fixture for each test, so every test starts with its own scratch folder
// and file names such as "meeting" cannot clash.
class ResultWritersTest : public ::testing::Test {
protected:
  std::string dir() const { return scratch_.path(); }
  std::string contents(const std::string& name) const { return korvello::readFileContents(dir() + "/" + name); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) names.push_back(entry.path().filename());
    // A directory iterator gives entries in no fixed order, so they are sorted before any
    // comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("lomarind-writers");
};

TEST_F(ResultWritersTest, EachWriterWritesTheHandWrittenTextAndAnswersTheFileURL) {
  const auto result = writerSampleResult();
  WriteSRT srt(dir());
  WriteVTT vtt(dir());
  WriteJSON json(dir());
  const auto srtURL = srt.write(*result, "meeting");
  ASSERT_TRUE(srtURL) << srtURL.error().message();
  // Compares with the plain folder path, so the scratch path must already be in normal form and
  // hold nothing that percent-encoding would change.
  EXPECT_EQ(*srtURL, "file://" + dir() + "/meeting.srt");
  EXPECT_EQ(contents("meeting.srt"), kWriterSampleSrt);
  // Options are passed here to show that they leave the text unchanged.
  ASSERT_TRUE(vtt.write(*result, "meeting", ResultWriterOptions{{"ignored", 1}}));
  EXPECT_EQ(contents("meeting.vtt"), kWriterSampleVtt);
  ASSERT_TRUE(json.write(*result, "meeting"));
  EXPECT_EQ(contents("meeting.json"), writerSampleJson());
}

TEST_F(ResultWritersTest, AnEmptyResultAndAnEmptyWordList) {
  const TranscriptionResult empty("", {}, "en", TranscriptionTimings{});
  ASSERT_TRUE(WriteSRT(dir()).write(empty, "empty"));
  ASSERT_TRUE(WriteVTT(dir()).write(empty, "empty"));
  ASSERT_TRUE(WriteJSON(dir()).write(empty, "empty"));
  EXPECT_EQ(contents("empty.srt"), "");
  EXPECT_EQ(contents("empty.vtt"), "WEBVTT\n\n");
  EXPECT_EQ(contents("empty.json"), "{\n  \"text\": \"\",\n  \"segments\": [],\n  \"language\": \"en\",\n" +
                                        std::string(kWriterFreshTimings) + "  \"seekTime\": null\n}");

  TranscriptionSegment segment;
  segment.start = 1;
  segment.end = 2;
  segment.text = " no words";
  // Set but empty, unlike the unset list of the sample. If only the presence of the list were
  // tested, this segment would lose its cue.
  segment.words = std::vector<WordTiming>{};
  const TranscriptionResult wordless("no words", {segment}, "en", TranscriptionTimings{});
  ASSERT_TRUE(WriteSRT(dir()).write(wordless, "wordless"));
  EXPECT_EQ(contents("wordless.srt"), "1\n00:00:01,000 --> 00:00:02,000\n no words\n\n");
}

TEST(ResultWritingTest, TimesAreTruncatedPartByPart) {
  // The folder is never touched, as only the formatting methods are called.
  const WriteSRT writer("/unused");
  // The float nearest to 3.3 lies just below it, so its fraction times 1000 is cut to 299, while
  // 3.5 is exact. The 3600 row shows hours although none are asked for.
  const struct {
    float seconds;
    bool hours;
    const char* marker;
    const char* text;
  } rows[] = {
      {3.3f, true, ",", "00:00:03,299"},   {3.5f, true, ",", "00:00:03,500"},  {3725.25f, false, ".", "01:02:05.250"},
      {59.999f, false, ".", "00:59.999"},  {61.5f, false, ".", "01:01.500"},   {3600, false, ".", "01:00:00.000"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(writer.formatTime(row.seconds, row.hours, row.marker), row.text) << row.seconds;
  }
  EXPECT_EQ(writer.formatSegment(7, 1.5f, 2, " a"), "7\n00:00:01,500 --> 00:00:02,000\n a\n\n");
  EXPECT_EQ(writer.formatTiming(1.5f, 3600, " a"), "00:01.500 --> 01:00:00.000\n a\n\n");
}

TEST_F(ResultWritersTest, NamesThatLeaveTheFolderAndMissingFoldersGiveFailures) {
  const auto result = writerSampleResult();
  // The name with a NUL needs its length given, because building it from the literal alone would
  // stop after "a".
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("../up"), std::string("a\0b", 3)}) {
    WriteSRT srt(dir());
    WriteVTT vtt(dir());
    WriteJSON json(dir());
    // Going through the base class puts all three writers through the same loop, 18 refused writes
    // in total.
    for (ResultWriting* writer : {static_cast<ResultWriting*>(&srt), static_cast<ResultWriting*>(&vtt),
                                  static_cast<ResultWriting*>(&json)}) {
      const auto written = writer->write(*result, name);
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error().errorCode(), ResultWritingError::Code::invalidFileName) << name;
    }
  }
  // Looks at the whole folder, so a hidden file or a leftover temporary would show up as well.
  EXPECT_TRUE(entries().empty());

  // The name is fine and the folder is not created, so the failure has to come from the write and
  // not from the name check.
  const auto missing = WriteVTT(dir() + "/missing").write(*result, "meeting");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errorCode(), ResultWritingError::Code::writeFailed);

  // Other characters are the file's own; the URL encodes them.
  std::filesystem::create_directory(dir() + "/out dir");
  // The accented letter is two bytes in UTF-8 and becomes %C3%A9. An unencoded "#" would begin a
  // URL fragment and cut the name short.
  const auto encoded = WriteSRT(dir() + "/out dir").write(*result, "caf\u00e9 #1");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, "file://" + dir() + "/out%20dir/caf%C3%A9%20%231.srt");
}

TEST_F(ResultWritersTest, AWriteCutShortLeavesTheOldFileByteForByte) {
  // Only the bytes matter, so the same text serves for both files although it is no SubRip.
  const std::string old = "{\"text\": \"the old result\"}";
  korvello::writeFileContents(dir() + "/meeting.json", old);
  korvello::writeFileContents(dir() + "/meeting.srt", old);
  // A file-size limit below the new content makes the write fail midway
  // (EFBIG instead of the signal), after some bytes went out.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, which lets the process raise
  // the soft one again afterwards.
  struct rlimit small = saved;
  // Both new texts are longer than this: the first two SubRip cues alone take 40 + 38 = 78 bytes.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both writes finish and the limit and signal handler are put back before anything is asserted,
  // because a failing ASSERT returns at once and would leave the limit on for later tests.
  const auto json = WriteJSON(dir()).write(*writerSampleResult(), "meeting");
  const auto srt = WriteSRT(dir()).write(*writerSampleResult(), "meeting");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().errorCode(), ResultWritingError::Code::writeFailed);
  ASSERT_FALSE(srt);
  EXPECT_EQ(contents("meeting.json"), old);
  EXPECT_EQ(contents("meeting.srt"), old);
  EXPECT_EQ(entries(), (std::vector<std::string>{"meeting.json", "meeting.srt"}));  // no temporary left
}

}  // namespace
}  // namespace lomarind
