// Where a record's audio came from: recorded by the application, or imported
// from a file. Stored as its raw value text ("captured", "importedFile");
// encoded and decoded in JSON as that text. Plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/raw_value.h"

#include "core/error.h"

namespace korvello {

enum class RecordAudioOrigin { captured, importedFile };

inline constexpr std::array<RecordAudioOrigin, 2> allRecordAudioOrigins{RecordAudioOrigin::captured,
                                                                        RecordAudioOrigin::importedFile};

constexpr std::string_view rawValue(RecordAudioOrigin value) {
  switch (value) {
    case RecordAudioOrigin::captured: return "captured";
    case RecordAudioOrigin::importedFile: return "importedFile";
  }
  return {};
}

constexpr std::optional<RecordAudioOrigin> recordAudioOriginFromRawValue(std::string_view text) {
  return valueFromRawText(allRecordAudioOrigins, text);
}

// `RecordAudioOrigin.DecodingError`, single case `invalidOrigin` with the text.
class RecordAudioOriginDecodingError : public Error {
public:
  enum class Case { invalidOrigin = 0 };
  explicit RecordAudioOriginDecodingError(std::string text);
  Case errorCase() const { return Case::invalidOrigin; }
  const std::string& text() const { return text_; }
  friend bool operator==(const RecordAudioOriginDecodingError& a, const RecordAudioOriginDecodingError& b) {
    return a.text_ == b.text_;
  }

private:
  std::string text_;
};

// The strict reader of a stored origin text: throws `RecordAudioOriginDecodingError`.
RecordAudioOrigin decodeRecordAudioOrigin(std::string_view text);

// JSON: the raw value text; other text fails with the JSON library's error.
void to_json(nlohmann::json& json, const RecordAudioOrigin& value);
void from_json(const nlohmann::json& json, RecordAudioOrigin& value);

}  // namespace korvello
