/*
 * Turns a media file chosen by the user into a mono ALAC copy by running ffprobe and ffmpeg as
 * child processes. inspectMedia reads the headers, then lists and decodes the audio packets, and
 * cuts the header's claims down to what the packets bear out. prepareAudio takes that inspection
 * with a choice of tracks, converts into a hidden temporary file beside the destination, probes
 * the result and publishes it. The source's identity is taken before the first probe, travels
 * inside the inspection and is compared again around the long steps, so a source that changes on
 * the way ends the import.
 */
#include "services/recording_import/ffmpeg_media_file_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/durable_file_system.h"
#include "core/eintr.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/text/text_trimming.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "platform/media/anti_aliased_resampler.h"

namespace korvello {

namespace {

using Case = MediaFileImporterError::Case;

// Being noreturn, it lets callers dereference an optional right after a failed check, and lets the
// cases of the switch in publish stand without a break.
[[noreturn]] void fail(Case errorCase) { throw MediaFileImporterError::plain(errorCase); }

// Container formats that read further files or streams named inside the
// file; importing them would reach beyond the file the user chose.
bool isRejectedFormatName(std::string_view name) {
  // The match is exact and on one whole name, so makeInspection must split ffprobe's
  // comma-separated list first: the text "hls,other" as a whole would not be found here.
  static const std::unordered_set<std::string_view> rejected = {"concat", "dash", "ffmetadata", "hls",
                                                                "image2", "image2pipe", "sdp", "tty"};
  return rejected.contains(name);
}

// A missing kind equals none of the literals, so a stream without a codec type does not count
// towards the timeline; neither does an attachment.
bool isTimelineStreamKind(const std::optional<std::string>& kind) {
  return kind == "audio" || kind == "data" || kind == "subtitle" || kind == "video";
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from a alone and would read
  // past a shorter b. The casts are needed since std::tolower is undefined for negative char
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Makes blank text the same as missing text: " eng\n" gives "eng", "  " gives none. The trimmed
// view points into the argument, so the result is copied out of it.
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The finite test matters because parseNumber accepts "inf" and "nan" and returns infinity for a
// number too large for a double.
bool isFiniteNumber(std::optional<double> value) { return value && std::isfinite(*value); }
bool isPositiveFinite(std::optional<double> value) { return isFiniteNumber(value) && *value > 0; }

// The latest end (start plus duration) of the timeline's streams; none when
// any of them lacks a finite start or a positive duration, or there is none.
std::optional<double> latestKnownStreamEnd(const FFprobeDocument& document) {
  std::optional<double> latest;
  for (const auto& stream : document.streams) {
    if (!isTimelineStreamKind(stream.codecType)) continue;
    std::optional<double> start = FFmpegMediaFileImporter::parseNumber(stream.startTime);
    std::optional<double> length = FFmpegMediaFileImporter::parseNumber(stream.duration);
    // One unknown end voids the whole answer instead of being skipped: the caller shortens the
    // timeline to this value, and could otherwise cut off the very stream whose length is unknown.
    if (!isFiniteNumber(start) || !isPositiveFinite(length)) return std::nullopt;
    const double end = *start + *length;
    if (!latest || end > *latest) latest = end;
  }
  return latest;
}

// "%.12f" in the C locale: fixed point, twelve decimals, no grouping.
std::string decimalText(double value) { return fmt::format("{:.12f}", value); }

// A dot in first place marks a hidden file, not an extension: "talk.m4a" gives "m4a", while ".m4a"
// and "talk." both give an empty text. validateDestination therefore refuses a destination named
// just ".m4a".
std::string pathExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// Only the last extension goes: "a.b.m4a" becomes "a.b". A name such as ".m4a" stays whole, in
// step with pathExtension.
std::string deletingPathExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

FileURL standardized(const FileURL& url) {
  const std::string path = standardizedPath(url.fileSystemPath());
  return url.isDirectory ? FileURL::directory(path) : FileURL::file(path);
}

// A file URL names an absolute path; anything else would be resolved
// against our working directory and could start with "-".
bool isFileURL(const FileURL& url) { return !url.fileSystemPath().empty() && url.fileSystemPath().front() == '/'; }

// Through a descriptor of the file itself: a link put in its place is not
// followed.
void restrictToOwner(const std::string& path) {
  // The check and the change of mode both go through this one descriptor, so the file that is
  // found regular is the file whose rights are changed, even if the path is given to another file
  // in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) throw MediaFileImporterError::publicationFailed(errno);
  // A directory can be opened read-only as well, so the type has to be settled before the mode is
  // touched.
  if (!S_ISREG(status.st_mode)) fail(Case::invalidPreparedAudio);
  if (::fchmod(fd.get(), 0600) != 0) throw MediaFileImporterError::publicationFailed(errno);
}

}  // namespace

FFmpegMediaFileImporter::FFmpegMediaFileImporter(MediaRuntimePaths paths, LocalProcessRunning& runner,
                                                 RecordFilePublisher filePublisher)
    : paths_(std::move(paths)), runner_(runner), filePublisher_(std::move(filePublisher)) {}

// ---------------------------------------------------------------------------
// Runtime and environment

bool FFmpegMediaFileImporter::isRuntimeExecutable(const FileURL& url) {
  // stat follows links, so a link to an executable is accepted. Directories are ruled out by hand
  // because X_OK on a directory only means that it may be searched.
  struct stat status {};
  if (::stat(url.fileSystemPath().c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  return ::access(url.fileSystemPath().c_str(), X_OK) == 0;
}

// Both public steps call this first, so a missing tool is reported as runtimeUnavailable and not
// as a failed probe or conversion later on.
void FFmpegMediaFileImporter::checkRuntime() const {
  if (!isRuntimeExecutable(paths_.ffmpegURL) || !isRuntimeExecutable(paths_.ffprobeURL)) {
    fail(Case::runtimeUnavailable);
  }
}

namespace {

// ffmpeg names a failed write by the system's text of its errno, which the C
// locale of its environment fixes to these.
bool reportsFullDisk(const std::string& diagnostics) {
  return diagnostics.find("No space left on device") != std::string::npos ||
         diagnostics.find("Disk quota exceeded") != std::string::npos;
}

}  // namespace

// The variables the child is meant to see. Only TMPDIR is taken from our own environment, and an
// empty value counts as unset. LC_ALL must stay "C": reportsFullDisk compares ffmpeg's messages
// with English text.
std::map<std::string, std::string> FFmpegMediaFileImporter::processEnvironment() {
  const char* temporary = std::getenv("TMPDIR");
  std::string temporaryDirectory = temporary != nullptr && *temporary != '\0' ? temporary : P_tmpdir;
  return {{"LANG", "C"}, {"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", std::move(temporaryDirectory)}};
}

// Serves both the source and the finished copy, so the entries cover what makeInspection and
// validatePreparedAudio read; an entry removed here reaches them as a missing value. The protocol
// whitelist keeps ffprobe to local files, and the path comes last, absolute, so it cannot be taken
// for an option.
std::vector<std::string> FFmpegMediaFileImporter::probeArguments(const FileURL& file) {
  return {"-hide_banner",
          "-v",
          "error",
          "-show_error",
          "-protocol_whitelist",
          "file",
          "-show_entries",
          "format=format_name,start_time,duration:format_tags=com.apple.quicktime.creationdate,creation_time:"
          "stream=index,codec_type,codec_name,start_time,duration,channels,sample_rate,sample_fmt,"
          "bits_per_raw_sample:stream_tags=DURATION,title,language,creation_time",
          "-of",
          "json",
          file.fileSystemPath()};
}

// Asking for frames makes ffprobe decode the audio and not just read packets. "p=1" puts the
// section's name in front of each line, by which audioStreamListing tells the kinds apart. That
// parser takes the columns by position, in ffprobe's own order, so an entry added here can shift
// them.
std::vector<std::string> FFmpegMediaFileImporter::packetListArguments(const FileURL& file) {
  return {"-hide_banner",
          "-v",
          "error",
          // As the conversion decodes (see its arguments).
          "-flags",
          "+drop_changed",
          "-protocol_whitelist",
          "file",
          "-select_streams",
          "a",
          "-show_entries",
          "stream=index,sample_rate,time_base:packet=stream_index,pts,dts,duration:"
          "frame=stream_index,best_effort_timestamp,nb_samples",
          "-of",
          "csv=p=1",
          file.fileSystemPath()};
}

// ---------------------------------------------------------------------------
// Source identity

MediaSourceFileIdentity FFmpegMediaFileImporter::sourceFileIdentity(const FileURL& url) {
  // Device and inode reveal a file put in the source's place, size and modification time an edit
  // of the same file. The path must be absolute; anything else is invalidSource, whereas a file
  // that cannot be opened is sourceUnavailable.
  if (!isFileURL(url)) fail(Case::invalidSource);
  // O_NONBLOCK: opening a FIFO the user chose must not wait for a writer; the
  // type check below refuses it.
  const int fd = retryingOnInterrupt([&] { return ::open(url.fileSystemPath().c_str(),
                                                         O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) fail(Case::sourceUnavailable);
  UniqueFd owner(fd);
  struct stat status {};
  const bool readable = ::fstat(fd, &status) == 0;
  owner.reset();
  // Directories, devices and FIFOs, which may well have opened, end here, and so does an empty
  // file, which can hold no audio.
  if (!readable || !S_ISREG(status.st_mode) || status.st_size < 1) fail(Case::sourceUnavailable);
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Opens the path anew, so it can throw two errors: sourceUnavailable when the file is gone or
// unreadable, sourceChanged when another or an edited file is there.
void FFmpegMediaFileImporter::verifySourceUnchanged(const MediaFileInspection& inspection) {
  if (sourceFileIdentity(inspection.sourceURL) != inspection.sourceIdentity) fail(Case::sourceChanged);
}

// ---------------------------------------------------------------------------
// Inspection

Task<MediaFileInspection> FFmpegMediaFileImporter::inspectMedia(FileURL url) {
  // The argument is taken by value because the coroutine may suspend here, and a reference to the
  // caller's URL might no longer be valid when it goes on.
  co_await hopTo(executor());
  checkCancellation();
  checkRuntime();
  const FileURL source = standardized(url);
  // Taken before ffprobe opens the file. Finding the same identity after the probe ties the report
  // to this content; taken afterwards, it could describe a newer file than the one probed.
  const MediaSourceFileIdentity first = sourceFileIdentity(source);
  Task<FFprobeDocument> probing = probe(source);
  FFprobeDocument document = co_await std::move(probing);
  if (sourceFileIdentity(source) != first) fail(Case::sourceChanged);
  MediaFileInspection inspection = makeInspection(document, source, first);
  // The report's durations come from headers, which may claim hours for
  // seconds of sound (an MP3's frame count, a WAV's data size); the import
  // would pad to the claim. Only the packets tell how long the audio is.
  // Decoding tells what a damaged file still holds.
  Task<AudioStreamListing> listing = listAudioStreams(source);
  const AudioStreamListing streams = co_await std::move(listing);
  if (sourceFileIdentity(source) != first) fail(Case::sourceChanged);
  // The order matters: the tracks are first cut to their packets, so that withReadableAudio clips
  // the unreadable ranges to the true lengths and judges the minimum duration by them.
  co_return withReadableAudio(boundedByPacketEnds(std::move(inspection), streams.packetEnds), streams);
}

// The listing is parsed as views into the output text, which lives until the coroutine ends; the
// returned listing holds only numbers and so may outlive it. A file whose packets need more text
// than the limit fails as inspectionOutputTooLarge.
Task<FFmpegMediaFileImporter::AudioStreamListing> FFmpegMediaFileImporter::listAudioStreams(FileURL file) {
  Task<std::string> running = runFFprobe(packetListArguments(file), kMaximumPacketListByteCount);
  const std::string output = co_await std::move(running);
  co_return audioStreamListing(output);
}

Task<std::string> FFmpegMediaFileImporter::runFFprobe(std::vector<std::string> arguments,
                                                      std::int64_t maximumOutputByteCount) {
  LocalProcessInvocation invocation;
  invocation.executableURL = paths_.ffprobeURL;
  invocation.arguments = std::move(arguments);
  invocation.environment = processEnvironment();
  invocation.maximumStandardOutputByteCount = maximumOutputByteCount;
  std::optional<LocalProcessResult> result;
  try {
    Task<LocalProcessResult> running = runner_.run(std::move(invocation));
    result = co_await std::move(running);
  } catch (const LocalProcessRunnerError& error) {
    // Kept apart from the other runner errors: here ffprobe may have worked well and only said
    // more than the caller allows.
    if (error.errorCase() == LocalProcessRunnerError::Case::standardOutputLimitExceeded) {
      fail(Case::inspectionOutputTooLarge);
    }
    // A runner error may be the effect of a cancellation, which must then be reported as such. The
    // -1 below stands for a process that gave no exit status.
    checkCancellation();
    throw MediaFileImporterError::inspectionFailed(-1);
  }
  if (result->exitStatus != 0) throw MediaFileImporterError::inspectionFailed(result->exitStatus);
  co_return std::move(result->standardOutput);
}

namespace {

// Accepts only text that is a number from end to end: "-1024" is read, while "N/A", "12x", " 12",
// an empty text and a value beyond 64 bits give none.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// There is at least one field, even for an empty line, which is why the caller may read fields[0]
// unchecked. Empty fields keep their place: "a,,b" gives three. Quotes are not understood, and the
// fields are views into the line.
std::vector<std::string_view> csvFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

std::map<std::int64_t, double> FFmpegMediaFileImporter::audioPacketEnds(std::string_view packetList) {
  return audioStreamListing(packetList).packetEnds;
}

namespace {

// Long double lets a timestamp and a length near the 64-bit limits be added without integer
// overflow. For a frame, end holds its number of samples, not a position, until audioStreamListing
// converts it.
struct TickRange {
  std::int64_t stream = 0;
  long double start = 0;
  long double end = 0;
};

// Sorted, overlapping and touching ranges joined.
std::vector<MediaTimeRange> mergedRanges(std::vector<MediaTimeRange> ranges) {
  // Once sorted by start, a range can only join the last merged one. Written as start and
  // duration, {0,2}, {1,2}, {5,1} become {0,3}, {5,1}: the second starts at 1, before the first
  // ends at 2.
  std::sort(ranges.begin(), ranges.end(),
            [](const MediaTimeRange& a, const MediaTimeRange& b) { return a.startTime < b.startTime; });
  std::vector<MediaTimeRange> merged;
  for (const MediaTimeRange& range : ranges) {
    // Empty ranges would add entries that cover no time.
    if (range.duration <= 0) continue;
    if (!merged.empty() && range.startTime <= merged.back().startTime + merged.back().duration) {
      const double end = std::max(merged.back().startTime + merged.back().duration, range.startTime + range.duration);
      merged.back().duration = end - merged.back().startTime;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

// Gathers the lines first and computes afterwards, since a stream's rate and time base are known
// only at the end of the text. Three results follow: where each stream's last packet ends, which
// streams gave any frame, and which stretches have packets but no decoded audio. Lines of another
// kind or with too few fields are passed over.
FFmpegMediaFileImporter::AudioStreamListing FFmpegMediaFileImporter::audioStreamListing(std::string_view packetList) {
  // Ticks of each stream's time base; the streams' lines follow the packets
  // and frames.
  std::vector<TickRange> packets;
  // Frames in ticks too, their length in samples until the rate is known.
  std::vector<TickRange> frames;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> timeBases;
  std::map<std::int64_t, std::int64_t> sampleRates;
  AudioStreamListing listing;
  std::size_t start = 0;
  while (start < packetList.size()) {
    std::size_t newline = packetList.find('\n', start);
    if (newline == std::string_view::npos) newline = packetList.size();
    std::string_view line = packetList.substr(start, newline - start);
    start = newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> fields = csvFields(line);
    if (fields[0] == "packet" && fields.size() >= 5) {
      const std::optional<std::int64_t> stream = parseInteger(fields[1]);
      // The presentation time is preferred, the decoding time stands in for it, and a packet with
      // neither has no place on the timeline. So "packet,1,N/A,2048,1024" becomes stream 1 from
      // 2048 to 3072.
      std::optional<std::int64_t> timestamp = parseInteger(fields[2]);
      if (!timestamp) timestamp = parseInteger(fields[3]);
      if (!stream || !timestamp) continue;
      // A missing or negative length counts as zero. Such a packet can still move the stream's end
      // to its own start, but is never reported as undecoded.
      const std::int64_t length = std::max<std::int64_t>(parseInteger(fields[4]).value_or(0), 0);
      packets.push_back({*stream, static_cast<long double>(*timestamp),
                         static_cast<long double>(*timestamp) + static_cast<long double>(length)});
    } else if (fields[0] == "frame" && fields.size() >= 4) {
      const std::optional<std::int64_t> stream = parseInteger(fields[1]);
      if (!stream) continue;
      // Recorded before the timestamp and length are looked at: any frame proves that the stream
      // decodes, even one that cannot be placed in time.
      listing.decodedStreams.insert(*stream);
      const std::optional<std::int64_t> timestamp = parseInteger(fields[2]);
      const std::optional<std::int64_t> samples = parseInteger(fields[3]);
      if (timestamp && samples && *samples > 0) {
        frames.push_back({*stream, static_cast<long double>(*timestamp), static_cast<long double>(*samples)});
      }
    } else if (fields[0] == "stream" && fields.size() >= 4) {
      const std::optional<std::int64_t> stream = parseInteger(fields[1]);
      if (!stream) continue;
      // A rate of zero must not be stored, because the conversion of samples to ticks divides by
      // it.
      if (const std::optional<std::int64_t> rate = parseInteger(fields[2]); rate && *rate > 0) {
        sampleRates[*stream] = *rate;
      }
      const std::size_t slash = fields[3].find('/');
      if (slash == std::string_view::npos) continue;
      const std::optional<std::int64_t> numerator = parseInteger(fields[3].substr(0, slash));
      const std::optional<std::int64_t> denominator = parseInteger(fields[3].substr(slash + 1));
      // Both parts end up as divisors below, so a time base such as "0/0" is left out and the
      // stream counts as having none.
      if (numerator && denominator && *numerator > 0 && *denominator > 0) {
        timeBases[*stream] = {*numerator, *denominator};
      }
    }
  }

  std::map<std::int64_t, long double> lastTicks;
  for (const TickRange& packet : packets) {
    // Packets may be listed out of time order, so the largest end is kept, not the last one seen.
    // Starting from the packet's own end and not from zero keeps the result right for a stream
    // that lies wholly before time zero.
    auto [entry, inserted] = lastTicks.try_emplace(packet.stream, packet.end);
    if (!inserted && packet.end > entry->second) entry->second = packet.end;
  }
  for (const auto& [stream, ticks] : lastTicks) {
    const auto timeBase = timeBases.find(stream);
    // A stream without a time base gets no entry, which boundedByPacketEnds later answers with
    // invalidAudioTrack.
    if (timeBase == timeBases.end()) continue;
    // With a time base of 1/44100, an end at tick 441000 gives 441000 * 1 / 44100 = 10 seconds.
    const auto seconds = static_cast<double>(ticks * static_cast<long double>(timeBase->second.first) /
                                             static_cast<long double>(timeBase->second.second));
    if (std::isfinite(seconds)) listing.packetEnds[stream] = seconds;
  }

  // Each stream's decoded audio in ticks, merged, against which its packets
  // are held.
  std::map<std::int64_t, std::vector<std::pair<long double, long double>>> decoded;
  for (const TickRange& frame : frames) {
    const auto timeBase = timeBases.find(frame.stream);
    const auto rate = sampleRates.find(frame.stream);
    if (timeBase == timeBases.end() || rate == sampleRates.end()) continue;
    // Samples to ticks: samples / rate seconds, over the time base.
    const long double ticks = frame.end * static_cast<long double>(timeBase->second.second) /
                              (static_cast<long double>(rate->second) * static_cast<long double>(timeBase->second.first));
    decoded[frame.stream].emplace_back(frame.start, frame.start + ticks);
  }
  for (auto& [stream, ranges] : decoded) {
    // Merging leaves ranges that neither overlap nor touch, so their ends ascend along with their
    // starts. The binary search by end further down relies on that.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<long double, long double>> merged;
    for (const auto& range : ranges) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  std::map<std::int64_t, std::vector<MediaTimeRange>> missing;
  // A decoder may give nothing for its first packet (Vorbis needs two
  // before its first samples): that is no damage.
  std::unordered_set<std::int64_t> started;
  for (const TickRange& packet : packets) {
    // The set remembers which streams have shown a packet, so the allowance is for one packet a
    // stream, the first in the listing's order.
    const bool first = started.insert(packet.stream).second;
    if (first || packet.end <= packet.start) continue;
    const auto timeBase = timeBases.find(packet.stream);
    // Without a rate no frame has a length, and nothing can be told missing.
    if (timeBase == timeBases.end() || !sampleRates.contains(packet.stream)) continue;
    const auto found = decoded.find(packet.stream);
    bool overlapped = false;
    // A stream with no placed frame has no entry here, and then each of its packets after the
    // first counts as undecoded.
    if (found != decoded.end()) {
      const auto& ranges = found->second;
      // The first decoded range ending after the packet's start.
      auto next = std::upper_bound(ranges.begin(), ranges.end(), packet.start,
                                   [](long double value, const auto& range) { return value < range.second; });
      overlapped = next != ranges.end() && next->first < packet.end;
    }
    if (overlapped) continue;
    const long double scale =
        static_cast<long double>(timeBase->second.first) / static_cast<long double>(timeBase->second.second);
    const auto startSeconds = static_cast<double>(packet.start * scale);
    const auto length = static_cast<double>((packet.end - packet.start) * scale);
    if (std::isfinite(startSeconds) && std::isfinite(length)) {
      missing[packet.stream].push_back(MediaTimeRange{startSeconds, length});
    }
  }
  // Neighbouring lost packets become one range here, and the ranges of a stream no longer overlap,
  // so withReadableAudio can simply add up their lengths.
  for (auto& [stream, ranges] : missing) listing.undecodedRanges[stream] = mergedRanges(std::move(ranges));
  return listing;
}

// Drops the tracks that gave no frame and records on the others what cannot be heard. It expects
// tracks already cut to their packets.
MediaFileInspection FFmpegMediaFileImporter::withReadableAudio(MediaFileInspection inspection,
                                                               const AudioStreamListing& listing) {
  std::vector<MediaAudioTrack> kept;
  double longestReadable = 0;
  for (MediaAudioTrack& track : inspection.audioTracks) {
    if (!listing.decodedStreams.contains(track.id.sourceStreamIndex)) continue;
    const double trackStart = track.timeRange.startTime;
    const double trackEnd = trackStart + track.timeRange.duration;
    track.unreadableRanges.clear();
    double unreadable = 0;
    if (const auto found = listing.undecodedRanges.find(track.id.sourceStreamIndex);
        found != listing.undecodedRanges.end()) {
      for (const MediaTimeRange& range : found->second) {
        // Ranges and tracks are both in the file's own timestamps, so they compare without regard
        // to the origin. A track from 0 to 10 with a lost range from 8 to 12 keeps the part from 8
        // to 10 and has 8 seconds left to read.
        const double start = std::max(range.startTime, trackStart);
        const double end = std::min(range.startTime + range.duration, trackEnd);
        if (end <= start) continue;
        track.unreadableRanges.push_back(MediaTimeRange{start, end - start});
        unreadable += end - start;
      }
    }
    // The best single track decides: one with enough readable audio is sufficient, however damaged
    // the others are.
    longestReadable = std::max(longestReadable, track.timeRange.duration - unreadable);
    // The ordinal given by makeInspection is kept, so a dropped track leaves a gap in the
    // numbering and the others keep theirs.
    kept.push_back(std::move(track));
  }
  if (kept.empty()) fail(Case::undecodableAudio);
  if (inspection.duration < kMinimumAudioDuration || longestReadable < kMinimumAudioDuration) {
    fail(Case::insufficientAudio);
  }
  inspection.audioTracks = std::move(kept);
  return inspection;
}

// Time at which at least one of the given tracks is unreadable, counted once. Lost ranges from 2
// to 5 in one track and from 4 to 7 in another give 5 seconds, not 6.
double FFmpegMediaFileImporter::unreadableDuration(const std::vector<MediaAudioTrack>& tracks) {
  std::vector<MediaTimeRange> ranges;
  for (const MediaAudioTrack& track : tracks) {
    ranges.insert(ranges.end(), track.unreadableRanges.begin(), track.unreadableRanges.end());
  }
  double total = 0;
  for (const MediaTimeRange& range : mergedRanges(std::move(ranges))) total += range.duration;
  return total;
}

// Only ever shortens. A track whose header says 36000 seconds, but whose packets run from 0 to
// 12.5, becomes 12.5 seconds long; a header that claims less than the packets hold is left alone.
// Differences of up to one output sample are taken for rounding.
MediaFileInspection FFmpegMediaFileImporter::boundedByPacketEnds(MediaFileInspection inspection,
                                                                 const std::map<std::int64_t, double>& packetEnds) {
  const double slack = 1.0 / kOutputSampleRate;
  std::optional<double> latestEnd;
  for (MediaAudioTrack& track : inspection.audioTracks) {
    const auto found = packetEnds.find(track.id.sourceStreamIndex);
    const double length = found == packetEnds.end() ? 0 : found->second - track.timeRange.startTime;
    // A track without a packet end has length 0 here and throws, which is also what allows found
    // to be dereferenced in the lines below.
    if (!isPositiveFinite(length)) throw MediaFileImporterError::invalidAudioTrack(track.id.sourceStreamIndex);
    if (track.timeRange.duration - length > slack) track.timeRange.duration = length;
    if (!latestEnd || found->second > *latestEnd) latestEnd = found->second;
  }
  // Past the last audio packet the import would hold silence only.
  if (latestEnd) {
    // Packet ends count from the file's time zero, the duration from the timeline's origin: an end
    // at 15 with an origin of 5 leaves 10 seconds.
    const double audible = *latestEnd - inspection.timelineOrigin;
    if (!isPositiveFinite(audible)) fail(Case::invalidDuration);
    if (inspection.duration - audible > slack) inspection.duration = audible;
  }
  return inspection;
}

Task<FFprobeDocument> FFmpegMediaFileImporter::probe(FileURL file) {
  Task<std::string> running = runFFprobe(probeArguments(file), kMaximumInspectionByteCount);
  const std::string output = co_await std::move(running);
  std::optional<FFprobeDocument> document = FFprobeDocument::decode(output);
  if (!document) fail(Case::invalidInspectionResponse);
  co_return std::move(*document);
}

std::optional<double> FFmpegMediaFileImporter::parseNumber(const std::optional<std::string>& text) {
  // strtod skips leading white space by itself, so it is refused here to hold to the rule that the
  // whole text must be the number.
  if (!text || text->empty() || std::isspace(static_cast<unsigned char>(text->front()))) return std::nullopt;
  // The C locale whatever the process's locale is: "1.5" never reads as 1.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* begin = text->c_str();
  char* end = nullptr;
  const double value = ::strtod_l(begin, &end, cLocale);
  // Anything left over after the number voids it, as in "12.5s" or "N/A", where strtod would
  // otherwise pass off the readable part, or zero, as the value.
  if (end != begin + text->size()) return std::nullopt;
  return value;
}

// Tag names are matched in any case because containers spell them differently, such as "DURATION"
// and "duration". The first match wins.
std::optional<std::string> FFmpegMediaFileImporter::tagValue(std::string_view key,
                                                             const std::optional<FFprobeDocument::Tags>& tags) {
  if (!tags) return std::nullopt;
  for (const auto& [name, value] : *tags) {
    if (equalIgnoringCase(name, key)) return value;
  }
  return std::nullopt;
}

// Reads the clock form hours:minutes:seconds: "00:01:30.500" gives 0 * 3600 + 1 * 60 + 30.5 =
// 90.5. A bare number of seconds has one piece and is refused. The parts have no upper limit, so
// "00:90:00" is 5400.
std::optional<double> FFmpegMediaFileImporter::parseTagDuration(const std::optional<std::string>& text) {
  std::optional<std::string> trimmed = trimmedNonEmpty(text);
  if (!trimmed) return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto colon = trimmed->find(':', start);
    pieces.push_back(trimmed->substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  std::optional<double> hours = parseNumber(pieces[0]);
  std::optional<double> minutes = parseNumber(pieces[1]);
  std::optional<double> seconds = parseNumber(pieces[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  const double value = *hours * 3600 + *minutes * 60 + *seconds;
  // A zero duration is refused like an infinite one, so that makeInspection falls back to the rest
  // of the timeline.
  if (!isPositiveFinite(value)) return std::nullopt;
  return value;
}

std::optional<Date> FFmpegMediaFileImporter::parseCreationDate(const std::optional<std::string>& text) {
  std::optional<std::string> trimmed = trimmedNonEmpty(text);
  if (!trimmed) return std::nullopt;
  // The text must end in a zone ("Z", "+hh:mm", "+hhmm"): a time without one
  // is never read in a guessed zone.
  const std::string& value = *trimmed;
  auto digitsAt = [&](std::size_t from, std::size_t count) {
    if (from + count > value.size()) return false;
    return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(from),
                       value.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  auto signAt = [&](std::size_t at) { return value[at] == '+' || value[at] == '-'; };
  const std::size_t n = value.size();
  // The length tests must precede the subtractions, which would wrap around for a short text. A
  // bare yyyy-mm-dd does have a "-" sixth from the end, but another "-" where the colon has to be,
  // and is refused.
  const bool zoned = value.back() == 'Z' ||
                     (n >= 6 && signAt(n - 6) && digitsAt(n - 5, 2) && value[n - 3] == ':' && digitsAt(n - 2, 2)) ||
                     (n >= 5 && signAt(n - 5) && digitsAt(n - 4, 4));
  if (!zoned) return std::nullopt;
  return parseIso8601(value);
}

// Builds the inspection from the header report alone, without touching the file. Start times stay
// in the file's own timestamps, while the duration is measured from the origin. What is built here
// is still a claim, which inspectMedia then holds against the packets.
MediaFileInspection FFmpegMediaFileImporter::makeInspection(const FFprobeDocument& document, const FileURL& sourceURL,
                                                            const MediaSourceFileIdentity& sourceIdentity) {
  if (document.error || !document.format) fail(Case::invalidInspectionResponse);
  const FFprobeDocument::Format& format = *document.format;
  std::optional<std::string> formatName = trimmedNonEmpty(format.formatName);
  if (!formatName) fail(Case::invalidInspectionResponse);
  std::size_t start = 0;
  // A demuxer may go by several names, as in "mov,mp4,m4a", and one rejected name refuses the
  // file. After the last piece start is one past the size, which ends the loop.
  while (start <= formatName->size()) {
    const auto comma = formatName->find(',', start);
    const std::size_t end = comma == std::string::npos ? formatName->size() : comma;
    std::string_view piece = std::string_view(*formatName).substr(start, end - start);
    if (!piece.empty() && isRejectedFormatName(piece)) fail(Case::unsupportedExternalMediaReference);
    start = end + 1;
  }

  double origin = 0;
  // The origin is the container's start, else the earliest known start of any stream, else zero.
  // It may be negative.
  if (std::optional<double> formatStart = parseNumber(format.startTime); isFiniteNumber(formatStart)) {
    origin = *formatStart;
  } else {
    std::optional<double> earliest;
    for (const auto& stream : document.streams) {
      std::optional<double> streamStart = parseNumber(stream.startTime);
      if (isFiniteNumber(streamStart) && (!earliest || *streamStart < *earliest)) earliest = streamStart;
    }
    origin = earliest.value_or(0);
  }
  if (!std::isfinite(origin)) fail(Case::invalidTimeline);

  double duration = 0;
  if (std::optional<double> formatDuration = parseNumber(format.duration); isPositiveFinite(formatDuration)) {
    duration = *formatDuration;
    // A container header may claim far more than its streams hold (an m4a
    // of seconds whose movie header says ten hours); the audio would be
    // padded with silence to the claim. When every stream's end is known,
    // the timeline ends with the last of them.
    if (std::optional<double> latestEnd = latestKnownStreamEnd(document); latestEnd && *latestEnd - origin > 0 &&
                                                                           *latestEnd - origin < duration) {
      duration = *latestEnd - origin;
    }
  } else {
    std::optional<double> latestEnd;
    for (const auto& stream : document.streams) {
      if (!isTimelineStreamKind(stream.codecType)) continue;
      std::optional<double> streamStart = parseNumber(stream.startTime);
      std::optional<double> streamDuration = parseNumber(stream.duration);
      // Without a duration from the container the streams are the only source for it, so one
      // timeline stream of unknown end fails the inspection and no end is guessed.
      if (!isFiniteNumber(streamStart) || !isPositiveFinite(streamDuration)) fail(Case::invalidDuration);
      const double end = *streamStart + *streamDuration;
      if (!latestEnd || end > *latestEnd) latestEnd = end;
    }
    if (!latestEnd) fail(Case::invalidDuration);
    duration = *latestEnd - origin;
    if (!isPositiveFinite(duration)) fail(Case::invalidDuration);
  }

  std::vector<MediaAudioTrack> tracks;
  for (const auto& stream : document.streams) {
    if (stream.codecType != "audio") continue;
    std::optional<double> streamStart = parseNumber(stream.startTime);
    const double trackStart = isFiniteNumber(streamStart) ? *streamStart : origin;
    double length = 0;
    // Three sources in order: the stream's own duration, its DURATION tag, the rest of the
    // timeline. The tag is read as the time at which the track ends, so a tag of 00:01:00 on a
    // track starting at 2 gives 58 seconds. With an origin of 0, a duration of 60 and a start of
    // 5, the last way gives 55.
    if (std::optional<double> streamDuration = parseNumber(stream.duration); isPositiveFinite(streamDuration)) {
      length = *streamDuration;
    } else if (std::optional<double> tagged = parseTagDuration(tagValue("DURATION", stream.tags));
               tagged && *tagged - trackStart > 0) {
      length = *tagged - trackStart;
    } else {
      length = origin + duration - trackStart;
    }
    // One unusable audio track fails the whole inspection. A track that starts at or after the end
    // of the timeline and states no length of its own ends here too.
    if (stream.index < 0 || !isPositiveFinite(length)) throw MediaFileImporterError::invalidAudioTrack(stream.index);

    MediaAudioTrack track;
    track.id = MediaAudioTrackID{stream.index};
    // The ordinal counts audio tracks from 1, whereas the id is ffprobe's index over all streams:
    // with video at 0 and audio at 1 and 2, the ordinals are 1 and 2. Filters and packet listings
    // go by the id.
    track.uiOrdinal = static_cast<std::int64_t>(tracks.size()) + 1;
    track.title = trimmedNonEmpty(tagValue("title", stream.tags));
    track.language = trimmedNonEmpty(tagValue("language", stream.tags));
    // "und" is the language code for undetermined and tells the user no more than a missing tag.
    if (track.language && equalIgnoringCase(*track.language, "und")) track.language.reset();
    // A missing or zero count does not fail the inspection; prepareAudio refuses such a track if
    // it is chosen.
    if (stream.channels && *stream.channels > 0) track.channelCount = stream.channels;
    track.timeRange = MediaTimeRange{trackStart, length};
    track.metadataCreationDate = parseCreationDate(tagValue("creation_time", stream.tags));
    track.codecName = trimmedNonEmpty(stream.codecName);
    tracks.push_back(std::move(track));
  }
  if (tracks.empty()) fail(Case::noAudioTracks);

  MediaFileInspection inspection;
  inspection.sourceURL = sourceURL;
  inspection.duration = duration;
  inspection.timelineOrigin = origin;
  inspection.audioTracks = std::move(tracks);
  inspection.sourceIdentity = sourceIdentity;
  inspection.quickTimeCreationDate = parseCreationDate(tagValue("com.apple.quicktime.creationdate", format.tags));
  inspection.containerCreationDate = parseCreationDate(tagValue("creation_time", format.tags));
  return inspection;
}

// ---------------------------------------------------------------------------
// Preparation

std::vector<MediaAudioTrack> FFmpegMediaFileImporter::selectedTracks(
    const std::unordered_set<MediaAudioTrackID>& trackIDs, const MediaFileInspection& inspection) {
  // The result follows the inspection's order and not that of the unordered set, so the same
  // choice gives the same filter graph each time.
  if (trackIDs.empty()) fail(Case::emptyTrackSelection);
  std::vector<MediaAudioTrack> tracks;
  for (const MediaAudioTrack& track : inspection.audioTracks) {
    if (trackIDs.contains(track.id)) tracks.push_back(track);
  }
  // Fewer tracks than ids means that some id is not in this inspection, as when the choice was
  // made for an earlier one.
  if (tracks.size() < trackIDs.size()) fail(Case::staleTrackSelection);
  return tracks;
}

// The container's dates win over those of the tracks. Track dates count only when all chosen
// tracks carry one and it is the same, since a recording cannot be given two dates.
std::optional<Date> FFmpegMediaFileImporter::recordingDate(const std::unordered_set<MediaAudioTrackID>& trackIDs,
                                                           const MediaFileInspection& inspection) {
  // Called even when a container date decides, so that an empty or stale selection fails in each
  // case.
  const std::vector<MediaAudioTrack> tracks = selectedTracks(trackIDs, inspection);
  if (inspection.quickTimeCreationDate) return inspection.quickTimeCreationDate;
  if (inspection.containerCreationDate) return inspection.containerCreationDate;
  std::optional<Date> shared;
  for (const MediaAudioTrack& track : tracks) {
    if (!track.metadataCreationDate) return std::nullopt;
    if (shared && *shared != *track.metadataCreationDate) return std::nullopt;
    shared = track.metadataCreationDate;
  }
  return shared;
}

// Refuses a hopeless destination before the long conversion. The extension may be in any case, so
// "Talk.M4A" passes, and the parent directory must already exist.
void FFmpegMediaFileImporter::validateDestination(DurableFileSystem& fileSystem, const FileURL& destination) {
  std::string extension = pathExtension(destination.lastPathComponent());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct stat directory {};
  const FileURL parent = destination.deletingLastPathComponent();
  if (!isFileURL(destination) || extension != "m4a" || ::stat(parent.fileSystemPath().c_str(), &directory) != 0 ||
      !S_ISDIR(directory.st_mode)) {
    fail(Case::invalidDestination);
  }
  // lstat: a dangling link counts too; the create-only rename would refuse it.
  std::optional<FileStatus> existing;
  try {
    existing = fileSystem.status(destination);
  } catch (const FileError& error) {
    // The parent stopped being a directory since it was looked at: nothing there.
    if (error.errnoValue() != ENOTDIR) throw;
  }
  if (existing) fail(Case::destinationAlreadyExists);
}

// The leading dot hides the file, and the uuid keeps two imports to the same destination apart. It
// lies in the destination's own directory because a rename cannot cross file systems.
FileURL FFmpegMediaFileImporter::temporaryOutputURL(const FileURL& destination, const Uuid& uuid) {
  const std::string name = "." + deletingPathExtension(destination.lastPathComponent()) + ".media-import-" +
                           uuid.uuidString() + ".m4a";
  return destination.deletingLastPathComponent().appending(name, false);
}

// The filters depend on their order: mix down to mono, move the origin to zero, resample while
// filling gaps, then bring to length and number the samples. prepareAudio has made sure that the
// channel count is at least 1; a zero would be divided by here.
std::string FFmpegMediaFileImporter::trackFilterChain(std::size_t position, const MediaAudioTrack& track,
                                                      const std::string& originText,
                                                      const std::string& durationText) {
  const std::int64_t channels = track.channelCount.value_or(1);
  // The weights add up to 1, so full-scale channels cannot overdrive the mix. Stereo gives
  // "pan=mono|c0=0.500000000000*c0+0.500000000000*c1".
  const std::string weight = decimalText(1.0 / static_cast<double>(channels));
  std::string chain = "[0:" + std::to_string(track.id.sourceStreamIndex) + "]";
  chain += "pan=mono|c0=";
  for (std::int64_t channel = 0; channel < channels; ++channel) {
    if (channel > 0) chain += "+";
    chain += weight + "*c" + std::to_string(channel);
  }
  chain += ",";
  // Dividing by TB turns seconds into ticks: with a time base of 1/48000 an origin of 5 takes
  // 240000 ticks off. The parentheses are there for a negative origin.
  chain += "asetpts=PTS-(" + originText + ")/TB,";
  // The application's own low-pass: the default one leaves images of a
  // lower rate's top band (an 8 kHz call's) in the copy.
  chain += "aresample=" + std::to_string(kOutputSampleRate) + ":" + antiAliasedResamplerOptions() + ":";
  // A gap in the track's timestamps, including a late start, becomes silence.
  chain += "async=1:first_pts=0:min_hard_comp=0,";
  // Padding lengthens a short track and the trim below cuts a long one, so all tracks reach the
  // mixer with the same length.
  chain += "apad=whole_dur=" + durationText + ",";
  chain += "atrim=start=0:duration=" + durationText + ",";
  // Timestamps are counted afresh from the sample number. The label must match the one filterGraph
  // lists as the mixer's input.
  chain += "asetpts=N/SR/TB[media_import_" + std::to_string(position) + "]";
  return chain;
}

// Joins one chain per track into a mixer. For two tracks the end reads
// "[media_import_0][media_import_1]amix=inputs=2" with the weights 0.5 and 0.5, separated by a
// space as amix expects.
std::string FFmpegMediaFileImporter::filterGraph(const MediaFileInspection& inspection,
                                                 const std::vector<MediaAudioTrack>& tracks) {
  const std::string originText = decimalText(inspection.timelineOrigin);
  const std::string durationText = decimalText(inspection.duration);
  const std::string weight = decimalText(1.0 / static_cast<double>(tracks.size()));
  std::string graph;
  std::string inputs;
  std::string weights;
  for (std::size_t position = 0; position < tracks.size(); ++position) {
    graph += trackFilterChain(position, tracks[position], originText, durationText) + ";";
    inputs += "[media_import_" + std::to_string(position) + "]";
    weights += (position > 0 ? " " : "") + weight;
  }
  graph += inputs;
  graph += "amix=inputs=" + std::to_string(tracks.size()) + ":duration=longest:";
  // The weights already add up to 1, so amix's own scaling is switched off; it would turn the
  // tracks down a second time.
  graph += "dropout_transition=0:normalize=0:";
  graph += "weights=" + weights + ",";
  // Sample format, rate and layout must agree with the encoder options in ffmpegArguments and with
  // what validatePreparedAudio demands.
  graph += "aformat=sample_fmts=s32p:sample_rates=" + std::to_string(kOutputSampleRate) + ":";
  graph += "channel_layouts=mono,";
  graph += "atrim=start=0:duration=" + durationText + ",";
  graph += "asetpts=N/SR/TB[media_import_output]";
  return graph;
}

// Options ahead of "-i" apply to the input, those after it to the output, so their places matter.
// "-copyts" keeps the source's timestamps, from which the filter graph subtracts the origin;
// otherwise ffmpeg would shift the start by itself. Metadata and chapters of the source are left
// out of the copy.
std::vector<std::string> FFmpegMediaFileImporter::ffmpegArguments(const MediaFileInspection& inspection,
                                                                  const std::vector<MediaAudioTrack>& tracks,
                                                                  const FileURL& outputURL) {
  // A damaged packet is dropped and its time stays silent (the filter graph
  // fills gaps), however many there are: inspection has told what decodes.
  // So is a frame whose channels or rate differ from the first (a damaged
  // MP3 header): a changed input would rebuild the filter graph, which then
  // starts its timeline again.
  return {"-hide_banner", "-nostdin", "-loglevel", "error", "-nostats", "-max_error_rate", "1", "-abort_on",
          "empty_output", "-protocol_whitelist", "file", "-copyts", "-flags", "+drop_changed", "-i",
          inspection.sourceURL.fileSystemPath(), "-filter_complex", filterGraph(inspection, tracks), "-map",
          "[media_import_output]", "-map_metadata", "-1", "-map_chapters", "-1", "-vn", "-sn", "-dn", "-c:a", "alac",
          "-ar", std::to_string(kOutputSampleRate), "-ac", "1", "-sample_fmt", "s32p", "-bits_per_raw_sample", "24",
          // The muxer's default time scale is milliseconds, too coarse for the
          // one-sample duration check; the sample rate keeps every sample.
          "-movie_timescale", std::to_string(kOutputSampleRate), "-f", "ipod",
          // The file exists already, made by us with the owner's rights only;
          // ffmpeg writes into it and keeps its mode.
          "-y", outputURL.fileSystemPath()};
}

// Holds the finished file against what ffmpegArguments asked for, so a changed option there needs
// a change here. Missing values equal none of the expected ones and therefore fail.
void FFmpegMediaFileImporter::validatePreparedAudio(const FFprobeDocument& document, double expectedDuration) {
  if (document.error || !document.format) fail(Case::invalidPreparedAudio);
  std::optional<double> duration = parseNumber(document.format->duration);
  // The length may be off by one output sample, which allows for the rounding of times to text and
  // ticks.
  if (!isPositiveFinite(duration) || std::abs(*duration - expectedDuration) > 1.0 / kOutputSampleRate) {
    fail(Case::invalidPreparedAudio);
  }
  if (document.streams.size() != 1) fail(Case::invalidPreparedAudio);
  const FFprobeDocument::Stream& stream = document.streams.front();
  if (stream.codecType != "audio" || stream.codecName != "alac" || stream.channels != 1 ||
      stream.sampleRate != std::to_string(kOutputSampleRate) || stream.sampleFormat != "s32p" ||
      stream.bitsPerRawSample != "24") {
    fail(Case::invalidPreparedAudio);
  }
}

std::int64_t FFmpegMediaFileImporter::preparedAudioByteBound(double duration) {
  constexpr long double kFrameSamples = 4096;
  // An uncompressed frame's header and end, the sample-size and chunk-offset
  // entries of the container: well under 32 bytes a frame.
  constexpr long double kFrameOverhead = 32;
  // The file's type, movie header and the codec's configuration.
  constexpr long double kFileOverhead = 65'536;
  // Three bytes for each 24-bit mono sample. One million samples make 3,000,000 bytes, plus 245
  // frames of 32 bytes, 7,840, plus 65,536 for the file: 3,073,376. A negative duration counts as
  // zero.
  const long double samples = std::ceil(std::max<long double>(duration, 0) * kOutputSampleRate);
  const long double bytes = samples * 3 + std::ceil(samples / kFrameSamples) * kFrameOverhead + kFileOverhead;
  // Converting a floating value beyond the range of the integer type is undefined, so huge and
  // non-finite results become the largest integer, which checkSpace then compares with the free
  // space.
  constexpr auto kMax = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
  return bytes >= kMax || !std::isfinite(static_cast<double>(bytes)) ? std::numeric_limits<std::int64_t>::max()
                                                                     : static_cast<std::int64_t>(bytes);
}

// A conversion that cannot fit would fill the disk the library lives on
// before it failed; the installer refuses a download the same way.
void FFmpegMediaFileImporter::checkSpace(const FileURL& destination, double duration) {
  // Asks about the destination's directory, which is where the temporary file is written too. A
  // bound exactly equal to the free space still passes.
  struct statvfs info {};
  const std::string directory = destination.deletingLastPathComponent().fileSystemPath();
  // Without an answer the conversion runs, and a full disk stops it.
  if (::statvfs(directory.c_str(), &info) != 0) return;
  // f_bavail: what an unprivileged writer may still use, not the root reserve.
  const unsigned __int128 free = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  // Block count times block size can exceed 64 bits on paper, hence the wider product, cut back
  // here to what the signed type can hold.
  const auto available = static_cast<std::int64_t>(
      std::min(free, static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())));
  const std::int64_t required = preparedAudioByteBound(duration);
  if (required > available) throw MediaFileImporterError::insufficientSpace(required, available);
}

// The references are held across a suspension, so the caller must keep the arguments alive until
// the task is done; prepareAudio does so by awaiting it at once.
Task<void> FFmpegMediaFileImporter::convert(const MediaFileInspection& inspection,
                                            const std::vector<MediaAudioTrack>& tracks, const FileURL& temporary) {
  LocalProcessInvocation invocation;
  invocation.executableURL = paths_.ffmpegURL;
  invocation.arguments = ffmpegArguments(inspection, tracks, temporary);
  invocation.environment = processEnvironment();
  // ffmpeg writes the file; a byte on standard output is a failure.
  invocation.maximumStandardOutputByteCount = 0;
  std::optional<LocalProcessResult> result;
  try {
    Task<LocalProcessResult> running = runner_.run(std::move(invocation));
    result = co_await std::move(running);
  } catch (const LocalProcessRunnerError&) {
    // As in runFFprobe, a cancellation is reported as itself and not as a failed conversion.
    checkCancellation();
    throw MediaFileImporterError::preparationFailed(-1);
  }
  // Without "-xerror" ffmpeg may end with status 0 after a write failed;
  // its report of a full disk is the failure then.
  const bool fullDisk = reportsFullDisk(result->diagnosticTail);
  if (result->exitStatus != 0 || fullDisk) throw MediaFileImporterError::preparationFailed(result->exitStatus, fullDisk);
}

// Blocks on the disk, so prepareAudio runs it through runBlocking. The owner's rights are set
// while the file still has its temporary name, so it never appears under its final name with wider
// ones.
void FFmpegMediaFileImporter::publish(const FileURL& temporary, const FileURL& destination) const {
  try {
    // ffmpeg made the file under the process's mask; the record's audio is
    // the user's alone, as every other file of the record.
    restrictToOwner(temporary.fileSystemPath());
    // Once published, a failure or a cancellation takes back this very
    // file, and only it.
    RecordFilePublication publication;
    publication.checkpoint = [] { checkCancellation(); };
    filePublisher_.publish(temporary.fileSystemPath(), destination.fileSystemPath(), publication);
  } catch (const ExclusiveFilePublicationError& error) {
    // Each listed case throws. The rethrow below the switch is reached only by a value outside the
    // list.
    switch (error.errorCase()) {
      case ExclusiveFilePublicationError::Case::destinationAlreadyExists: fail(Case::destinationAlreadyExists);
      case ExclusiveFilePublicationError::Case::invalidSource: fail(Case::invalidPreparedAudio);
      case ExclusiveFilePublicationError::Case::publicationFailed:
        throw MediaFileImporterError::publicationFailed(error.errnoValue());
    }
    throw;
  }
}

// Everything that can fail cheaply is checked before the temporary file exists; from its creation
// on, each exit passes a removal. The inspection may be old by the time it comes back, which is
// why the source is verified again before the conversion.
Task<PreparedMediaAudio> FFmpegMediaFileImporter::prepareAudio(MediaFileInspection inspection,
                                                               std::unordered_set<MediaAudioTrackID> trackIDs,
                                                               FileURL destinationURL) {
  co_await hopTo(executor());
  checkCancellation();
  checkRuntime();
  const std::vector<MediaAudioTrack> tracks = selectedTracks(trackIDs, inspection);
  const std::optional<Date> date = recordingDate(trackIDs, inspection);
  for (const MediaAudioTrack& track : tracks) {
    // Inspection lets an unknown channel count pass, but the mono mix needs it for its weights.
    if (!track.channelCount || *track.channelCount < 1) {
      throw MediaFileImporterError::invalidAudioTrack(track.id.sourceStreamIndex);
    }
  }
  // The choice may hold only poor tracks, although the inspection passed on the strength of a
  // better one, so the minimum is tested again for the chosen tracks.
  if (inspection.duration - unreadableDuration(tracks) < kMinimumAudioDuration) fail(Case::insufficientAudio);
  verifySourceUnchanged(inspection);
  const FileURL destination = standardized(destinationURL);
  validateDestination(filePublisher_.fileSystem(), destination);
  checkSpace(destination, inspection.duration);
  const FileURL temporary = temporaryOutputURL(destination, Uuid::random());
  // Made here, create-only, so that the audio is never readable by others,
  // not even while ffmpeg writes it under the process's mask.
  UniqueFd created(::open(temporary.fileSystemPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
  // Thrown outside the try block: nothing of ours has been created yet, so there is nothing to
  // remove. A name already taken fails here because of O_EXCL.
  if (!created) throw MediaFileImporterError::publicationFailed(errno);
  created.reset();

  try {
    Task<void> converting = convert(inspection, tracks, temporary);
    co_await std::move(converting);
    checkCancellation();
    // A source that changed while ffmpeg read it may have left a mixture of old and new audio in
    // the copy. The second check, after the probe, covers the time up to publication.
    verifySourceUnchanged(inspection);
    Task<FFprobeDocument> probing = probe(temporary);
    FFprobeDocument written = co_await std::move(probing);
    checkCancellation();
    validatePreparedAudio(written, inspection.duration);
    verifySourceUnchanged(inspection);
    // Flushing a large file waits on the disk: off the actor's executor.
    co_await runBlocking([this, &temporary, &destination] { publish(temporary, destination); });
  } catch (...) {
    // Reached by errors and cancellation alike, so neither leaves a half-written file beside the
    // destination.
    removeItemQuietly(temporary.fileSystemPath());
    throw;
  }
  // Nothing is left after a rename; a failed removal is of no concern.
  removeItemQuietly(temporary.fileSystemPath());
  // The duration returned is that of the inspection, which validatePreparedAudio found to match
  // the written file to within one sample.
  co_return PreparedMediaAudio{destination, inspection.duration, date, unreadableDuration(tracks)};
}

}  // namespace korvello
