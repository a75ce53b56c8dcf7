// The ICU normalizers of the text functions, each fetched once behind a
// guard this code owns.
//
//   const icu::Normalizer2& nfc = icuNormalizer(NormalizationForm::nfc);
//
// ICU builds its normalizers lazily behind once-flags inside the library,
// which the thread sanitizer cannot see when the library is not built with
// it; a first use from several threads then looks like a race. The static
// here hands the finished object to every thread through a guard it sees.
// Throws std::runtime_error when ICU has no data for the form.
#pragma once

#include <unicode/normalizer2.h>

namespace korvello::text {

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

const icu::Normalizer2& icuNormalizer(NormalizationForm form);

}  // namespace korvello::text
