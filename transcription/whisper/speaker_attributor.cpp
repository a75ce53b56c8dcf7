#include "transcription/whisper/speaker_attributor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/text/text.h"

namespace korvello {

namespace {

// Segments by start time; equal starts keep their input order.
std::vector<const BatchTranscriptSegment*> ordered(const std::vector<BatchTranscriptSegment>& segments) {
  std::vector<const BatchTranscriptSegment*> order;
  order.reserve(segments.size());
  for (const auto& segment : segments) order.push_back(&segment);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
  return order;
}

// Speakers are keyed by the canonical form of their identifier, so that one
// identifier spelt composed and decomposed stays one speaker.
using SpeakerLabels = std::map<std::string, std::string>;

SpeakerLabels numberSpeakers(const std::vector<DiarizedSpeakerSegment>& speakerSegments) {
  std::vector<const DiarizedSpeakerSegment*> sorted;
  sorted.reserve(speakerSegments.size());
  for (const auto& segment : speakerSegments) {
    if (!segment.brief) sorted.push_back(&segment);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    if (a->startTime != b->startTime) return a->startTime < b->startTime;
    if (a->endTime != b->endTime) return a->endTime < b->endTime;
    return compareSpeakerIDs(a->speakerID, b->speakerID) < 0;
  });
  SpeakerLabels labels;
  int next = 1;
  for (const auto* segment : sorted) {
    auto [it, inserted] = labels.try_emplace(text::normalizedNFC(segment->speakerID));
    if (inserted) it->second = std::string(SpeakerAttributor::speakerLabelPrefix) + std::to_string(next++);
  }
  return labels;
}

// A pause this long between words ends a sentence that has no mark.
constexpr double kSentencePause = 1.5;

// Each speaker's diarized time as sorted, disjoint intervals, so that
// segments of one speaker that overlap each other are not counted twice.
class SpeakerCoverage {
public:
  // The turns alone, or with them the brief stretches of the speakers in
  // `labels` (a speaker heard only in brief stretches is no speaker).
  SpeakerCoverage(const std::vector<DiarizedSpeakerSegment>& speakerSegments, const SpeakerLabels* labels) {
    for (const auto& segment : speakerSegments) {
      if (!(segment.endTime > segment.startTime)) continue;
      if (segment.brief && !(labels && labels->contains(text::normalizedNFC(segment.speakerID)))) continue;
      intervals_[text::normalizedNFC(segment.speakerID)].push_back({segment.startTime, segment.endTime});
    }
    for (auto& [key, list] : intervals_) {
      std::sort(list.begin(), list.end());
      std::vector<std::pair<double, double>> merged;
      for (const auto& interval : list) {
        if (!merged.empty() && interval.first <= merged.back().second) {
          merged.back().second = std::max(merged.back().second, interval.second);
        } else {
          merged.push_back(interval);
        }
      }
      list = std::move(merged);
    }
  }

  double covered(const std::string& key, double start, double end) const {
    auto found = intervals_.find(key);
    if (found == intervals_.end()) return 0;
    double sum = 0;
    for (const auto& [a, b] : found->second) {
      if (a >= end) break;
      sum += std::max(0.0, std::min(b, end) - std::max(a, start));
    }
    return sum;
  }

  // The speaker who covers more than half of (start, end), if one does.
  std::optional<std::string> speakerOf(double start, double end) const {
    if (!(std::isfinite(start) && std::isfinite(end))) return std::nullopt;
    // A word without length is judged over a short span around its time.
    if (end - start < kShortestSpan) {
      const double middle = (start + std::max(start, end)) / 2;
      start = middle - kShortestSpan / 2;
      end = middle + kShortestSpan / 2;
    }
    const double length = end - start;
    std::vector<std::pair<double, const std::string*>> shares;
    for (const auto& [key, list] : intervals_) shares.push_back({covered(key, start, end), &key});
    std::optional<std::string> best = largest(shares, length * kMajority);
    if (best || shares.empty()) return best;
    // Two speakers who both hold the word: the one who holds the floor around it.
    const double top = std::max_element(shares.begin(), shares.end())->first;
    if (!(top > length * kMajority)) return std::nullopt;
    std::vector<std::pair<double, const std::string*>> around;
    for (const auto& [share, key] : shares) {
      if (top - share <= kTie * length) around.push_back({covered(*key, start - kFloor, end + kFloor), key});
    }
    return largest(around, 0);
  }

  // The speaker whose turn begins after a short sentence at (start, end)
  // that lies in a gap between turns of two speakers, where that speaker
  // was already heard in `heard` over the last second of the turn before:
  // the change has begun, and the sentence opens the coming turn.
  std::optional<std::string> comingTurn(double start, double end, const SpeakerCoverage& heard) const {
    if (!(std::isfinite(start) && std::isfinite(end))) return std::nullopt;
    const std::string* before = nullptr;
    const std::string* after = nullptr;
    double beforeStart = 0, beforeEnd = -std::numeric_limits<double>::infinity();
    double afterStart = std::numeric_limits<double>::infinity();
    for (const auto& [key, list] : intervals_) {
      for (const auto& [a, b] : list) {
        if (a < start && start < b) return std::nullopt;
        if (b <= start && b > beforeEnd) {
          before = &key;
          beforeStart = a;
          beforeEnd = b;
        }
        if (a > start && a < afterStart) {
          after = &key;
          afterStart = a;
        }
      }
    }
    if (!before || !after || *before == *after || !(afterStart - end < kSentencePause)) return std::nullopt;
    if (!(heard.covered(*after, std::max(beforeStart, beforeEnd - 1.0), start) > 0)) return std::nullopt;
    return *after;
  }

  bool anyoneIn(double start, double end) const {
    for (const auto& [key, list] : intervals_) {
      if (covered(key, start, end) > 0) return true;
    }
    return false;
  }

  // The one speaker heard anywhere in (start, end), if exactly one is.
  std::optional<std::string> soleSpeaker(double start, double end) const {
    const std::string* sole = nullptr;
    for (const auto& [key, list] : intervals_) {
      if (!(covered(key, start, end) > 0)) continue;
      if (sole) return std::nullopt;
      sole = &key;
    }
    return sole ? std::optional<std::string>(*sole) : std::nullopt;
  }

  // The speaker of a stretch that no word of it decides: the one who covers
  // most of it, above half; of several who cover it about as much (within
  // `closeness` seconds), the one whose turn it is, who holds least of the
  // time around it (a short answer the diarizer gave its own segment,
  // inside a turn that runs on over it).
  std::optional<std::string> turnOf(double start, double end, double closeness) const {
    if (!(std::isfinite(start) && std::isfinite(end)) || !(end > start)) return std::nullopt;
    const double length = end - start;
    std::vector<std::pair<double, const std::string*>> holders;
    double most = 0;
    for (const auto& [key, list] : intervals_) {
      const double share = covered(key, start, end);
      if (share > length * kMajority) holders.push_back({share, &key});
      most = std::max(most, share);
    }
    std::vector<std::pair<double, const std::string*>> around;
    for (const auto& [share, key] : holders) {
      if (most - share <= closeness) around.push_back({-covered(*key, start - kFloor, end + kFloor), key});
    }
    if (around.size() == 1) return *around[0].second;
    if (around.empty()) return std::nullopt;
    std::sort(around.begin(), around.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (around[0].first - around[1].first <= kTie * std::max(1.0, -around[0].first)) return std::nullopt;
    return *around[0].second;
  }

  // The speaker heard longest in (start, end), if one is heard there longer than every other.
  std::optional<std::string> mostHeardIn(double start, double end) const {
    if (!(std::isfinite(start) && std::isfinite(end))) return std::nullopt;
    if (end - start < kShortestSpan) {
      const double middle = (start + end) / 2;
      start = middle - kShortestSpan / 2;
      end = middle + kShortestSpan / 2;
    }
    std::vector<std::pair<double, const std::string*>> shares;
    for (const auto& [key, list] : intervals_) shares.push_back({covered(key, start, end), &key});
    return largest(shares, 0);
  }

private:
  static constexpr double kShortestSpan = 0.02;
  static constexpr double kMajority = 0.5;
  static constexpr double kTie = 1e-6;
  static constexpr double kFloor = 1.0;

  // The one share above `floor` that is clearly larger than every other.
  static std::optional<std::string> largest(std::vector<std::pair<double, const std::string*>>& shares,
                                            double floor) {
    std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (shares.empty() || !(shares[0].first > floor)) return std::nullopt;
    if (shares.size() > 1 && shares[0].first - shares[1].first <= kTie * std::max(1.0, shares[0].first)) {
      return std::nullopt;
    }
    return *shares[0].second;
  }

  std::map<std::string, std::vector<std::pair<double, double>>> intervals_;
};

// A unit of attribution: a timed word, or a whole segment without word times.
struct AttributedPiece {
  std::string text;
  double startTime = 0;
  double endTime = 0;
  std::optional<std::string> speaker;
  bool timedWord = false;               // a word of its segment, not a whole segment
  std::optional<std::string> clearly;  // the one speaker heard in and near it
  bool heardNear = false;              // the diarizer heard someone in it (or a turn near it)
};

std::vector<AttributedPiece> piecesOf(const BatchTranscriptSegment& segment) {
  std::vector<AttributedPiece> pieces;
  for (const auto& word : segment.words) {
    std::string wordText = SpeakerAttributor::collapsed(word.text);
    if (wordText.empty()) continue;
    pieces.push_back({std::move(wordText), word.startTime, word.endTime, std::nullopt, true, std::nullopt});
  }
  if (pieces.empty()) {
    std::string segmentText = SpeakerAttributor::collapsed(segment.text);
    if (!segmentText.empty()) {
      pieces.push_back({std::move(segmentText), segment.startTime, segment.endTime, std::nullopt, false, std::nullopt});
    }
  }
  return pieces;
}

// A word that closes a sentence: its last mark, past closing quotes and
// brackets, ends one.
bool closesSentence(const std::string& word) {
  const std::u32string codePoints = text::toUtf32(word);
  for (auto it = codePoints.rbegin(); it != codePoints.rend(); ++it) {
    switch (*it) {
      case U'"': case U'\'': case U')': case U']': case U'\u201D': case U'\u2019': case U'\u00BB': continue;
      case U'.': case U'!': case U'?': case U'\u2026': case U'\u3002': case U'\uFF01': case U'\uFF1F':
      case U'\u061F': case U'\u0964':
        return true;
      default:
        return false;
    }
  }
  return false;
}

// A word that starts with a lower-case letter of a cased script: after a
// segment left unfinished, it goes on with the same sentence.
bool goesOn(const std::string& word) {
  for (char32_t c : text::toUtf32(word)) {
    if (text::isWhitespaceOrNewline(c)) continue;
    const bool cased = (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0x24F) || (c >= 0x370 && c <= 0x3FF) ||
                       (c >= 0x400 && c <= 0x52F);
    return cased && text::toUtf32(text::foldCase(text::fromUtf32(std::u32string(1, c)))) == std::u32string(1, c);
  }
  return false;
}

// Word times are this far from exact: a word this close to another
// speaker's time may be theirs as well as its own.
constexpr double kTimingUncertainty = 0.2;
// A change of speaker inside a sentence stands only over more words of
// another speaker's turns than this, some of them clearly theirs.
constexpr std::size_t kShortRun = 3;
// A sentence of at most this many words is a short answer.
constexpr std::size_t kShortSentence = 4;

// Whisper writes one stream through an overlap, so a sentence is one
// speaker's: its words heard clearly (outside every overlap and away from
// every change of speaker) name that speaker, and its words in overlaps and
// near changes follow, while a word no turn is near keeps no speaker.
// A change inside it stands only where it holds for more than a short run
// of words of another speaker's turns, some heard clearly. A sentence without a clear word goes to the
// speaker whose turn it is (`turnOf`), a short one between two turns to the
// speaker of the coming one once they were heard over the end of the other
// (`comingTurn`), and a short one that no one holds to the speaker heard
// most in it; one with as many clear words for two
// speakers, or none to be found, keeps each word's own speaker. `heard`
// holds the turns and the brief stretches: a brief stretch makes the words
// near it unclear, lets the words it mostly holds follow their sentence and
// names a sentence no turn decides, nothing more.
// `continued` is the speaker of the sentence that the recognizer's previous
// segment left unfinished just before this one: the rest of that sentence,
// if no clear word or turn says otherwise, is theirs, whatever brief
// stretches the diarizer heard in it.
void attributeSentence(std::vector<AttributedPiece*>& sentence, const SpeakerCoverage& turns,
                       const SpeakerCoverage& heard, const std::optional<std::string>& continued) {
  std::map<std::string, std::size_t> clearCounts;
  for (AttributedPiece* piece : sentence) {
    const double start = piece->startTime, end = std::max(piece->startTime, piece->endTime);
    piece->clearly = heard.soleSpeaker(start - kTimingUncertainty, end + kTimingUncertainty);
    // A turn hears the words near it; a brief stretch, those it mostly holds.
    piece->heardNear = turns.anyoneIn(start - kTimingUncertainty, end + kTimingUncertainty) ||
                       heard.speakerOf(start, end).has_value();
    if (piece->clearly && piece->clearly != piece->speaker) piece->clearly.reset();
    if (piece->clearly) ++clearCounts[*piece->clearly];
  }
  std::optional<std::string> owner;
  if (clearCounts.empty()) {
    const double start = sentence.front()->startTime;
    const double end = std::max(start, sentence.back()->endTime);
    if (continued) {
      owner = turns.turnOf(start, end, kTimingUncertainty);
      if (!owner) owner = continued;
    } else {
      owner = heard.turnOf(start, end, kTimingUncertainty);
      // A short answer where one turn has ended and the next speaker, heard
      // over its end, has not yet got a turn: a brief stretch of the speaker
      // before, which the change leaves behind, names no one.
      if (sentence.front()->timedWord && sentence.size() <= kShortSentence && !turns.turnOf(start, end, 0)) {
        if (std::optional<std::string> coming = turns.comingTurn(start, end, heard)) owner = coming;
      }
    }
    // A short sentence that no one holds most of: the speaker heard most in it.
    if (!owner && sentence.front()->timedWord && sentence.size() <= kShortSentence) {
      owner = heard.mostHeardIn(start, end);
    }
    if (!owner) return;
    for (AttributedPiece* piece : sentence) piece->speaker = owner;
    return;
  }
  std::size_t most = 0, atMost = 0;
  for (const auto& [key, count] : clearCounts) {
    if (count > most) {
      most = count;
      owner = key;
      atMost = 1;
    } else if (count == most) {
      ++atMost;
    }
  }
  if (atMost > 1) return;
  // Runs of words not clearly the owner's: those that hold more than a
  // short run of words of another speaker's turns, some clearly theirs,
  // keep their own speakers.
  for (std::size_t i = 0; i < sentence.size();) {
    if (sentence[i]->clearly == owner) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool heardOther = false;
    std::size_t others = 0;  // words whose turn is another speaker's
    for (; j < sentence.size() && sentence[j]->clearly != owner; ++j) {
      if (sentence[j]->clearly) heardOther = true;
      if (sentence[j]->speaker && sentence[j]->speaker != owner) ++others;
    }
    if (!heardOther || others <= kShortRun) {
      for (std::size_t k = i; k < j; ++k) {
        if (sentence[k]->heardNear) sentence[k]->speaker = owner;
      }
    } else {
      for (std::size_t k = i; k < j; ++k) {
        if (!sentence[k]->speaker) sentence[k]->speaker = owner;
      }
    }
    i = j;
  }
}

void attributeSentences(std::vector<std::vector<AttributedPiece>>& pieces, const SpeakerCoverage& turns,
                        const SpeakerCoverage& heard) {
  std::vector<AttributedPiece*> sentence;
  // The last word of a sentence that ended with its segment, unfinished.
  const AttributedPiece* unfinished = nullptr;
  const auto close = [&] {
    if (sentence.empty()) return;
    std::optional<std::string> continued;
    if (unfinished && unfinished->speaker && sentence.front()->timedWord &&
        sentence.front()->startTime - unfinished->endTime < kSentencePause) {
      continued = unfinished->speaker;
    }
    unfinished = nullptr;
    attributeSentence(sentence, turns, heard, continued);
    sentence.clear();
  };
  // The sentence left unfinished by the previous segment ends where the
  // next does not go on with it.
  const auto closeUnfinished = [&] {
    const AttributedPiece* last = sentence.empty() ? nullptr : sentence.back();
    close();
    unfinished = last;
  };
  bool open = false;
  for (auto& list : pieces) {
    for (AttributedPiece& piece : list) {
      if (open && !(piece.timedWord && goesOn(piece.text))) closeUnfinished();
      open = false;
      // A segment without word times is a sentence of its own.
      if (!piece.timedWord) {
        close();
        sentence.push_back(&piece);
        close();
        continue;
      }
      if (!sentence.empty() && piece.startTime - sentence.back()->endTime >= kSentencePause) close();
      sentence.push_back(&piece);
      if (closesSentence(piece.text)) close();
    }
    // The recognizer ends its segments at sentences and pauses, and at
    // times where a sentence grew too long: one without a closing mark goes
    // on into the next segment if that starts in lower case (its blocks
    // stay apart), and otherwise is judged alone, its speaker the first
    // guess for what follows.
    open = !sentence.empty();
  }
  close();
}

std::string plainText(const std::vector<const BatchTranscriptSegment*>& order) {
  std::string joined;
  for (const auto* segment : order) {
    std::string line = SpeakerAttributor::collapsed(segment->text);
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace

std::string SpeakerAttributor::collapsed(std::string_view textValue) {
  std::u32string codePoints = text::toUtf32(textValue);
  std::u32string result;
  bool pendingSpace = false;
  for (char32_t c : codePoints) {
    if (text::isWhitespaceOrNewline(c)) {
      pendingSpace = !result.empty();
      continue;
    }
    if (pendingSpace) result += U' ';
    pendingSpace = false;
    result += c;
  }
  return text::fromUtf32(result);
}

FullAudioTranscriptionResult SpeakerAttributor::attribute(
    const std::vector<BatchTranscriptSegment>& segments,
    const std::vector<DiarizedSpeakerSegment>& speakerSegments) const {
  const SpeakerLabels labels = numberSpeakers(speakerSegments);
  const SpeakerCoverage coverage(speakerSegments, nullptr);
  const SpeakerCoverage heard(speakerSegments, &labels);
  const auto order = ordered(segments);
  std::vector<std::vector<AttributedPiece>> pieces;
  for (const auto* segment : order) {
    if (collapsed(segment->text).empty()) continue;
    pieces.push_back(piecesOf(*segment));
    for (AttributedPiece& piece : pieces.back()) piece.speaker = coverage.speakerOf(piece.startTime, piece.endTime);
  }
  attributeSentences(pieces, coverage, heard);
  FullAudioTranscriptionResult result;
  for (const auto& list : pieces) {
    // One block per run of words with one speaker.
    for (std::size_t i = 0; i < list.size();) {
      std::size_t j = i;
      std::string blockText;
      while (j < list.size() && list[j].speaker == list[i].speaker) {
        if (!blockText.empty()) blockText += ' ';
        blockText += list[j].text;
        ++j;
      }
      std::string label = list[i].speaker ? labels.at(*list[i].speaker) : std::string(unknownSpeakerLabel);
      const double end = std::max(list[i].startTime, list[j - 1].endTime);
      result.blocks.push_back({std::move(blockText), list[i].startTime, end, std::move(label)});
      i = j;
    }
  }
  result.plainText = plainText(order);
  result.attribution = FullAudioAttributionOutcome::available();
  return result;
}

FullAudioTranscriptionResult SpeakerAttributor::unattributed(const std::vector<BatchTranscriptSegment>& segments,
                                                             FullAudioAttributionOutcome attribution) const {
  const auto order = ordered(segments);
  FullAudioTranscriptionResult result;
  for (const auto* segment : order) {
    std::string blockText = collapsed(segment->text);
    if (blockText.empty()) continue;
    // Timed words give the block the time its speech was heard.
    const std::vector<AttributedPiece> pieces = piecesOf(*segment);
    const double start = pieces.empty() ? segment->startTime : pieces.front().startTime;
    const double end = pieces.empty() ? segment->endTime : std::max(start, pieces.back().endTime);
    result.blocks.push_back({std::move(blockText), start, end, std::nullopt});
  }
  result.plainText = plainText(order);
  result.attribution = std::move(attribution);
  return result;
}

}  // namespace korvello
