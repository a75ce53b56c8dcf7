// `SpeakerInfoStrategy`: how recognized segments are matched against the
// diarization's speaker turns: whole (`segment`, scored by overlap over
// union), or cut into pieces at pauses longer than a threshold first
// (`subsegment`, scored by overlap alone). Immutable value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace tessivane {

class SpeakerInfoStrategy {
public:
  struct Segment {
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  struct Subsegment {
    float betweenWordThreshold = 0.15f;  // seconds
    friend bool operator==(const Subsegment&, const Subsegment&) = default;
  };
  using Case = std::variant<Segment, Subsegment>;

  static constexpr float kDefaultBetweenWordThreshold = 0.15f;

  static SpeakerInfoStrategy segment() { return SpeakerInfoStrategy(Segment{}); }
  static SpeakerInfoStrategy subsegment(float betweenWordThreshold = kDefaultBetweenWordThreshold) {
    return SpeakerInfoStrategy(Subsegment{betweenWordThreshold});
  }
  // Lower-cased, "segment" or "subsegment" (with the default threshold);
  // nothing for any other text.
  static std::optional<SpeakerInfoStrategy> fromText(std::string_view text);

  const Case& value() const { return case_; }

  friend bool operator==(const SpeakerInfoStrategy&, const SpeakerInfoStrategy&) = default;

private:
  explicit SpeakerInfoStrategy(Case value) : case_(value) {}
  Case case_;
};

}  // namespace tessivane

template <>
struct std::hash<tessivane::SpeakerInfoStrategy> {
  std::size_t operator()(const tessivane::SpeakerInfoStrategy& strategy) const noexcept;
};
