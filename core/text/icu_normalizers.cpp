/*
 * A switch leads to one function-local static per form, so a request fetches only the form it
 * names. When fetched() throws, that static stays uninitialized and the next call tries again.
 */
#include "core/text/icu_normalizers.h"

#include <stdexcept>
#include <string>

namespace korvello::text {
namespace {

const icu::Normalizer2* fetched(const icu::Normalizer2* (*instance)(UErrorCode&), const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = instance(status);
  if (U_FAILURE(status) || form == nullptr) throw std::runtime_error(std::string("ICU normalizer unavailable: ") + name);
  // ICU owns the instance for the life of the process, so callers hand out references and never
  // delete it.
  return form;
}

}  // namespace

const icu::Normalizer2& icuNormalizer(NormalizationForm form) {
  switch (form) {
    case NormalizationForm::nfc: {
      static const icu::Normalizer2* nfc = fetched(&icu::Normalizer2::getNFCInstance, "NFC");
      return *nfc;
    }
    case NormalizationForm::nfd: {
      static const icu::Normalizer2* nfd = fetched(&icu::Normalizer2::getNFDInstance, "NFD");
      return *nfd;
    }
    case NormalizationForm::nfkc: {
      static const icu::Normalizer2* nfkc = fetched(&icu::Normalizer2::getNFKCInstance, "NFKC");
      return *nfkc;
    }
    case NormalizationForm::nfkd: {
      static const icu::Normalizer2* nfkd = fetched(&icu::Normalizer2::getNFKDInstance, "NFKD");
      return *nfkd;
    }
  }
  // Reached only by a value cast from outside the enumerators; without it such a call would run
  // off the end of the function.
  throw std::logic_error("unknown normalization form");
}

}  // namespace korvello::text
