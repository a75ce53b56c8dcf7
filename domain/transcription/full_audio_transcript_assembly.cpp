/*
 * Turns recognition results into transcript Markdown and the output that goes with it. Blocks are
 * first normalized, ordered by start time where the times allow it, and given speaker labels only
 * when attribution is available. For the plain and large-fragment formats, neighbouring blocks of
 * one speaker then pass through a layout object that measures them in grapheme clusters and finds
 * sentence ends, from which paragraph ends are chosen. Timecoded formats throw when text has no
 * valid times, while the others fall back to sentences of the plain text. The output's turns and
 * speakers are gathered from the original blocks, not from the Markdown.
 */
#include "domain/transcription/full_audio_transcript_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/post_recording_processing_output.h"

namespace korvello {
namespace {

using Block = TranscriptDocument::Block;

constexpr char32_t kEllipsis = U'\u2026';
// Both bounds are inclusive and count the joining spaces too: blocks of 250 and 249 characters
// make a paragraph of exactly 500.
constexpr int kShortestParagraph = 500;
constexpr int kLongestParagraph = 700;

std::string trimmed(std::string_view text) {
  std::u32string s = text::toUtf32(text);
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && text::isWhitespaceOrNewline(s[begin])) ++begin;
  while (end > begin && text::isWhitespaceOrNewline(s[end - 1])) --end;
  return text::fromUtf32(std::u32string_view(s).substr(begin, end - begin));
}

bool isNewlineCharacter(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// A closing character: every scalar a quotation mark or closing/final punctuation.
bool isClosingCharacter(std::u32string_view character) {
  // Without this check the loop below would accept an empty character as a closing one.
  if (character.empty()) return false;
  for (char32_t c : character) {
    if (!(text::isQuotationMark(c) || text::isClosePunctuation(c) || text::isFinalPunctuation(c))) return false;
  }
  return true;
}

// The last character of `text` that is not a closing character, as scalars.
std::optional<std::u32string> lastNonClosingCharacter(std::string_view text) {
  // The boundaries are byte offsets with both ends of the text included, so neighbouring pairs
  // delimit one character. Walking back over "Yes!»" skips the quotation mark and returns "!". A
  // text made up of closing characters alone gives no result.
  std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
  for (std::size_t k = bounds.size(); k >= 2; --k) {
    std::u32string character = text::toUtf32(text.substr(bounds[k - 2], bounds[k - 1] - bounds[k - 2]));
    if (!isClosingCharacter(character)) return character;
  }
  return std::nullopt;
}

// Compares the whole character with the single ellipsis scalar, so three separate full stops do
// not count here.
bool endsWithEllipsis(std::string_view text) {
  auto last = lastNonClosingCharacter(text);
  return last && *last == std::u32string(1, kEllipsis);
}

bool isProperlyEnded(std::string_view sentence) {
  auto last = lastNonClosingCharacter(sentence);
  if (!last) return false;
  // The ellipsis is accepted explicitly, so it does not depend on the sentence-terminal property
  // tested below.
  if (*last == std::u32string(1, kEllipsis)) return true;
  return std::any_of(last->begin(), last->end(), [](char32_t c) { return text::isSentenceTerminal(c); });
}

// The byte length of `sentence` without its trailing white-space characters.
std::size_t lengthWithoutTrailingWhitespace(std::string_view sentence) {
  // Steps back by whole grapheme clusters and tests the first scalar of each, so a carriage return
  // with its line feed goes as one. A sentence of white space alone gives 0.
  std::vector<std::size_t> bounds = text::graphemeBoundaries(sentence);
  std::size_t k = bounds.size() - 1;
  while (k > 0) {
    std::u32string character = text::toUtf32(sentence.substr(bounds[k - 1], bounds[k] - bounds[k - 1]));
    if (character.empty() || !text::isWhitespaceOrNewline(character.front())) break;
    --k;
  }
  return bounds[k];
}

// Layout of one run of same-speaker blocks, computed once: block offsets in the
// joined text, grapheme starts, and the blocks that end sentences.
class Run {
public:
  // Joins the texts with single spaces and records byte offsets: "One." and "Two." give starts 0
  // and 5, ends 4 and 9. The join must be complete before boundaries are computed, and the
  // sentence search needs both the offsets and the grapheme boundaries. Only pointers are kept, so
  // the blocks must outlive this object.
  explicit Run(const std::vector<const Block*>& blocks) : blocks_(blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) joined_ += ' ';
      starts_.push_back(joined_.size());
      joined_ += blocks[i]->text;
      ends_.push_back(joined_.size());
    }
    graphemes_ = text::graphemeBoundaries(joined_);
    findSentenceEnds();
  }

  std::size_t size() const { return blocks_.size(); }
  const std::vector<std::size_t>& sentenceEnds() const { return sentenceEnds_; }

  // Characters from the start of block a to the end of block v; a character
  // that the start of block a falls inside counts as well.
  int length(std::size_t a, std::size_t v) const {
    return static_cast<int>(graphemeIndexAtOrBefore(ends_[v]) - graphemeIndexAtOrBefore(starts_[a]));
  }

private:
  // Rounds a byte offset down to the character that contains it. With boundaries 0, 1 and 3, byte
  // 2 gives index 1: the first boundary above it is at index 2, less one.
  std::size_t graphemeIndexAtOrBefore(std::size_t byte) const {
    auto it = std::upper_bound(graphemes_.begin(), graphemes_.end(), byte);
    return static_cast<std::size_t>(it - graphemes_.begin()) - 1;
  }

  // Marks the blocks after which a paragraph may end. Sentences are found in the joined text,
  // because one sentence may span several blocks, and a sentence counts only if its end falls
  // exactly on a block's end.
  void findSentenceEnds() {
    std::map<std::size_t, std::size_t> blockEndingAt;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (std::binary_search(graphemes_.begin(), graphemes_.end(), ends_[i])) blockEndingAt[ends_[i]] = i;
    }
    std::vector<bool> isEnd(blocks_.size(), false);
    std::vector<std::size_t> sentences = text::sentenceBoundaries(joined_);
    for (std::size_t k = 0; k + 1 < sentences.size(); ++k) {
      std::string_view sentence = std::string_view(joined_).substr(sentences[k], sentences[k + 1] - sentences[k]);
      // A sentence segment includes the space before the next one. That space must be cut off, or
      // the end offset would lie past the block's end and find no match.
      std::string_view kept = sentence.substr(0, lengthWithoutTrailingWhitespace(sentence));
      if (!isProperlyEnded(kept)) continue;
      auto it = blockEndingAt.find(sentences[k] + kept.size());
      if (it != blockEndingAt.end()) isEnd[it->second] = true;
    }
    // An ellipsis ends a sentence at its block's end even if the segmentation found no boundary
    // there.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (endsWithEllipsis(blocks_[i]->text)) isEnd[i] = true;
    }
    // Collecting from the flags keeps the positions ascending and free of duplicates when both
    // passes mark the same block, as the paragraph choice requires.
    for (std::size_t i = 0; i < isEnd.size(); ++i)
      if (isEnd[i]) sentenceEnds_.push_back(i);
  }

  std::vector<const Block*> blocks_;
  std::string joined_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> ends_;
  std::vector<std::size_t> graphemes_;
  std::vector<std::size_t> sentenceEnds_;
};

// Picks the paragraph end among `candidates` (ascending block positions).
std::size_t chooseParagraphEnd(const Run& run, std::size_t a, const std::vector<std::size_t>& candidates) {
  std::optional<std::size_t> best;
  int bestDistance = 0;
  for (std::size_t v : candidates) {
    int length = run.length(a, v);
    if (length >= kShortestParagraph && length <= kLongestParagraph) return v;
    if (length > kLongestParagraph) {
      int distance = length - kLongestParagraph;
      // The strict comparison lets the shorter paragraph win a tie. Later candidates are longer
      // still, so the search can stop here.
      return (!best || distance < bestDistance) ? v : *best;
    }
    int distance = kShortestParagraph - length;
    if (!best || distance < bestDistance) {
      best = v;
      bestDistance = distance;
    }
  }
  // Reached when the candidates run out below 500 characters; the longest of them was kept.
  return *best;
}

// Cuts one run into paragraphs from left to right. While sentence ends remain, only they are
// candidates; after the last one any block may end a paragraph. The chosen end is never before the
// start, so each pass consumes at least one block.
void appendParagraphs(const std::vector<const Block*>& blocks, std::vector<Block>& out) {
  Run run(blocks);
  const std::vector<std::size_t>& ends = run.sentenceEnds();
  std::size_t nextEnd = 0;
  std::size_t a = 0;
  while (a < run.size()) {
    while (nextEnd < ends.size() && ends[nextEnd] < a) ++nextEnd;
    std::vector<std::size_t> candidates;
    if (nextEnd < ends.size()) {
      candidates.assign(ends.begin() + static_cast<std::ptrdiff_t>(nextEnd), ends.end());
    } else {
      candidates.resize(run.size() - a);
      std::iota(candidates.begin(), candidates.end(), a);
    }
    std::size_t v = chooseParagraphEnd(run, a, candidates);
    Block paragraph;
    paragraph.speakerLabel = blocks[a]->speakerLabel;
    for (std::size_t i = a; i <= v; ++i) {
      if (i > a) paragraph.text += ' ';
      paragraph.text += blocks[i]->text;
    }
    paragraph.startTime = blocks[a]->startTime;
    paragraph.endTime = blocks[v]->endTime;
    out.push_back(std::move(paragraph));
    a = v + 1;
  }
}

// The upper limit is 2^63, the first value that a signed 64-bit integer cannot hold, so the later
// conversion to whole seconds stays defined. Callers check for negative times themselves.
bool validTime(double t) { return std::isfinite(t) && t < 9223372036854775808.0; }

}  // namespace

std::string normalizedText(std::string_view text) {
  std::u32string s = text::toUtf32(text);
  std::u32string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (char32_t c : s) {
    if (text::isWhitespaceOrNewline(c)) {
      // White space is only remembered here and written before the next visible character, so
      // leading and trailing space vanish: "  b\t two " becomes "b two".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += U' ';
    pendingSpace = false;
    out += c;
  }
  return text::fromUtf32(out);
}

std::vector<Block> documentBlocks(const std::vector<FullAudioTranscriptBlock>& blocks, bool keepingSpeakers) {
  // Keeps the unrounded start beside the block, because rounding loses the order: 2.9 and 2.2 both
  // become 2.
  struct Converted {
    double start;
    Block block;
  };
  std::vector<Converted> converted;
  converted.reserve(blocks.size());
  for (const auto& block : blocks) {
    std::string text = normalizedText(block.text);
    // Blank blocks are dropped before their times are looked at, so missing or invalid times on
    // them do not throw.
    if (text.empty()) continue;
    if (!block.startTime || !block.endTime) throw LocalPostRecordingProcessorError::invalidTranscriptTimecodes();
    double start = *block.startTime;
    double end = *block.endTime;
    if (!validTime(start) || !validTime(end) || start < 0 || end < start) {
      throw LocalPostRecordingProcessorError::invalidTranscriptTimecodes();
    }
    Block out;
    if (keepingSpeakers && block.speaker) {
      std::string label = normalizedText(*block.speaker);
      if (!label.empty()) out.speakerLabel = std::move(label);
    }
    out.text = std::move(text);
    out.startTime = static_cast<std::int64_t>(std::floor(start));
    out.endTime = static_cast<std::int64_t>(std::floor(end));
    converted.push_back({start, std::move(out)});
  }
  std::stable_sort(converted.begin(), converted.end(),
                   [](const Converted& x, const Converted& y) { return x.start < y.start; });
  std::vector<Block> result;
  result.reserve(converted.size());
  for (auto& c : converted) result.push_back(std::move(c.block));
  return result;
}

// Splits the blocks wherever the label changes and lays out each run by itself, so no paragraph
// mixes speakers. Neighbouring blocks without a label compare equal and form a run too.
std::vector<Block> groupedIntoParagraphs(const std::vector<Block>& blocks) {
  std::vector<Block> paragraphs;
  std::size_t runStart = 0;
  while (runStart < blocks.size()) {
    std::size_t runEnd = runStart + 1;
    while (runEnd < blocks.size() && blocks[runEnd].speakerLabel == blocks[runStart].speakerLabel) ++runEnd;
    std::vector<const Block*> run;
    for (std::size_t i = runStart; i < runEnd; ++i) run.push_back(&blocks[i]);
    appendParagraphs(run, paragraphs);
    runStart = runEnd;
  }
  return paragraphs;
}

std::vector<Block> sentenceBlocks(std::string_view plainText) {
  std::vector<Block> blocks;
  std::u32string all = text::toUtf32(plainText);
  std::size_t lineStart = 0;
  // The loop runs one step past the last character so that a final line without a newline is
  // handled too. A carriage return and line feed pair yields an empty line between them, which
  // adds no block.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !isNewlineCharacter(all[i])) continue;
    std::string line = text::fromUtf32(std::u32string_view(all).substr(lineStart, i - lineStart));
    lineStart = i + 1;
    std::vector<std::size_t> bounds = text::sentenceBoundaries(line);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      std::string sentence = normalizedText(std::string_view(line).substr(bounds[k], bounds[k + 1] - bounds[k]));
      if (!sentence.empty()) blocks.push_back(Block{std::nullopt, std::move(sentence), std::nullopt, std::nullopt});
    }
  }
  return blocks;
}

std::string assembleTranscript(const FullAudioTranscriptionResult& result, TranscriptFormat format) {
  bool attributed = result.attribution.isAvailable();
  std::vector<Block> blocks;
  if (hasTimecodes(format)) {
    blocks = documentBlocks(result.blocks, attributed);
    if (blocks.empty()) {
      // Blank plain text gives an empty transcript without any header, but real text cannot be
      // given times and is refused.
      if (!trimmed(result.plainText).empty()) throw LocalPostRecordingProcessorError::invalidTranscriptTimecodes();
      return {};
    }
  } else {
    std::vector<const FullAudioTranscriptBlock*> ordered;
    bool allTimed = true;
    for (const auto& block : result.blocks) {
      ordered.push_back(&block);
      allTimed = allTimed && block.startTime && std::isfinite(*block.startTime);
    }
    // Sorting needs a finite start on every block, blank ones included: the comparison
    // dereferences the value, and NaN would break its ordering. Otherwise the engine's order
    // stands.
    if (allTimed) {
      std::stable_sort(ordered.begin(), ordered.end(), [](const FullAudioTranscriptBlock* x, const FullAudioTranscriptBlock* y) {
        return *x->startTime < *y->startTime;
      });
    }
    for (const FullAudioTranscriptBlock* block : ordered) {
      std::string text = normalizedText(block->text);
      if (text.empty()) continue;
      Block out;
      if (attributed && block->speaker) {
        std::string label = normalizedText(*block->speaker);
        if (!label.empty()) out.speakerLabel = std::move(label);
      }
      out.text = std::move(text);
      blocks.push_back(std::move(out));
    }
    // The plain text is used only when no block has text, and its sentences carry neither labels
    // nor times.
    if (blocks.empty()) blocks = sentenceBlocks(result.plainText);
  }
  if (format == TranscriptFormat::plain || format == TranscriptFormat::largeFragments) {
    blocks = groupedIntoParagraphs(blocks);
  }
  if (hasTimecodes(format)) return TranscriptDocument::markdown(blocks, format);
  return TranscriptDocument::paragraphMarkdown(blocks, format);
}

namespace {

// The transcript's labels as assembleTranscript writes them (normalized,
// blocks with text only), in the order of their first block in time.
std::vector<AttributedSpeaker> namedSpeakers(const FullAudioTranscriptionResult& result) {
  std::vector<const FullAudioTranscriptBlock*> ordered;
  for (const auto& block : result.blocks) ordered.push_back(&block);
  // A missing or non-finite start sorts as 0, which keeps the comparison consistent for the sort.
  const auto start = [](const FullAudioTranscriptBlock* block) {
    return block->startTime && std::isfinite(*block->startTime) ? *block->startTime : 0.0;
  };
  std::stable_sort(ordered.begin(), ordered.end(), [&](const FullAudioTranscriptBlock* x, const FullAudioTranscriptBlock* y) {
    return start(x) < start(y);
  });
  std::vector<AttributedSpeaker> speakers;
  for (const FullAudioTranscriptBlock* block : ordered) {
    if (!block->speaker || normalizedText(block->text).empty()) continue;
    std::string label = normalizedText(*block->speaker);
    if (label.empty() || label == kUnknownSpeakerLabel) continue;
    auto found = std::find_if(speakers.begin(), speakers.end(),
                              [&](const AttributedSpeaker& speaker) { return speaker.label == label; });
    if (found == speakers.end()) found = speakers.insert(speakers.end(), AttributedSpeaker{std::move(label), 0});
    // Adds the unrounded length only if it is positive and finite. A block without usable times
    // still names its speaker but adds no duration.
    if (block->startTime && block->endTime && *block->endTime > *block->startTime &&
        std::isfinite(*block->endTime - *block->startTime)) {
      found->speechDuration += *block->endTime - *block->startTime;
    }
  }
  return speakers;
}

}  // namespace

// Assembles the transcript first, so its exception leaves no output behind. Turns are collected in
// the engine's order whether or not attribution is available, while speakers are filled only when
// it is.
PostRecordingProcessingOutput PostRecordingProcessingOutput::make(const FullAudioTranscriptionResult& result,
                                                                  TranscriptFormat format) {
  PostRecordingProcessingOutput output;
  output.transcript = assembleTranscript(result, format);
  for (const auto& block : result.blocks) {
    if (!block.speaker) continue;
    std::string label = trimmed(*block.speaker);
    std::string text = normalizedText(block.text);
    if (label.empty() || text.empty()) continue;
    output.turns.push_back({std::move(label), std::move(text)});
  }
  if (result.attribution.isAvailable()) {
    output.speakers = namedSpeakers(result);
    output.attributionStatus = RecordSpeakerAttributionStatus::available;
  } else {
    output.attributionStatus = RecordSpeakerAttributionStatus::unavailable;
    // Both kinds of unavailability get this reason; the engine error, present or absent, tells
    // them apart.
    output.attributionReason = RecordSpeakerAttributionReason::diarizationFailed;
    output.attributionEngineError = result.attribution.unavailableReason->engineError;
  }
  return output;
}

}  // namespace korvello
