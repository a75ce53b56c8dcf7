/*
 * Renders a record's facts and texts as Markdown with front matter, and rewrites two lines of such
 * a text when its files move. Rendering joins `key: 'value'` lines and appends three sections.
 * Relocation finds the block between the "---" lines, lets `fieldRange` locate each key's bytes,
 * and puts in text made by the same `quoted` and `singleLine` helpers. Writer and scanner must
 * therefore agree on doubled quotes and on what counts as a line break. All ranges are byte
 * offsets into the text as it was passed in.
 */
#include "records/files/record_markdown_metadata.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "domain/settings/app_strings.h"
#include "core/text/text.h"
#include "records/record.h"

namespace korvello {

namespace {

// Every "\r\n" becomes "\n", then whitespace and newlines go from both ends.
std::string normalized(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only a "\r" in front of "\n", which the next turn then copies; a lone "\r" stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined.push_back(text[i]);
  }
  // Decoded so that a space of several bytes is tested and trimmed whole. A text of nothing but
  // whitespace ends with `begin == end` and gives an empty string.
  std::u32string scalars = text::toUtf32(joined);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && text::isWhitespaceOrNewline(scalars[begin])) ++begin;
  while (end > begin && text::isWhitespaceOrNewline(scalars[end - 1])) --end;
  if (begin == 0 && end == scalars.size()) return joined;
  return text::fromUtf32(std::u32string_view(scalars).substr(begin, end - begin));
}

// The same seven characters that `lineTerminatorLength` finds as bytes. The two must match, or a
// break that the scanner honours could survive inside a written title or path.
bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' ||
         c == U'\u2029';
}

// The text on one line, each line break a space: a line break inside a
// value would let a line "---" of it end the front matter early, or a line
// of it pass for another key's on the next rewrite.
std::string singleLine(std::string text) {
  // Only "\n", "\v", "\f", "\r" and non-ASCII scalars can be line breaks.
  bool mayBreak = std::any_of(text.begin(), text.end(), [](char c) {
    return c == '\n' || c == '\v' || c == '\f' || c == '\r' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!mayBreak) return text;
  std::u32string scalars = text::toUtf32(text);
  // One space per character, so "\r\n" in a path becomes two; a title has passed `normalized`
  // first and gets one.
  for (char32_t& c : scalars) {
    if (isLineBreak(c)) c = U' ';
  }
  return text::fromUtf32(scalars);
}

std::string singleLineTitle(std::string_view title) { return singleLine(normalized(title)); }

// Doubles each quote, as `quotedValueEnd` expects: the title it's is written as title: 'it''s'.
std::string quoted(std::string_view key, std::string_view value) {
  std::string out(key);
  out += ": '";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string section(std::string_view heading, std::string_view body) {
  return "## " + std::string(heading) + "\n\n" + normalized(body);
}

// Rounded to the nearest second, halves away from zero. A duration that is
// not finite or does not fit 64 bits is written as 0.
long long roundedSeconds(double duration) {
  if (!std::isfinite(duration)) return 0;
  double rounded = std::round(duration);
  // Tested before the cast, since converting a double outside the range of `long long` is
  // undefined behaviour. -2^63 itself fits, hence the strict comparison.
  if (rounded >= 9.2233720368547748e18 || rounded < -9.2233720368547758e18) return 0;
  return static_cast<long long>(rounded);
}

// Line terminators as the regular-expression engine of the format's reader
// knows them: "\n", "\v", "\f", "\r", U+0085, U+2028, U+2029.
std::size_t lineTerminatorLength(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The result is a length in bytes. "\r\n" counts as 1 here; `fieldRange` widens it to 2.
  if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// The end of a quoted value that starts just behind its opening quote at
// `i`: the position behind the closing quote, when that quote is followed by
// the end of the region or a line terminator. Values may span lines ('' is an
// escaped quote; any other character, newlines included, is content).
std::optional<std::size_t> quotedValueEnd(std::string_view text, std::size_t i, std::size_t end) {
  while (i < end) {
    if (text[i] != '\'') {
      ++i;
      continue;
    }
    // A doubled quote is skipped as a pair before a lone one is looked for, so in 'a''' the two
    // quotes after the a are content and the last one closes.
    if (i + 1 < end && text[i + 1] == '\'') {
      i += 2;
      continue;
    }
    std::size_t after = i + 1;
    // Cut at `end` so that the look-ahead stays inside the region. A lone quote with other text
    // behind it, as in 'a' b, means the value is not well formed.
    if (after == end || lineTerminatorLength(text.substr(0, end), after) > 0) return after;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The base is built first, so the message copies `key` before it is moved into `key_`.
RecordMarkdownRelocationError::RecordMarkdownRelocationError(Case c, std::string key)
    : Error("RecordMarkdownRelocationError", static_cast<int>(c),
            c == Case::invalidField ? "invalidField: " + key : std::string("invalidFrontMatter")),
      case_(c),
      key_(std::move(key)) {}

RecordMarkdownRelocationError RecordMarkdownRelocationError::invalidField(std::string key) {
  return RecordMarkdownRelocationError(Case::invalidField, std::move(key));
}

RecordMarkdownRelocationError RecordMarkdownRelocationError::invalidFrontMatter() {
  return RecordMarkdownRelocationError(Case::invalidFrontMatter, {});
}

RecordMarkdownMetadata::RecordMarkdownMetadata(const Record& record, bool summaryPresent) {
  RecordAudioSourceSnapshot source = record.audioSourceSnapshot();
  id = record.id();
  date = record.date();
  duration = record.duration();
  hasSummary = summaryPresent;
  recordLanguage = record.recordLanguage();
  recordTranscriptionMode = record.transcriptionMode();
  if (auto raw = record.realtimeWhisperModelRawValue()) realtimeWhisperModel = whisperModelFromRawValue(*raw);
  // Engine and Lomarind model stay raw text, so a value this program does not know is still
  // written out.
  fullAudioTranscriptionEngineRawValue = record.fullAudioTranscriptionEngineRawValue();
  if (auto raw = record.fullAudioWhisperCppModelRawValue()) fullAudioWhisperCppModel = whisperModelFromRawValue(*raw);
  fullAudioLomarindModelRawValue = record.fullAudioLomarindModelRawValue();
  audioOrigin = source.origin();
  audioRecordingEngineID = source.audioRecordingEngineID();
  cloudAPIBaseURL = record.cloudAPIBaseURL().value_or("");
  audioFilePath = FileURL::file(fileSystemPathOf(record.audioFilePath()).value_or(""));
}

std::optional<LomarindModel> RecordMarkdownMetadata::fullAudioLomarindModel() const {
  // An absent engine compares unequal too and ends here.
  if (fullAudioTranscriptionEngineRawValue != "lomarindTessivane") return std::nullopt;
  if (!fullAudioLomarindModelRawValue) return LomarindModel::legacyTurbo626MB;
  return lomarindModelFromRawValue(*fullAudioLomarindModelRawValue);
}

std::string RecordMarkdownMetadata::frontMatter(std::string_view title, std::string_view summary,
                                                std::string_view notes, std::string_view transcript,
                                                const AppStrings& strings) const {
  long long seconds = roundedSeconds(duration);
  // Only the clock text is clamped: -5 gives durationSeconds: -5 beside 00:00:00. A duration of
  // 3725.4 gives 3725 and 01:02:05, and hours can exceed two digits.
  long long clamped = std::max(0LL, seconds);
  std::vector<std::string> lines;
  // 13 fixed lines and up to 5 optional ones.
  lines.reserve(18);
  lines.push_back("---");
  lines.push_back(quoted("id", id.uuidString()));
  lines.push_back(quoted("title", singleLineTitle(title)));
  lines.push_back(quoted("date", formatIso8601(date)));
  lines.push_back(fmt::format("durationSeconds: {}", seconds));
  lines.push_back(quoted("durationText", fmt::format("{:02}:{:02}:{:02}", clamped / 3600, (clamped % 3600) / 60,
                                                     clamped % 60)));
  lines.push_back(quoted("recordLanguage", recordLanguage.rawValue()));
  lines.push_back(quoted("transcriptionMode", rawValue(recordTranscriptionMode)));
  lines.push_back(quoted("audioOrigin", rawValue(audioOrigin)));
  // An absent value leaves out its whole line, unlike `cloudAPIBaseURL` below, which is written
  // even when empty.
  if (realtimeWhisperModel) lines.push_back(quoted("realtimeWhisperModel", rawValue(*realtimeWhisperModel)));
  if (fullAudioTranscriptionEngineRawValue) {
    lines.push_back(quoted("fullAudioTranscriptionEngine", *fullAudioTranscriptionEngineRawValue));
  }
  if (fullAudioWhisperCppModel) lines.push_back(quoted("fullAudioTranscriptionModel", rawValue(*fullAudioWhisperCppModel)));
  if (fullAudioLomarindModelRawValue) lines.push_back(quoted("fullAudioLomarindModel", *fullAudioLomarindModelRawValue));
  if (audioRecordingEngineID) lines.push_back(quoted("audioRecordingEngine", rawValue(*audioRecordingEngineID)));
  lines.push_back(quoted("cloudAPIBaseURL", cloudAPIBaseURL));
  lines.push_back(quoted("audioFilePath", singleLine(audioFilePath.fileSystemPath())));
  // Written without quotes, like durationSeconds, so `fieldRange` does not find these two keys.
  lines.push_back(std::string("hasSummary: ") + (hasSummary ? "true" : "false"));
  lines.push_back("---");

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  out += "\n\n" + section(strings.text(StringKey::summaryTab), summary);
  out += "\n\n" + section(strings.text(StringKey::notesTab), notes);
  out += "\n\n" + section(strings.text(StringKey::transcriptTab), transcript);
  return out;
}

std::string RecordMarkdownMetadata::frontMatter(std::string_view title, std::string_view summary,
                                                std::string_view notes, std::string_view transcript) const {
  // Built once, on the first call; C++ makes that initialization thread-safe.
  static const AppStrings russian(AppLanguage::ru);
  return frontMatter(title, summary, notes, transcript, russian);
}

TextByteRange RecordMarkdownMetadata::fieldRange(std::string_view key, std::string_view text, TextByteRange region) {
  std::string prefix = std::string(key) + ": '";
  std::optional<TextByteRange> found;
  std::size_t searchFrom = region.begin;
  std::size_t lineStart = region.begin;
  while (lineStart <= region.end) {
    // `searchFrom` skips lines that lie inside the value already found. With title: 'a then title:
    // '' then b' on three lines, the middle line would otherwise count as a second title and
    // throw.
    if (lineStart >= searchFrom && region.end - lineStart >= prefix.size() &&
        text.substr(lineStart, prefix.size()) == prefix) {
      // A line whose value is not closed properly is no match, and the search goes on.
      if (auto end = quotedValueEnd(text, lineStart + prefix.size(), region.end)) {
        if (found) throw RecordMarkdownRelocationError::invalidField(std::string(key));
        found = TextByteRange{lineStart, *end};
        searchFrom = *end;
      }
    }
    // The next line starts behind the next line terminator ("\r\n" is one).
    std::size_t i = lineStart;
    std::size_t length = 0;
    while (i < region.end && (length = lineTerminatorLength(text.substr(0, region.end), i)) == 0) ++i;
    if (i >= region.end) break;
    if (text[i] == '\r' && i + 1 < region.end && text[i + 1] == '\n') length = 2;
    lineStart = i + length;
  }
  if (!found) throw RecordMarkdownRelocationError::invalidField(std::string(key));
  return *found;
}

std::string RecordMarkdownMetadata::relocatedFrontMatter(std::string_view text, const std::optional<std::string>& title,
                                                         std::string_view newAudioFilePath) {
  std::size_t bodyStart;
  if (text.substr(0, 4) == "---\n") {
    bodyStart = 4;
  } else if (text.substr(0, 5) == "---\r\n") {
    bodyStart = 5;
  } else {
    throw RecordMarkdownRelocationError::invalidFrontMatter();
  }
  // The closing line: "\r?\n---" followed by a line break or the end of the text.
  std::optional<std::size_t> regionEnd;
  // Starting at `bodyStart` leaves out the break of the opening line, so "---\n---" has no closing
  // line and is refused. A line such as "----" is passed over, because neither a break nor the end
  // follows its third hyphen.
  for (std::size_t p = text.find("\n---", bodyStart); p != std::string_view::npos; p = text.find("\n---", p + 1)) {
    std::size_t after = p + 4;
    if (after == text.size()) {
      regionEnd = after;
    } else if (text[after] == '\n') {
      regionEnd = after + 1;
    } else if (text.substr(after, 2) == "\r\n") {
      regionEnd = after + 2;
    }
    if (regionEnd) break;
  }
  if (!regionEnd) throw RecordMarkdownRelocationError::invalidFrontMatter();
  TextByteRange region{0, *regionEnd};

  struct Replacement {
    TextByteRange range;
    std::string text;
  };
  std::vector<Replacement> replacements;
  // Without a title its line is not looked up, so a missing one is no error then. Both lookups
  // finish before anything is replaced.
  if (title) replacements.push_back({fieldRange("title", text, region), quoted("title", singleLineTitle(*title))});
  replacements.push_back(
      {fieldRange("audioFilePath", text, region), quoted("audioFilePath", singleLine(std::string(newAudioFilePath)))});
  // Last range first: replacing at byte 200 leaves an earlier range at byte 50 where it was, while
  // the other order would shift the later one whenever the length changed.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.range.begin > b.range.begin; });
  // One key's line inside the other's value (a title spanning lines) is no
  // line of its own: replacing both would cut the outer one's replacement.
  if (replacements.size() == 2 && replacements[0].range.begin < replacements[1].range.end) {
    // Names the key that starts later, which is the inner one.
    throw RecordMarkdownRelocationError::invalidField(replacements[0].text.starts_with("title: ") ? "title"
                                                                                                  : "audioFilePath");
  }
  std::string out(text);
  for (const Replacement& r : replacements) out.replace(r.range.begin, r.range.end - r.range.begin, r.text);
  return out;
}

}  // namespace korvello
