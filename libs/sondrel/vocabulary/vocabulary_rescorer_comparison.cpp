/*
 * Decides whether a vocabulary term should replace the words it resembles by scoring both over the
 * same frames of CTC log probabilities. The candidate's times, widened by a margin, become a frame
 * window; the term's tokens and the original phrase's tokens are scored inside it, and the term
 * gets a boost before the two are compared. The result carries the decision, the scores behind it
 * and the replacement text, whose first letter takes over a capital from the original.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

constexpr float kComparisonNegativeInfinity = -std::numeric_limits<float>::infinity();

std::optional<float> comparisonFinite(float value) {
  return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

struct ComparisonWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Seconds to frames, truncated; a quotient that is not finite (a frame
// duration of 0, a non-finite or huge time) leaves the window empty, and
// the bounds are clamped before they become integers.
ComparisonWindow comparisonWindow(double startTime, double endTime, double frameDuration, double marginSeconds,
                                  std::size_t frameCount) {
  // The margin is truncated by itself, before it is applied. With frames of 0.08 s, a span from
  // 1.0 to 1.5 s and a margin of 0.5 s give 6, 12 and 18, so the window is [6, 24) if there are
  // that many frames.
  const double margin = std::trunc(marginSeconds / frameDuration);
  const double start = std::trunc(startTime / frameDuration);
  const double end = std::trunc(endTime / frameDuration);
  if (!std::isfinite(margin) || !std::isfinite(start) || !std::isfinite(end)) return {};
  const auto frames = static_cast<double>(frameCount);
  const double from = std::clamp(start - margin, 0.0, frames);
  const double to = std::clamp(end + margin, 0.0, frames);
  if (!std::isfinite(from) || !std::isfinite(to)) return {};
  return {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

std::string comparisonFirstPiece(const std::string& phrase) {
  std::size_t start = phrase.find_first_not_of(' ');
  // A phrase of nothing but spaces has no piece to cut out and comes back whole.
  if (start == std::string::npos) return phrase;
  const std::size_t end = phrase.find(' ', start);
  return phrase.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// Only raises case, never lowers it: "Foo" and "bar" give "Bar", while "foo" and "Bar" leave "Bar"
// alone. Working on the first grapheme keeps a base letter together with its combining marks.
std::string VocabularyRescorer::transferCapitalization(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) return std::string(to);
  const std::u32string fromScalars = korvello::text::toUtf32(korvello::text::prefixGraphemes(from, 1));
  const std::string_view toFirst = korvello::text::prefixGraphemes(to, 1);
  const std::u32string toScalars = korvello::text::toUtf32(toFirst);
  if (fromScalars.empty() || toScalars.empty()) return std::string(to);
  if (!korvello::text::isUppercase(fromScalars.front()) || !korvello::text::isLowercase(toScalars.front())) {
    return std::string(to);
  }
  return korvello::text::uppercasedUtf8(toFirst) + std::string(to.substr(toFirst.size()));
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::compareCTC(const CTCMatchCandidate& candidate,
                                                                  const LogProbs& logProbs, double frameDuration,
                                                                  float cbw, double marginSeconds) const {
  const ComparisonWindow window = comparisonWindow(candidate.spanStartTime, candidate.spanEndTime, frameDuration,
                                                   marginSeconds, logProbs.size());
  const auto score = [&](const std::vector<std::int64_t>& tokens) {
    // An empty window has no frames to score, so it yields negative infinity without asking the
    // spotter.
    if (window.start >= window.end) return kComparisonNegativeInfinity;
    return std::get<0>(spotter.scoreKeywordInWindow(logProbs, tokens, window.start, window.end));
  };

  float vocabScore = score(candidate.vocabTokens);
  // The original phrase cannot be turned into tokens without a tokenizer, so the term is scored
  // alone, no boost is added and the result never asks for a replacement.
  if (!ctcTokenizer) {
    CTCMatchResult result;
    result.shouldReplace = false;
    result.comparisonWasPerformed = false;
    result.originalScore = kComparisonNegativeInfinity;
    result.boostedVocabScore = vocabScore;
    result.rawVocabularyCTCScore = comparisonFinite(vocabScore);
    result.replacement = candidate.vocabTerm;
    result.reason = "No tokenizer available";
    return result;
  }

  const BpeTokenizer& bpe = ctcTokenizer->bpeTokenizer();
  std::size_t bestTokenCount = candidate.vocabTokens.size();
  // The same term can be split into different tokens without the leading word boundary. It is
  // scored again only if the tokens differ, and the better score wins along with its token count,
  // which the boost below depends on.
  const std::vector<std::int64_t> withoutBoundary = bpe.encodeNormalized(candidate.vocabTerm, false);
  if (!withoutBoundary.empty() && withoutBoundary != candidate.vocabTokens) {
    const float alternative = score(withoutBoundary);
    if (alternative > vocabScore) {
      vocabScore = alternative;
      bestTokenCount = withoutBoundary.size();
    }
  }
  const float originalScore = score(bpe.encodeNormalized(candidate.originalPhrase, true));
  const float boost = config.adaptiveCbw(cbw, static_cast<std::int64_t>(bestTokenCount));
  const float boosted = vocabScore + boost;
  // The comparison is strict, so a tie keeps the original. With an empty window both sides are
  // negative infinity and nothing is replaced.
  const bool shouldReplace = originalScore < boosted;

  CTCMatchResult result;
  result.shouldReplace = shouldReplace;
  result.comparisonWasPerformed = true;
  result.originalScore = originalScore;
  result.boostedVocabScore = boosted;
  // The optional fields hold the score before the boost, and stay empty when a value is not
  // finite.
  result.rawVocabularyCTCScore = comparisonFinite(vocabScore);
  result.rawOriginalCTCScore = comparisonFinite(originalScore);
  result.effectiveBoost = comparisonFinite(boost);
  result.replacement = transferCapitalization(comparisonFirstPiece(candidate.originalPhrase), candidate.vocabTerm);
  result.reason = fmt::format("{}: '{}'={:.2f} {} '{}'={:.2f}",
                              candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC", candidate.vocabTerm,
                              boosted, shouldReplace ? ">" : "<=", candidate.originalPhrase, originalScore);
  return result;
}

}  // namespace sondrel
