#include "core/text/grapheme_distance.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>

#include "core/text/icu_normalizers.h"
#include "core/text/text.h"

namespace korvello::text {

std::vector<std::string> canonicalGraphemes(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = &icuNormalizer(NormalizationForm::nfc);
  // Clusters are found on the composed text: a decomposed accent and its
  // base then form one cluster exactly like the precomposed letter.
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString composed = nfc->normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
  std::string normalized;
  composed.toUTF8String(normalized);

  const std::vector<std::size_t> bounds = graphemeBoundaries(normalized);
  std::vector<std::string> clusters;
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    clusters.emplace_back(normalized.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
  }
  return clusters;
}

std::size_t graphemeEditDistance(std::string_view a, std::string_view b) {
  const std::vector<std::string> left = canonicalGraphemes(a);
  const std::vector<std::string> right = canonicalGraphemes(b);
  if (left.empty()) return right.size();
  if (right.empty()) return left.size();
  // One row of the table at a time: row i holds the distances of left[0..i).
  std::vector<std::size_t> row(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (left[i - 1] == right[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[right.size()];
}

}  // namespace korvello::text
