/*
 * Turns per-frame token log-probabilities into text. Both decoders reduce the frames to a list of
 * token ids and share one step that joins their pieces into words. The greedy decoder keeps one
 * best token per frame; the beam search keeps several prefixes, each with separate scores for
 * paths ending in a blank and in a token, and rebuilds the set at each frame. Language model
 * scores are held apart from the acoustic ones and are added when a word is complete. Array
 * overloads copy the model output into frames first.
 */
#include "libs/sondrel/vocabulary/ctc_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace sondrel {
namespace {

constexpr float kDecodingMinusInfinity = -std::numeric_limits<float>::infinity();
// Three bytes in UTF-8, so skipping a marker must advance by size(), not by one.
constexpr std::string_view kDecodingWordMark = "\u2581";

// The array's frames, or none for an array that is not a float [≥1, T, V].
std::vector<std::vector<float>> decodingFrames(const korvello::MLMultiArray& array) {
  const auto& shape = array.shape();
  const bool floats = array.dataType() == korvello::MLMultiArrayDataType::float32 ||
                      array.dataType() == korvello::MLMultiArrayDataType::float16;
  // A wrong type or rank gives no frames, which both decoders turn into empty text.
  if (!floats || shape.size() != 3 || shape[0] < 1) return {};
  std::vector<std::vector<float>> frames(static_cast<std::size_t>(shape[1]),
                                         std::vector<float>(static_cast<std::size_t>(shape[2])));
  for (std::int64_t t = 0; t < shape[1]; ++t) {
    for (std::int64_t v = 0; v < shape[2]; ++v) {
      // The index counts elements in row order of the shape, and stays within the first item of
      // the leading dimension.
      frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] = array.floatValue(t * shape[2] + v);
    }
  }
  return frames;
}

// An id missing from the vocabulary gives an empty piece, so it adds nothing to the word being
// built.
std::string decodingPieceOf(const TokenVocabulary& vocabulary, std::int64_t id) {
  const auto it = vocabulary.find(id);
  return it == vocabulary.end() ? std::string() : it->second;
}

std::string joinedDecodingPieces(const std::vector<std::string>& pieces) {
  std::string word;
  for (const std::string& piece : pieces) word += piece;
  return word;
}

// Beams by prefix in insertion order, so that ties go to the beam made first.
class DecodingBeamMap {
public:
  // The pointer is good only until the next add, which may move the beams.
  CtcBeam* find(const std::vector<std::int64_t>& prefix) {
    const auto it = index_.find(prefix);
    return it == index_.end() ? nullptr : &beams_[it->second];
  }
  // Call only after find has returned null: with a prefix already present, the index would keep
  // the old position while a second beam was stored. The index entry comes first because the next
  // line moves the prefix away.
  void add(CtcBeam beam) {
    index_.emplace(beam.prefix, beams_.size());
    beams_.push_back(std::move(beam));
  }
  // Moving this vector out leaves the index stale; the search does so once per frame and then
  // discards the map.
  std::vector<CtcBeam>& beams() { return beams_; }

private:
  std::vector<CtcBeam> beams_;
  std::map<std::vector<std::int64_t>, std::size_t> index_;
};

}  // namespace

float logAddExp(float a, float b) {
  // With both inputs at −∞ the subtraction below would give NaN, so infinities leave early.
  if (a == kDecodingMinusInfinity) return b;
  if (b == kDecodingMinusInfinity) return a;
  const float m = std::max(a, b);
  // Factoring out the larger value keeps the exponentials from both underflowing to zero: for −200
  // and −200 this is −200 + log 2, about −199.31.
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// Pieces are joined before markers are replaced, so a marker whose bytes are split over two pieces
// is still found. Ids missing from the vocabulary are skipped.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const TokenVocabulary& vocabulary) {
  std::string joined;
  for (std::int64_t id : tokenIds) {
    if (const auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
  }
  std::string text;
  for (std::size_t i = 0; i < joined.size();) {
    if (joined.compare(i, kDecodingWordMark.size(), kDecodingWordMark) == 0) {
      text += ' ';
      i += kDecodingWordMark.size();
    } else {
      text += joined[i++];
    }
  }
  // Trims spaces and tabs only; a newline at either end stays.
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId) {
  // No index is −1, so the first frame's token is never taken for a repeat.
  std::int64_t previous = -1;
  std::vector<std::int64_t> tokens;
  for (const std::vector<float>& frame : logProbs) {
    // An empty frame leaves previous as it was, so equal tokens on either side of it still
    // collapse.
    if (frame.empty()) continue;
    const auto best = static_cast<std::int64_t>(std::max_element(frame.begin(), frame.end()) - frame.begin());
    if (best != blankId && best != previous) tokens.push_back(best);
    // Blanks are remembered too, which lets a token repeat after one: best ids 0 0 3 0 1 1 with
    // blank 3 give 0 0 1.
    previous = best;
  }
  return decodeCtcTokenIds(tokens, vocabulary);
}

std::string ctcGreedyDecode(const korvello::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId) {
  return ctcGreedyDecode(decodingFrames(logProbs), vocabulary, blankId);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  if (logProbs.empty() || logProbs.front().empty()) return {};
  // The first frame sets the range of candidate ids. In a shorter later frame, missing ids read as
  // −∞.
  const auto width = static_cast<std::int64_t>(logProbs.front().size());
  const auto valueAt = [](const std::vector<float>& frame, std::int64_t id) {
    return id >= 0 && id < static_cast<std::int64_t>(frame.size()) ? frame[static_cast<std::size_t>(id)]
                                                                    : kDecodingMinusInfinity;
  };
  // The empty prefix starts with probability 1 (log 0) as if it ended in a blank, so any first
  // token can extend it.
  std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, kDecodingMinusInfinity, 0.0f, {}, std::nullopt}};
  for (const std::vector<float>& frame : logProbs) {
    const float blank = valueAt(frame, blankId);
    std::vector<std::int64_t> candidates;
    for (std::int64_t id = 0; id < width; ++id) {
      if (id != blankId) candidates.push_back(id);
    }
    // The stable order lets the lower id win among equal scores at the cut.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::int64_t a, std::int64_t b) { return valueAt(frame, a) > valueAt(frame, b); });
    if (static_cast<std::int64_t>(candidates.size()) > tokenCandidates) {
      candidates.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, tokenCandidates)));
    }

    DecodingBeamMap next;
    // A blank leaves the prefix as it is, so paths that meet here add their probabilities. The
    // language model fields need no merging: they follow from the prefix alone.
    const auto addBlank = [&next](const CtcBeam& beam, float x) {
      if (CtcBeam* existing = next.find(beam.prefix)) {
        existing->pBlank = logAddExp(existing->pBlank, x);
      } else {
        next.add(CtcBeam{beam.prefix, x, kDecodingMinusInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
      }
    };
    const auto addNonBlank = [&next](std::vector<std::int64_t> prefix, float x, float lmScore,
                                     const std::vector<std::string>& pieces, const std::optional<std::string>& prev) {
      if (CtcBeam* existing = next.find(prefix)) {
        existing->pNonBlank = logAddExp(existing->pNonBlank, x);
      } else {
        next.add(CtcBeam{std::move(prefix), kDecodingMinusInfinity, x, lmScore, pieces, prev});
      }
    };
    for (const CtcBeam& beam : beams) {
      // Leaves the language model score out, so that merging sums probabilities of paths and
      // nothing else.
      const float t = beam.totalAcoustic();
      addBlank(beam, blank + t);
      for (std::int64_t c : candidates) {
        const float p = valueAt(frame, c);
        std::vector<std::string> pieces = beam.wordPieces;
        std::optional<std::string> prev = beam.prevWord;
        float added = 0.0f;
        if (lm != nullptr) {
          const std::string piece = decodingPieceOf(vocabulary, c);
          // A marker starts a new word, which completes the one held in wordPieces. That word is
          // scored against the word before it and then becomes the context for the next.
          if (piece.starts_with(kDecodingWordMark)) {
            const std::string word = joinedDecodingPieces(beam.wordPieces);
            if (!word.empty()) {
              added = wordBonus + lmWeight * lm->score(word, beam.prevWord);
              prev = word;
            }
            // The marker is one character: the piece without it.
            const std::string rest = piece.substr(kDecodingWordMark.size());
            // A piece that is only the marker opens a word with no letters yet.
            pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
          } else {
            pieces.push_back(piece);
          }
        }
        std::vector<std::int64_t> extended = beam.prefix;
        extended.push_back(c);
        // A repeated token splits by how the path ended. After the same token it collapses into
        // the unchanged prefix; after a blank it is a new token. So frames 0 0 give one token, and
        // 0 3 0 with blank 3 give two.
        if (beam.lastToken() == c) {
          if (CtcBeam* existing = next.find(beam.prefix)) {
            existing->pNonBlank = logAddExp(existing->pNonBlank, beam.pNonBlank + p);
          } else {
            next.add(CtcBeam{beam.prefix, kDecodingMinusInfinity, beam.pNonBlank + p, beam.lmScore, beam.wordPieces,
                             beam.prevWord});
          }
          addNonBlank(std::move(extended), beam.pBlank + p, beam.lmScore + added, pieces, prev);
        } else {
          addNonBlank(std::move(extended), t + p, beam.lmScore + added, pieces, prev);
        }
      }
    }
    beams = std::move(next.beams());
    // Ranks with the language model score included. Stable sorting keeps the beam made first ahead
    // on a tie.
    std::stable_sort(beams.begin(), beams.end(),
                     [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
    if (static_cast<std::int64_t>(beams.size()) > beamWidth) {
      // A width of zero or less leaves no beams, and the result is empty text.
      beams.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, beamWidth)));
    }
  }
  // The last word has no following marker to complete it, so it is scored here. This can change
  // the ranking, hence the fresh search for the best beam below.
  if (lm != nullptr) {
    for (CtcBeam& beam : beams) {
      const std::string word = joinedDecodingPieces(beam.wordPieces);
      if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
    }
  }
  const CtcBeam* best = nullptr;
  for (const CtcBeam& beam : beams) {
    if (best == nullptr || beam.total() > best->total()) best = &beam;
  }
  return best == nullptr ? std::string() : decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const korvello::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  return ctcBeamSearch(decodingFrames(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId,
                       tokenCandidates);
}

}  // namespace sondrel
