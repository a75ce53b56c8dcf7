// `SpeakerInfo`: who spoke a word or a segment: nobody matched, several
// speakers, or one numbered speaker. A hashable value with its JSON form,
// an object with one key, the case name, whose object holds the payload
// under "_0":
//
//   {"noMatch":{}}   {"multiple":{"_0":[1,2]}}   {"speakerId":{"_0":3}}
//
// Reading looks only at the three case keys and ignores the rest; none or
// two of them fail with korvello::JsonError (wrongType) "Invalid number of
// keys found, expected one."; a missing or mistyped "_0" fails as any
// missing or mistyped member does. Immutable value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace tessivane {

class SpeakerInfo {
public:
  struct NoMatch {
    friend bool operator==(const NoMatch&, const NoMatch&) = default;
  };
  struct Multiple {
    std::vector<std::int64_t> speakerIds;
    friend bool operator==(const Multiple&, const Multiple&) = default;
  };
  struct Speaker {
    std::int64_t speakerId = 0;
    friend bool operator==(const Speaker&, const Speaker&) = default;
  };
  // In the order of the cases.
  using Case = std::variant<NoMatch, Multiple, Speaker>;

  static SpeakerInfo noMatch() { return SpeakerInfo(NoMatch{}); }
  static SpeakerInfo multiple(std::vector<std::int64_t> speakerIds) { return SpeakerInfo(Multiple{std::move(speakerIds)}); }
  static SpeakerInfo speaker(std::int64_t speakerId) { return SpeakerInfo(Speaker{speakerId}); }

  const Case& value() const { return case_; }
  // The number of the one-speaker case; nothing for the other two.
  std::optional<std::int64_t> speakerId() const;
  // The list of `multiple`, the one number of `speakerId`, empty for `noMatch`.
  std::vector<std::int64_t> speakerIds() const;
  // "No Speaker Matched", "Multiple Speakers: [1, 2]" or "Speaker 3".
  std::string description() const;

  friend bool operator==(const SpeakerInfo&, const SpeakerInfo&) = default;

private:
  explicit SpeakerInfo(Case value) : case_(std::move(value)) {}
  Case case_;
};

korvello::OrderedJson toJson(const SpeakerInfo& speaker);
SpeakerInfo speakerInfoFromJson(const korvello::Json& json);

}  // namespace tessivane

template <>
struct std::hash<tessivane::SpeakerInfo> {
  std::size_t operator()(const tessivane::SpeakerInfo& speaker) const noexcept;
};
