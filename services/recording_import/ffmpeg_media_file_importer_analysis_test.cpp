// The importer's pure steps: reading ffprobe reports, building the ffmpeg
// call and checking the written file's report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/testing/memory_durable_file_system.h"
#include "platform/bundle/bundle.h"
#include "services/recording_import/ffmpeg_media_file_importer.h"

namespace korvello {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of the error type. Moved into the unnamed namespace below, it would no longer be found, and a
// failed comparison would lose the message text.
void PrintTo(const MediaFileImporterError& error, std::ostream* out) { *out << error.message(); }

namespace {

using Importer = FFmpegMediaFileImporter;
using Case = MediaFileImporterError::Case;

// Turns a throw into a value, so that a table row can hold the expected error, or nullopt where
// success is expected, and one EXPECT_EQ covers both. An exception of another type is not caught
// here and fails the running test.
std::optional<MediaFileImporterError> importerError(const std::function<void()>& work) {
  try {
    work();
  } catch (const MediaFileImporterError& error) {
    return error;
  }
  return std::nullopt;
}

// Uses EXPECT because ASSERT needs a function that returns void. The empty document given back
// after a failed decode lets the caller go on without reading an empty optional; the failure is
// already recorded with its JSON.
FFprobeDocument document(const std::string& json) {
  std::optional<FFprobeDocument> decoded = FFprobeDocument::decode(json);
  EXPECT_TRUE(decoded.has_value()) << json;
  return decoded.value_or(FFprobeDocument{});
}

// The identity is handed in and not read from a file. Its five numbers differ, so a field that got
// lost or swapped on the way into the inspection would show in the later comparison.
MediaFileInspection inspect(const std::string& json) {
  return Importer::makeInspection(document(json), FileURL::file("/media/in.mp4"), MediaSourceFileIdentity{1, 2, 3, 4, 5});
}

std::optional<MediaFileImporterError> inspectionError(const std::string& json) {
  return importerError([&] { inspect(json); });
}

// A stream that passes inspection by itself: four seconds from 0. Times are JSON strings while
// index and channels are JSON integers; the decoder refuses a report that swaps these types.
const std::string kAudioStream = R"({"index":0,"codec_type":"audio","channels":2,"start_time":"0","duration":"4"})";

// Both arguments are raw JSON and are pasted in unescaped: `format` with its braces, `streams`
// with its square brackets. A row that leaves out `streams` therefore tests the format section
// against one good audio stream.
std::string withFormat(const std::string& format, const std::string& streams = "[" + kAudioStream + "]") {
  return R"({"streams":)" + streams + R"(,"format":)" + format + "}";
}

TEST(FFprobeDocumentTest, DecodesOnlyReportsOfTheExpectedTypes) {
  // Parts that are absent or null are accepted, and so are unknown keys. A known key of the wrong
  // type refuses the whole report, even deep inside a stream's tags, and so does a stream without
  // an index, since the index is what identifies a track.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({})", true},
      {R"({"streams":null,"format":null,"error":null})", true},
      {R"({"streams":[{"index":3,"extra":[1,2]}],"programs":[],"other":1})", true},
      {R"({"format":{"format_name":"wav","tags":{"title":"x"}}})", true},
      {R"({"error":{"code":-2,"string":"No such file"}})", true},
      {R"([])", false},
      {R"(not json)", false},
      {R"({"streams":{}})", false},
      {R"({"streams":[{"codec_type":"audio"}]})", false},  // no index
      {R"({"streams":[{"index":"1"}]})", false},
      {R"({"streams":[{"index":1.5}]})", false},
      {R"({"streams":[{"index":1,"channels":"2"}]})", false},
      {R"({"streams":[{"index":1,"duration":4.0}]})", false},
      {R"({"streams":[{"index":1,"tags":{"title":1}}]})", false},
      {R"({"format":[]})", false},
      {R"({"format":{"format_name":3}})", false},
      {R"({"error":{"code":"x"}})", false},
  };
  for (const auto& [json, decodable] : cases) {
    EXPECT_EQ(FFprobeDocument::decode(json).has_value(), decodable) << json;
  }
  // The line breaks lie between JSON tokens, where they are plain white space. The report carries
  // an error next to usable streams: decoding keeps both, and it is makeInspection that refuses
  // such a report.
  FFprobeDocument decoded = document(R"({"streams":[{"index":4,"codec_type":"audio","channels":2,"sample_rate":"48000",
      "sample_fmt":"fltp","bits_per_raw_sample":"24","codec_name":"aac","tags":{"language":"deu"}}],
      "format":{"format_name":"mov","start_time":"0.1","duration":"3","tags":{"creation_time":"x"}},
      "error":{"code":-5,"string":"bad"}})");
  // Has to be an ASSERT, because the lines below index the first stream, which is undefined for an
  // empty vector.
  ASSERT_EQ(decoded.streams.size(), 1u);
  EXPECT_EQ(decoded.streams[0].index, 4);
  EXPECT_EQ(decoded.streams[0].channels, 2);
  EXPECT_EQ(decoded.streams[0].sampleFormat, "fltp");
  EXPECT_EQ(decoded.streams[0].bitsPerRawSample, "24");
  EXPECT_EQ(decoded.streams[0].tags->at("language"), "deu");
  EXPECT_EQ(decoded.format->startTime, "0.1");
  EXPECT_EQ(decoded.error->code, -5);
  EXPECT_EQ(decoded.error->string, "bad");
}

TEST(MediaInspectionAnalysisTest, NumbersDurationsAndDatesFollowTheirGrammar) {
  // The number must take up the whole text, so "1,5" is refused and not read as 1. A leading
  // space, which strtod would skip, is refused as well. Exponents and hexadecimal literals count
  // as numbers: "0x10" is 16.
  const std::vector<std::pair<std::string, std::optional<double>>> numbers = {
      {"0.000000", 0.0}, {"-0.021", -0.021}, {"1e3", 1000.0}, {"12", 12.0},     {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt}, {"N/A", std::nullopt}, {"0x10", 16.0},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(Importer::parseNumber(text), value) << text;
  // Infinity is a parsed value and not a refusal, so whoever uses the result has to test for a
  // finite number. The report table below has infinite start times that must not upset the
  // inspection.
  EXPECT_TRUE(std::isinf(*Importer::parseNumber(std::string("inf"))));
  EXPECT_FALSE(Importer::parseNumber(std::nullopt));

  // Exactly three fields are needed. Minutes may exceed 59: 0:90:00 is 90 * 60 = 5400 seconds.
  // White space around the whole text is dropped, but a space inside a field is refused, as in "0:
  // 1:0". A total of zero gives no duration, since only positive ones count.
  const std::vector<std::pair<std::string, std::optional<double>>> durations = {
      {"00:01:30.500000000", 90.5}, {" 0:90:00 ", 5400.0}, {"1:00:00", 3600.0}, {"0:00:00", std::nullopt},
      {"1:30", std::nullopt},       {"1:2:3:4", std::nullopt}, {"a:0:1", std::nullopt}, {"0: 1:0", std::nullopt},
      {"", std::nullopt},           {"::", std::nullopt},
  };
  for (const auto& [text, value] : durations) EXPECT_EQ(Importer::parseTagDuration(text), value) << text;

  const Date tenOClock = *parseIso8601("2024-03-01T10:00:00Z");
  // Ten o'clock at +01:00 is nine o'clock UTC, hence the hour taken off. A time without a zone
  // gives no date, because it could mean several instants. The last letter alone does not decide:
  // "yesterdayZ" ends in Z and is still refused.
  const std::vector<std::pair<std::string, std::optional<Date>>> dates = {
      {"2024-03-01T10:00:00.000000Z", tenOClock},
      {" 2024-03-01T10:00:00Z\n", tenOClock},
      {"2024-03-01T10:00:00+01:00", tenOClock - std::chrono::hours(1)},
      {"2024-03-01 10:00:00", std::nullopt},
      {"2024-03-01T10:00:00", std::nullopt},
      {"2024-03-01T10:00:00z", std::nullopt},
      {"yesterdayZ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, date] : dates) EXPECT_EQ(Importer::parseCreationDate(text), date) << text;

  // Containers write tag keys in differing letter case, so the keys here differ from the lookups
  // only in case. A report without tags and a key that is not among them both give nullopt.
  const FFprobeDocument::Tags tags = {{"Title", "Room"}, {"LANGUAGE", "en"}};
  EXPECT_EQ(Importer::tagValue("title", tags), "Room");
  EXPECT_EQ(Importer::tagValue("language", tags), "en");
  EXPECT_FALSE(Importer::tagValue("creation_time", tags));
  EXPECT_FALSE(Importer::tagValue("title", std::nullopt));
}

TEST(MediaInspectionAnalysisTest, ReportsAreRefusedWithTheirErrorCase) {
  // This stream has a start but no duration, so its end is unknown. With it in the report, a
  // timeline length cannot be worked out from the streams once the format's own duration is
  // unusable.
  const std::string video = R"({"index":0,"codec_type":"video","start_time":"0"})";
  // nullopt marks a report that is accepted. The format name is a comma-separated list, and one
  // refused name in it is enough, as "png_pipe,,image2" shows with an empty entry in the middle.
  // Letter case counts here, unlike for tag keys: "HLS" is not "hls". A stream index below zero is
  // refused, and the error carries that index.
  const std::vector<std::pair<std::string, std::optional<MediaFileImporterError>>> cases = {
      {R"({"error":{"code":-2},"format":{"format_name":"wav","duration":"1"},"streams":[)" + kAudioStream + "]}",
       MediaFileImporterError::plain(Case::invalidInspectionResponse)},
      {R"({"streams":[)" + kAudioStream + "]}", MediaFileImporterError::plain(Case::invalidInspectionResponse)},
      {withFormat(R"({"format_name":" \n"})"), MediaFileImporterError::plain(Case::invalidInspectionResponse)},
      {withFormat(R"({"duration":"4"})"), MediaFileImporterError::plain(Case::invalidInspectionResponse)},
      {withFormat(R"({"format_name":"hls","duration":"4"})"),
       MediaFileImporterError::plain(Case::unsupportedExternalMediaReference)},
      {withFormat(R"({"format_name":"concat","duration":"4"})"),
       MediaFileImporterError::plain(Case::unsupportedExternalMediaReference)},
      {withFormat(R"({"format_name":"png_pipe,,image2","duration":"4"})"),
       MediaFileImporterError::plain(Case::unsupportedExternalMediaReference)},
      {withFormat(R"({"format_name":"HLS","duration":"4"})"), std::nullopt},
      {withFormat(R"({"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"4"})"), std::nullopt},
      {withFormat(R"({"format_name":"wav","start_time":"inf","duration":"4"})", R"([{"index":0,"codec_type":"audio",
        "start_time":"-inf","duration":"4"}])"), std::nullopt},
      // No streams: with a format duration, no audio; without one, no duration.
      {R"({"format":{"format_name":"wav","duration":"4"}})", MediaFileImporterError::plain(Case::noAudioTracks)},
      {R"({"format":{"format_name":"wav"}})", MediaFileImporterError::plain(Case::invalidDuration)},
      // A format duration of 0 or -3 is ignored; the video stream then lacks one.
      {withFormat(R"({"format_name":"mov","duration":"0"})", "[" + video + "," + kAudioStream + "]"),
       MediaFileImporterError::plain(Case::invalidDuration)},
      {withFormat(R"({"format_name":"mov","duration":"-3"})", "[" + video + "," + kAudioStream + "]"),
       MediaFileImporterError::plain(Case::invalidDuration)},
      {withFormat(R"({"format_name":"mov"})", R"([{"index":0,"codec_type":"attachment"}])"),
       MediaFileImporterError::plain(Case::invalidDuration)},
      {withFormat(R"({"format_name":"mov","duration":"4"})", "[" + video + "]"),
       MediaFileImporterError::plain(Case::noAudioTracks)},
      {withFormat(R"({"format_name":"mov","duration":"4"})", R"([{"index":0,"codec_type":"Audio"}])"),
       MediaFileImporterError::plain(Case::noAudioTracks)},
      {withFormat(R"({"format_name":"mov","duration":"4"})", R"([{"index":-1,"codec_type":"audio"}])"),
       MediaFileImporterError::invalidAudioTrack(-1)},
      // Starts at the end of the timeline: no length left.
      {withFormat(R"({"format_name":"mov","start_time":"0","duration":"4"})",
                  R"([{"index":5,"codec_type":"audio","start_time":"4"}])"),
       MediaFileImporterError::invalidAudioTrack(5)},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(inspectionError(json), expected) << json;
  }
}

TEST(MediaInspectionAnalysisTest, TracksTimelineAndDatesComeFromTheReport) {
  // Five streams of mixed kinds share one timeline, and each audio stream takes another way to its
  // length: a plain duration, a DURATION tag, and a tag that cannot be used because it ends before
  // the stream starts.
  MediaFileInspection inspection = inspect(R"({
    "streams":[
      {"index":0,"codec_type":"video","start_time":"1.5","duration":"10"},
      {"index":1,"codec_type":"audio","codec_name":" aac ","start_time":"0.25","duration":"3","channels":2,
       "tags":{"Title":"  Room mix \n","language":"UND","creation_time":"2024-03-01T10:00:00.000000Z"}},
      {"index":2,"codec_type":"audio","codec_name":"","channels":0,"tags":{"language":" en ","DURATION":"00:01:30.500000000"}},
      {"index":3,"codec_type":"audio","start_time":"100","tags":{"language":"Deu","DURATION":"00:01:30.500000000"}},
      {"index":4,"codec_type":"subtitle","start_time":"0.5","duration":"1"}],
    "format":{"format_name":"matroska,webm","duration":"200",
      "tags":{"com.apple.quicktime.creationdate":"2023-01-02T03:04:05+0100","creation_time":"2024-03-01 10:00:00"}}})");
  // No format start: the earliest stream start, whatever the stream's kind.
  EXPECT_EQ(inspection.timelineOrigin, 0.25);
  // Stream 3 has no usable end of its own, so the streams cannot prove the format's 200 seconds
  // too long and the value stands.
  EXPECT_EQ(inspection.duration, 200);
  EXPECT_EQ(inspection.sourceURL, FileURL::file("/media/in.mp4"));
  EXPECT_EQ(inspection.sourceIdentity, (MediaSourceFileIdentity{1, 2, 3, 4, 5}));
  // The video and subtitle streams help to place the origin but give no track. The ASSERT guards
  // the three index accesses below.
  ASSERT_EQ(inspection.audioTracks.size(), 3u);

  const MediaAudioTrack& room = inspection.audioTracks[0];
  EXPECT_EQ(room.id, MediaAudioTrackID{1});
  EXPECT_EQ(room.uiOrdinal, 1);
  EXPECT_EQ(room.title, "Room mix");
  // "und" is the standard language code for undetermined, so it counts as no language, in whatever
  // letter case. A real code such as "Deu" keeps the case of the report.
  EXPECT_FALSE(room.language);
  EXPECT_EQ(room.channelCount, 2);
  EXPECT_EQ(room.timeRange, (MediaTimeRange{0.25, 3}));
  EXPECT_EQ(room.metadataCreationDate, parseIso8601("2024-03-01T10:00:00Z"));
  EXPECT_EQ(room.codecName, "aac");

  // No duration: the DURATION tag minus the start (the stream has no start,
  // so it starts at the origin).
  const MediaAudioTrack& second = inspection.audioTracks[1];
  EXPECT_EQ(second.id, MediaAudioTrackID{2});
  EXPECT_EQ(second.uiOrdinal, 2);
  EXPECT_EQ(second.language, "en");
  // A channel count of 0 is stored as unknown, so code that reads the count sees either nothing or
  // a positive number.
  EXPECT_FALSE(second.channelCount);
  EXPECT_FALSE(second.title);
  EXPECT_FALSE(second.codecName) << "an empty codec name is none";
  EXPECT_EQ(second.timeRange, (MediaTimeRange{0.25, 90.5 - 0.25}));

  // A tag ending before the start: up to the end of the timeline.
  const MediaAudioTrack& third = inspection.audioTracks[2];
  EXPECT_EQ(third.language, "Deu");
  // The timeline ends at 0.25 + 200 = 200.25, which leaves 100.25 seconds for a track that starts
  // at 100.
  EXPECT_EQ(third.timeRange, (MediaTimeRange{100, 0.25 + 200 - 100}));

  EXPECT_EQ(inspection.quickTimeCreationDate, std::nullopt) << "+0100 is left to the date parser, which refuses it";
  EXPECT_EQ(inspection.containerCreationDate, std::nullopt) << "no zone";

  // A format start that parses is taken as it is, even when zero or negative. "N/A" does not
  // parse, so the streams are asked next; the single stream used here has no start either, which
  // leaves the origin at 0.
  const std::vector<std::pair<std::string, double>> origins = {
      {R"({"format_name":"wav","start_time":"0.000000","duration":"4"})", 0.0},
      {R"({"format_name":"wav","start_time":"-0.021","duration":"4"})", -0.021},
      {R"({"format_name":"wav","start_time":"N/A","duration":"4"})", 0.0},
  };
  for (const auto& [format, origin] : origins) {
    EXPECT_EQ(inspect(withFormat(format, R"([{"index":0,"codec_type":"audio","channels":1}])")).timelineOrigin, origin)
        << format;
  }
  // Duration from the streams: the latest end less the origin.
  MediaFileInspection derived = inspect(withFormat(R"({"format_name":"wav"})",
      R"([{"index":0,"codec_type":"audio","start_time":"1.5","duration":"2"},
          {"index":1,"codec_type":"data","start_time":"0.5","duration":"4"}])"));
  // The streams run from 1.5 to 3.5 and from 0.5 to 4.5. The data stream counts for both edges
  // although it is not audio, which gives the origin 0.5 and the length 4.5 - 0.5 = 4.
  EXPECT_EQ(derived.timelineOrigin, 0.5);
  EXPECT_EQ(derived.duration, 4.0);
}

// The format's duration holds unless it runs past every stream's known end.
TEST(MediaInspectionAnalysisTest, AFormatDurationPastEveryStreamsEndEndsWithTheLastStream) {
  // On the file's timeline these streams end at 9, at 10.5, at no known time, and at 9.5.
  const std::string audio = R"({"index":0,"codec_type":"audio","start_time":"0","duration":"9"})";
  const std::string video = R"({"index":1,"codec_type":"video","start_time":"0.5","duration":"10"})";
  const std::string open = R"({"index":2,"codec_type":"audio","start_time":"0"})";
  const std::string late = R"({"index":3,"codec_type":"audio","start_time":"0.5","duration":"9"})";
  // The expected value is a length and not an end: with the origin at 0.5, a last end of 10.5
  // leaves 10 seconds. The cut has no slack, so 9.25 becomes 9. It only shortens: a format that
  // says 8 keeps 8 although its stream runs to 9.
  const std::vector<std::tuple<std::string, std::string, double>> cases = {
      {R"({"format_name":"mov","duration":"36000"})", "[" + audio + "]", 9.0},
      {R"({"format_name":"mov","duration":"36000"})", "[" + audio + "," + video + "]", 10.5},
      {R"({"format_name":"mov","start_time":"0.5","duration":"36000"})", "[" + video + "," + late + "]", 10.0},
      {R"({"format_name":"mov","duration":"9.25"})", "[" + audio + "]", 9.0},
      {R"({"format_name":"mov","duration":"8"})", "[" + audio + "]", 8.0},
      // A stream whose end is unknown: the format's word stands.
      {R"({"format_name":"mov","duration":"36000"})", "[" + audio + "," + open + "]", 36000.0},
  };
  for (const auto& [format, streams, duration] : cases) {
    EXPECT_EQ(inspect(withFormat(format, streams)).duration, duration) << format << " " << streams;
  }
}

// ffprobe's CSV: the packets (stream, pts, dts, duration, sometimes a side
// data section after them), then the streams' sample rates and time bases.
TEST(MediaInspectionAnalysisTest, PacketEndsAreTheLastPacketsOfEachStreamOnItsTimeBase) {
  // An end is (timestamp + duration) times the time base: (143360 + 640) / 48000 = 3. The stream
  // rows come after the packets, so ticks can be turned into seconds only once the list has been
  // read. In the second list the later row ending at 2000 must not lower the 2020 already seen,
  // and the packet without a duration ends at its own timestamp, 1500 / 100 = 15.
  const std::vector<std::pair<std::string, std::map<std::int64_t, double>>> cases = {
      {"packet,0,-1024,-1024,1024,side_data,\n\npacket,0,0,0,1024\npacket,0,143360,143360,640\nstream,0,48000,1/48000\n",
       {{0, 3.0}}},
      // Out of order, a packet without pts (its dts counts), one without
      // duration, another stream on a coarser base; CR LF lines.
      {"packet,1,2000,2000,20\r\npacket,2,N/A,1500,N/A\r\npacket,1,1980,1980,20\r\n"
       "stream,1,8000,1/1000\r\nstream,2,N/A,1/100\r\n",
       {{1, 2.02}, {2, 15.0}}},
      // No timestamp at all, no time base, a base of zero, garbage.
      {"packet,0,N/A,N/A,1152\npacket,1,10,10,1\npacket,2,10,10,1\nstream,0,44100,1/44100\nstream,2,44100,0/1\nx\n\n", {}},
  };
  for (const auto& [list, ends] : cases) {
    const std::map<std::int64_t, double> found = Importer::audioPacketEnds(list);
    // Equal sizes together with every expected key being found mean the same set of streams, so a
    // stream that should have no end cannot slip in. The ASSERT comes first because `at` throws
    // for a missing key.
    ASSERT_EQ(found.size(), ends.size()) << list;
    // The ends are products of ticks and a fraction, so they may be off by rounding. The tolerance
    // is far below one sample at 48 kHz, about 2.1e-5 seconds.
    for (const auto& [stream, end] : ends) EXPECT_NEAR(found.at(stream), end, 1e-9) << list;
  }
}

TEST(MediaInspectionAnalysisTest, TracksAndTheTimelineEndNoLaterThanTheirPackets) {
  // A header that claims ten hours. Both tracks end at 36000.025: the second starts two seconds
  // later and is two seconds shorter.
  MediaFileInspection claimed;
  claimed.duration = 36000;
  claimed.timelineOrigin = 0.025;
  MediaAudioTrack track;
  track.id = {0};
  track.channelCount = 1;
  track.timeRange = {0.025, 36000};
  MediaAudioTrack late = track;
  late.id = {1};
  late.timeRange = {2.025, 35998};
  claimed.audioTracks = {track, late};

  // The packet ends are positions on the file's timeline, so each track's start is taken off:
  // 9.025 - 0.025 = 9 and 5.025 - 2.025 = 3. The timeline follows the later of the two ends, less
  // the origin, and so stays at 9 although one track stops sooner.
  const MediaFileInspection bounded = Importer::boundedByPacketEnds(claimed, {{0, 9.025}, {1, 5.025}});
  EXPECT_NEAR(bounded.duration, 9.0, 1e-9);
  EXPECT_NEAR(bounded.audioTracks[0].timeRange.duration, 9.0, 1e-9);
  EXPECT_EQ(bounded.audioTracks[1].timeRange.startTime, 2.025);
  EXPECT_NEAR(bounded.audioTracks[1].timeRange.duration, 3.0, 1e-9);
  // Packets that end within a sample of the claim, or past it, leave it.
  EXPECT_EQ(Importer::boundedByPacketEnds(claimed, {{0, 36000.025 - 1e-5}, {1, 36001}}), claimed);

  // One such track refuses the whole inspection, although track 0 is good, and the error names the
  // stream. That differs from a track that has packets but decodes to nothing, which
  // withReadableAudio leaves out.
  EXPECT_EQ(importerError([&] { Importer::boundedByPacketEnds(claimed, {{0, 9.025}}); }),
            MediaFileImporterError::invalidAudioTrack(1))
      << "a track without packets";
  EXPECT_EQ(importerError([&] { Importer::boundedByPacketEnds(claimed, {{0, 9.025}, {1, 2.025}}); }),
            MediaFileImporterError::invalidAudioTrack(1))
      << "a track whose packets end where it starts";
}

// The packets that gave no frame, on the file's timeline: a frame covers its
// samples from its timestamp, so a decoder's trimmed first or last frame
// still counts for its packet.
TEST(MediaInspectionAnalysisTest, PacketsWithoutADecodedFrameAreTheUnreadableRanges) {
  // With a base of 1/1000 and a rate of 1 kHz, one tick and one sample are both a millisecond, so
  // the numbers in packet and frame rows compare directly. The trimmed frame covers 100 to 105 ms,
  // which overlaps its packet of 100 to 120 ms and is enough to count it as decoded.
  const std::string list =
      // Stream 0 on 1/1000 at 1 kHz: packets of 20 ms; the ones at 40 and
      // 60 ms gave nothing, the one at 100 ms a trimmed frame of 5 samples.
      "packet,0,0,0,20\nframe,0,0,20\npacket,0,20,20,20\nframe,0,20,20\npacket,0,40,40,20\n"
      "packet,0,60,60,20\npacket,0,80,80,20\nframe,0,80,20\npacket,0,100,100,20\nframe,0,100,5\n"
      "packet,0,120,120,20\n"
      // Stream 1 without a sample rate: nothing can be told missing.
      "packet,1,0,0,10\npacket,1,10,10,10\nframe,1,0,10\n"
      // Stream 2 decoded nothing at all (its first packet, which a decoder
      // may need to start, is not told); stream 3 has frames but no packets.
      "packet,2,0,0,10\npacket,2,10,10,10\nframe,3,0,10\n"
      "stream,0,1000,1/1000\nstream,1,N/A,1/1000\nstream,2,1000,1/1000\nstream,3,1000,1/1000\n";
  const Importer::AudioStreamListing listing = Importer::audioStreamListing(list);
  // One frame row makes a stream count as decoded. Neither a sample rate nor a packet row is
  // needed for that, which is why streams 1 and 3 are in the set; the rate matters only for how
  // far a frame reaches.
  EXPECT_EQ(listing.decodedStreams, (std::unordered_set<std::int64_t>{0, 1, 3}));
  ASSERT_TRUE(listing.undecodedRanges.contains(0));
  const std::vector<MediaTimeRange>& ranges = listing.undecodedRanges.at(0);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_NEAR(ranges[0].startTime, 0.04, 1e-12);
  EXPECT_NEAR(ranges[0].duration, 0.04, 1e-12) << "the two packets in a row are one range";
  EXPECT_NEAR(ranges[1].startTime, 0.12, 1e-12) << "the last packet gave nothing";
  EXPECT_FALSE(listing.undecodedRanges.contains(1));
  // Of two packets without a frame, only the second is told, from 10 to 20 ms. The range is listed
  // although the stream is not among the decoded ones, so a caller has to look at both fields to
  // tell a damaged track from a dead one.
  EXPECT_EQ(listing.undecodedRanges.at(2), (std::vector<MediaTimeRange>{{0.01, 0.01}}));
  EXPECT_NEAR(listing.packetEnds.at(0), 0.14, 1e-12);
  // The shorter function has to agree on a list that also holds frame rows, which must not be
  // taken for packets.
  EXPECT_EQ(Importer::audioPacketEnds(list), listing.packetEnds);
}

TEST(MediaInspectionAnalysisTest, ReadableAudioKeepsWhatDecodesAndRefusesLessThanASecond) {
  // Both tracks claim the full minute from 0; only the listing tells them apart.
  MediaFileInspection inspection;
  inspection.duration = 60;
  MediaAudioTrack voice;
  voice.id = {1};
  voice.channelCount = 1;
  voice.timeRange = {0, 60};
  MediaAudioTrack broken = voice;
  broken.id = {2};
  inspection.audioTracks = {voice, broken};
  Importer::AudioStreamListing listing;
  listing.decodedStreams = {1};
  // A priming packet before the track's start, two damaged spans.
  listing.undecodedRanges[1] = {{-0.02, 0.02}, {10, 0.5}, {59.9, 0.5}};

  const MediaFileInspection readable = Importer::withReadableAudio(inspection, listing);
  ASSERT_EQ(readable.audioTracks.size(), 1u) << "the track of which nothing decoded is left out";
  EXPECT_EQ(readable.audioTracks[0].id, MediaAudioTrackID{1});
  // The range before the track's start falls away, and the one from 59.9 to 60.4 is cut at 60. The
  // expected length is written 60 - 59.9 because the comparison is exact and that difference is
  // not the double nearest to 0.1.
  EXPECT_EQ(readable.audioTracks[0].unreadableRanges,
            (std::vector<MediaTimeRange>{{10, 0.5}, {59.9, 60 - 59.9}}));
  EXPECT_NEAR(Importer::unreadableDuration(readable.audioTracks), 0.6, 1e-9);

  // Two chosen tracks: a span lost on both counts once.
  MediaAudioTrack other = readable.audioTracks[0];
  other.unreadableRanges = {{10.25, 0.5}, {30, 1}};
  // 10 to 10.5 and 10.25 to 10.75 join to 0.75 seconds; the 0.1 at the end and the second from 30
  // to 31 are each lost on one track only. A range on a single track is enough to count.
  EXPECT_NEAR(Importer::unreadableDuration({readable.audioTracks[0], other}), 0.75 + 0.1 + 1, 1e-9);

  struct Refusal {
    std::string name;
    double duration;
    std::vector<MediaTimeRange> unreadable;
    std::unordered_set<std::int64_t> decoded;
    Case expected;
  };
  // In the last row the loss runs from 0.5 to 59.7, so 0.5 + 0.3 = 0.8 seconds can be read. Track
  // 2 has to be missing from the decoded set there: it has no lost ranges, and its full minute
  // would make the file acceptable. With an empty set no track is left, which is reported as
  // undecodable and not as too short.
  for (const Refusal& row : std::vector<Refusal>{
           {"nothing decodes", 60, {}, {}, Case::undecodableAudio},
           {"a sample of audio", 1.0 / 48'000, {}, {1, 2}, Case::insufficientAudio},
           {"under a second", 0.999, {}, {1, 2}, Case::insufficientAudio},
           {"under a second reads", 60, {{0.5, 59.2}}, {1}, Case::insufficientAudio},
       }) {
    SCOPED_TRACE(row.name);
    MediaFileInspection short_ = inspection;
    short_.duration = row.duration;
    // The tracks have to shrink along with the timeline, because lost ranges are clipped to the
    // track and what can be read is measured there.
    for (MediaAudioTrack& track : short_.audioTracks) track.timeRange.duration = row.duration;
    Importer::AudioStreamListing lost;
    lost.decodedStreams = row.decoded;
    lost.undecodedRanges[1] = row.unreadable;
    EXPECT_EQ(importerError([&] { Importer::withReadableAudio(short_, lost); }),
              MediaFileImporterError::plain(row.expected));
  }
  // The listing's lost ranges all lie outside 0 to 1, so exactly one second can be read. The
  // minimum is therefore inclusive.
  MediaFileInspection second = inspection;
  second.duration = 1;
  for (MediaAudioTrack& track : second.audioTracks) track.timeRange.duration = 1;
  EXPECT_EQ(Importer::withReadableAudio(second, listing).duration, 1) << "a second is enough";
}

// Three tracks in spite of the name. The stream numbers 1, 2 and 4 have a gap, so that a track's
// stream number, its ordinal and its position in a selection can be told apart in the filter
// graph. The third track has no creation date, which the recording date test relies on, and the
// negative origin tests the sign handling in the timestamps.
MediaFileInspection twoTrackInspection() {
  MediaFileInspection inspection;
  inspection.sourceURL = FileURL::file("/media/in.mp4");
  inspection.duration = 62.5;
  inspection.timelineOrigin = -0.021;
  MediaAudioTrack stereo;
  stereo.id = {1};
  stereo.uiOrdinal = 1;
  stereo.channelCount = 2;
  stereo.metadataCreationDate = parseIso8601("2024-03-01T10:00:00Z");
  MediaAudioTrack mono;
  mono.id = {2};
  mono.uiOrdinal = 2;
  mono.channelCount = 1;
  mono.metadataCreationDate = parseIso8601("2024-03-01T10:00:00Z");
  MediaAudioTrack surround;
  surround.id = {4};
  surround.uiOrdinal = 3;
  surround.channelCount = 3;
  inspection.audioTracks = {stereo, mono, surround};
  return inspection;
}

TEST(MediaPreparationAnalysisTest, SelectionAndRecordingDate) {
  MediaFileInspection inspection = twoTrackInspection();
  // Chosen as 2, 1: still in the inspection's order.
  std::vector<MediaAudioTrack> chosen = Importer::selectedTracks({{2}, {1}}, inspection);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].id, MediaAudioTrackID{1});
  EXPECT_EQ(chosen[1].id, MediaAudioTrackID{2});
  EXPECT_EQ(importerError([&] { Importer::selectedTracks({}, inspection); }),
            MediaFileImporterError::plain(Case::emptyTrackSelection));
  // One unknown number refuses the whole selection, even beside a valid one; dropping it silently
  // would prepare something other than what was chosen.
  EXPECT_EQ(importerError([&] { Importer::selectedTracks({{7}, {1}}, inspection); }),
            MediaFileImporterError::plain(Case::staleTrackSelection));

  // Equal track dates give the date; a missing one gives none.
  EXPECT_EQ(Importer::recordingDate({{1}, {2}}, inspection), parseIso8601("2024-03-01T10:00:00Z"));
  EXPECT_EQ(Importer::recordingDate({{1}, {4}}, inspection), std::nullopt);
  // One second of difference is enough: the tracks have to agree exactly, otherwise none of their
  // dates is used.
  inspection.audioTracks[1].metadataCreationDate = parseIso8601("2024-03-01T10:00:01Z");
  EXPECT_EQ(Importer::recordingDate({{1}, {2}}, inspection), std::nullopt);
  inspection.containerCreationDate = parseIso8601("2020-01-01T00:00:00Z");
  EXPECT_EQ(Importer::recordingDate({{1}, {2}}, inspection), inspection.containerCreationDate);
  // The dates are added one after another and none is removed, so each new result shows which
  // source wins: the QuickTime date over the container date, and that over the tracks' dates.
  inspection.quickTimeCreationDate = parseIso8601("2021-01-01T00:00:00Z");
  EXPECT_EQ(Importer::recordingDate({{1}, {2}}, inspection), inspection.quickTimeCreationDate);
  // The selection is checked even though the QuickTime date would answer without looking at any
  // track.
  EXPECT_EQ(importerError([&] { Importer::recordingDate({{9}}, inspection); }),
            MediaFileImporterError::plain(Case::staleTrackSelection));
}

TEST(MediaPreparationAnalysisTest, FilterGraphMixesTheChosenTracksOnTheCommonTimeline) {
  MediaFileInspection inspection = twoTrackInspection();
  inspection.timelineOrigin = 0;
  const std::string single = Importer::filterGraph(inspection, {inspection.audioTracks[0]});
  // The order inside the chain matters. The origin is taken off before resampling, because
  // first_pts=0 pins the start to the common zero; then padding and trimming bring the track to
  // exactly the timeline's length, and the last asetpts counts timestamps from samples. amix
  // therefore gets inputs of equal length that begin together.
  EXPECT_EQ(single,
            "[0:1]pan=mono|c0=0.500000000000*c0+0.500000000000*c1,asetpts=PTS-(0.000000000000)/TB,"
            "aresample=48000:filter_size=128:cutoff=0.94:async=1:first_pts=0:min_hard_comp=0,apad=whole_dur=62.500000000000,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_0];"
            "[media_import_0]amix=inputs=1:duration=longest:dropout_transition=0:normalize=0:"
            "weights=1.000000000000,aformat=sample_fmts=s32p:sample_rates=48000:channel_layouts=mono,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_output]");

  inspection.timelineOrigin = -0.021;
  // The brackets `[0:n]` name the input's stream number, while the labels count positions in the
  // selection: stream 4 reads from [0:4] and feeds media_import_2.
  const std::vector<MediaAudioTrack> chosen = Importer::selectedTracks({{4}, {2}, {1}}, inspection);
  const std::string graph = Importer::filterGraph(inspection, chosen);
  // The parentheses around the origin keep the expression valid for a negative value, where it
  // becomes PTS-(-0.021). Each weight is one over the number of tracks, and since normalize=0
  // turns off amix's own scaling, these weights alone keep the sum of full-scale tracks within
  // range.
  EXPECT_EQ(graph,
            "[0:1]pan=mono|c0=0.500000000000*c0+0.500000000000*c1,asetpts=PTS-(-0.021000000000)/TB,"
            "aresample=48000:filter_size=128:cutoff=0.94:async=1:first_pts=0:min_hard_comp=0,apad=whole_dur=62.500000000000,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_0];"
            "[0:2]pan=mono|c0=1.000000000000*c0,asetpts=PTS-(-0.021000000000)/TB,"
            "aresample=48000:filter_size=128:cutoff=0.94:async=1:first_pts=0:min_hard_comp=0,apad=whole_dur=62.500000000000,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_1];"
            "[0:4]pan=mono|c0=0.333333333333*c0+0.333333333333*c1+0.333333333333*c2,"
            "asetpts=PTS-(-0.021000000000)/TB,"
            "aresample=48000:filter_size=128:cutoff=0.94:async=1:first_pts=0:min_hard_comp=0,apad=whole_dur=62.500000000000,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_2];"
            "[media_import_0][media_import_1][media_import_2]amix=inputs=3:duration=longest:"
            "dropout_transition=0:normalize=0:weights=0.333333333333 0.333333333333 0.333333333333,"
            "aformat=sample_fmts=s32p:sample_rates=48000:channel_layouts=mono,"
            "atrim=start=0:duration=62.500000000000,asetpts=N/SR/TB[media_import_output]");
  EXPECT_THAT(Importer::filterGraph(inspection, Importer::selectedTracks({{2}, {1}}, inspection)),
              ::testing::HasSubstr("amix=inputs=2:duration=longest:dropout_transition=0:normalize=0:"
                                   "weights=0.500000000000 0.500000000000,"));
}

TEST(MediaPreparationAnalysisTest, FfmpegArgumentsAreTheFortyThreeOfTheConversion) {
  MediaFileInspection inspection = twoTrackInspection();
  const std::vector<MediaAudioTrack> chosen = Importer::selectedTracks({{2}, {1}}, inspection);
  const FileURL output = FileURL::file("/records/.Team call.media-import-X.m4a");
  // Order counts, since ffmpeg applies an option to the file named after it: the protocol
  // whitelist and -copyts stand before -i. Without -copyts ffmpeg would move the input's start to
  // zero itself, and the graph would take the origin off a second time. The maximum error rate of
  // 1 lets a run with damaged packets finish. The movie time scale of 48000 lets the container
  // state its duration to the sample, where the default of 1000 rounds to milliseconds.
  const std::vector<std::string> expected = {
      "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats", "-max_error_rate", "1", "-abort_on",
      "empty_output", "-protocol_whitelist", "file", "-copyts", "-flags", "+drop_changed", "-i",
      "/media/in.mp4", "-filter_complex", Importer::filterGraph(inspection, chosen), "-map",
      "[media_import_output]", "-map_metadata", "-1", "-map_chapters", "-1", "-vn", "-sn", "-dn", "-c:a", "alac",
      "-ar", "48000", "-ac", "1", "-sample_fmt", "s32p", "-bits_per_raw_sample", "24", "-movie_timescale", "48000",
      "-f", "ipod", "-y", "/records/.Team call.media-import-X.m4a"};
  EXPECT_EQ(Importer::ffmpegArguments(inspection, chosen, output), expected);
  EXPECT_EQ(expected.size(), 43u);

  // The path holds a space to show that it stays one argument; no shell splits or quotes it.
  const std::vector<std::string> probe = Importer::probeArguments(FileURL::file("/media/a b.mp4"));
  ASSERT_EQ(probe.size(), 11u);
  // Only the length of this argument is pinned here, so changing it means adjusting the number.
  // The ASSERT above makes the index valid.
  EXPECT_EQ(probe[7].size(), 254u);
  EXPECT_EQ(probe[10], "/media/a b.mp4");
  // The extension is dropped from the name before the marker and added again at the end, and the
  // leading dot hides the file. It lies in the destination's own directory, so publishing can be a
  // rename within one file system.
  EXPECT_EQ(Importer::temporaryOutputURL(FileURL::file("/records/Team call.m4a"), *Uuid::parse(
                "6F1C0000-0000-4000-8000-000000000001")),
            FileURL::file("/records/.Team call.media-import-6F1C0000-0000-4000-8000-000000000001.m4a"));
}

TEST(MediaPreparationAnalysisTest, WrittenFileReportMustShowOneMonoAlacStreamOfTheDuration) {
  const std::string good = R"({"index":0,"codec_type":"audio","codec_name":"alac","channels":1,"sample_rate":"48000",
      "sample_fmt":"s32p","bits_per_raw_sample":"24"})";
  auto report = [](const std::string& duration, const std::string& streams) {
    return R"({"format":{"format_name":"mov","duration":")" + duration + R"("},"streams":[)" + streams + "]}";
  };
  // The text to replace has to occur in `good`: otherwise find returns npos and replace throws
  // std::out_of_range. Only the first match in a copy is changed, so each row differs from the
  // valid report in one property.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string stream = good;
    stream.replace(stream.find(from), from.size(), to);
    return stream;
  };
  // One sample at 48 kHz is about 20.8 microseconds. A report 20 microseconds too long passes,
  // while one rounded to the millisecond is 333 microseconds off and is refused. A missing field
  // counts like a wrong one, as the rows without a duration and without a bit depth show.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"valid", report("2.345667", good), true},
      {"withinOneSample", report("2.345687", good), true},
      {"millisecondDuration", report("2.346000", good), false},
      {"noDuration", R"({"format":{"format_name":"mov"},"streams":[)" + good + "]}", false},
      {"error", R"({"error":{"code":1},"format":{"duration":"2.345667"},"streams":[)" + good + "]}", false},
      {"twoStreams", report("2.345667", good + "," + good), false},
      {"twoChannels", report("2.345667", replaced("\"channels\":1", "\"channels\":2")), false},
      {"aac", report("2.345667", replaced("alac", "aac")), false},
      {"rate", report("2.345667", replaced("48000", "44100")), false},
      {"format", report("2.345667", replaced("s32p", "s16p")), false},
      {"bits", report("2.345667", replaced("\"24\"", "\"32\"")), false},
      {"noBits", report("2.345667", replaced(",\"bits_per_raw_sample\":\"24\"", "")), false},
      {"video", report("2.345667", replaced("\"audio\"", "\"video\"")), false},
  };
  for (const auto& [name, json, valid] : cases) {
    SCOPED_TRACE(name);
    auto error = importerError([&] { Importer::validatePreparedAudio(document(json), 2.345667); });
    if (valid) {
      EXPECT_FALSE(error.has_value());
    } else {
      EXPECT_EQ(error, MediaFileImporterError::plain(Case::invalidPreparedAudio));
    }
  }
}

TEST(MediaPreparationAnalysisTest, DestinationMustBeANewM4aFileInAnExistingDirectory) {
  // Whether the name is taken is asked of the file system the audio is
  // published through: here names the disk does not have.
  testing::MemoryDurableFileSystem files;
  files.createDirectories(FileURL::directory("/tmp"));
  files.writeFile(FileURL::file("/tmp/taken-import-destination.m4a"), "audio");
  // The link's target does not exist, but the name itself is taken. A check that followed the link
  // would call it free.
  files.createSymbolicLink(FileURL::file("/tmp/dangling-import-destination.m4a"), "/tmp/nowhere.m4a");
  // The extension is compared without regard to letter case. "/tmp/.m4a" is refused because
  // nothing stands before the extension that could name the recording.
  const std::vector<std::pair<std::string, std::optional<MediaFileImporterError>>> cases = {
      {"/tmp/taken-import-destination.m4a", MediaFileImporterError::plain(Case::destinationAlreadyExists)},
      {"/tmp/dangling-import-destination.m4a", MediaFileImporterError::plain(Case::destinationAlreadyExists)},
      {"/tmp/new-import-destination.M4A", std::nullopt},
      {"/tmp/new-import-destination.m4a", std::nullopt},
      {"/tmp/new-import-destination.wav", MediaFileImporterError::plain(Case::invalidDestination)},
      {"/tmp/.m4a", MediaFileImporterError::plain(Case::invalidDestination)},
      {"relative/out.m4a", MediaFileImporterError::plain(Case::invalidDestination)},
      {"/missing-directory-of-the-test/out.m4a", MediaFileImporterError::plain(Case::invalidDestination)},
      {"/", MediaFileImporterError::plain(Case::invalidDestination)},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(importerError([&] { Importer::validateDestination(files, FileURL::file(path)); }), expected) << path;
  }
}

TEST(MediaImporterValuesTest, RuntimePathsEnvironmentAndErrors) {
  Bundle withKeys(std::nullopt, {{"MediaRuntimeFFmpegPath", std::string("/opt/ff/ffmpeg")},
                                 {"MediaRuntimeFFprobePath", std::string("/opt/ff/ffprobe")}}, "");
  EXPECT_EQ(MediaRuntimePaths::inBundle(withKeys),
            (MediaRuntimePaths{FileURL::file("/opt/ff/ffmpeg"), FileURL::file("/opt/ff/ffprobe")}));
  Bundle withoutKeys(std::nullopt, {}, "");
  // Missing keys still give two paths and no error, so a missing runtime does not show at this
  // point.
  EXPECT_EQ(MediaRuntimePaths::inBundle(withoutKeys), (MediaRuntimePaths{FileURL::file("/missing/MediaRuntime/ffmpeg"),
                                                                        FileURL::file("/missing/MediaRuntime/ffprobe")}));
  EXPECT_EQ(MediaRuntimePaths::inMainBundle(),
            (MediaRuntimePaths{FileURL::file("/usr/bin/ffmpeg"), FileURL::file("/usr/bin/ffprobe")}));

  auto environment = Importer::processEnvironment();
  // The size is checked before the lookups, since operator[] on a map adds an empty entry for a
  // key it does not find. It also shows that nothing else of the parent's environment is passed
  // on.
  EXPECT_EQ(environment.size(), 4u);
  EXPECT_EQ(environment["LANG"], "C");
  EXPECT_EQ(environment["LC_ALL"], "C");
  EXPECT_EQ(environment["PATH"], "/usr/bin:/bin");
  const char* temporary = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty is treated like one that is not set, so both fall back to
  // "/tmp".
  EXPECT_EQ(environment["TMPDIR"], temporary != nullptr && *temporary != '\0' ? temporary : "/tmp");

  // Equality takes in the detail number as well as the case: the same number in another case is a
  // different error. The tables above rely on this when they compare stream numbers.
  EXPECT_EQ(MediaFileImporterError::inspectionFailed(1), MediaFileImporterError::inspectionFailed(1));
  EXPECT_NE(MediaFileImporterError::inspectionFailed(1), MediaFileImporterError::inspectionFailed(2));
  EXPECT_NE(MediaFileImporterError::inspectionFailed(1), MediaFileImporterError::preparationFailed(1));
  // Pins the numeric code and the domain text, so renumbering the cases shows up here.
  EXPECT_EQ(MediaFileImporterError::plain(Case::invalidPreparedAudio).code(), 18);
  EXPECT_EQ(MediaFileImporterError::publicationFailed(5).domain(), "MediaFileImporterError");
}

}  // namespace
}  // namespace korvello
