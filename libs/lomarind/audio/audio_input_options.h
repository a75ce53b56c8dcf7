// `AudioInputOptions`: the audio half of a transcription request: how a
// multi-channel file becomes one channel (`ChannelMode`) and whether the
// facade loads it whole or in chunks (`AudioLoadingMode`).
//
//   AudioInputOptions options{ChannelMode::specificChannel(0), AudioLoadingMode::incremental()};
//   toJson(ChannelMode::sumChannels());  // {"sumChannels":{}}
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace lomarind {

struct AudioInputOptions {
  class ChannelMode {
  public:
    // That one channel (0-based); an index outside the file's channels falls back to channel 0.
    static ChannelMode specificChannel(std::int64_t channel) { return ChannelMode(Specific{channel}); }
    // The listed channels added and rescaled; all of them when the list is absent or empty.
    static ChannelMode sumChannels(std::optional<std::vector<std::int64_t>> channels = std::nullopt) {
      return ChannelMode(Sum{std::move(channels)});
    }

    bool isSpecificChannel() const { return std::holds_alternative<Specific>(value_); }
    // The index of `specificChannel`; 0 for `sumChannels`.
    std::int64_t channel() const { return isSpecificChannel() ? std::get<Specific>(value_).channel : 0; }
    // The list of `sumChannels`; absent for `specificChannel`.
    const std::optional<std::vector<std::int64_t>>& channels() const;

    // Case and payload; an absent list differs from an empty one.
    friend bool operator==(const ChannelMode&, const ChannelMode&) = default;
    // Over the case, then the index, or the presence flag, length and elements of the list.
    std::size_t hashValue() const;

  private:
    struct Specific {
      std::int64_t channel = 0;
      friend bool operator==(const Specific&, const Specific&) = default;
    };
    struct Sum {
      std::optional<std::vector<std::int64_t>> channels;
      friend bool operator==(const Sum&, const Sum&) = default;
    };
    explicit ChannelMode(std::variant<Specific, Sum> value) : value_(std::move(value)) {}
    std::variant<Specific, Sum> value_;
  };

  class AudioLoadingMode {
  public:
    static constexpr double defaultChunkDurationSeconds = 120.0;
    static constexpr std::int64_t defaultMaxBufferedChunks = 2;

    // Decoded through the incremental loader in stretches of this length,
    // with at most this many chunks buffered.
    static AudioLoadingMode incremental(double chunkDurationSeconds = defaultChunkDurationSeconds,
                                        std::int64_t maxBufferedChunks = defaultMaxBufferedChunks) {
      return AudioLoadingMode(Incremental{chunkDurationSeconds, maxBufferedChunks});
    }
    static AudioLoadingMode fullFile() { return AudioLoadingMode(std::monostate{}); }

    bool isIncremental() const { return std::holds_alternative<Incremental>(value_); }
    // The payload of `incremental`; the defaults for `fullFile`.
    double chunkDurationSeconds() const {
      return isIncremental() ? std::get<Incremental>(value_).chunkDurationSeconds : defaultChunkDurationSeconds;
    }
    std::int64_t maxBufferedChunks() const {
      return isIncremental() ? std::get<Incremental>(value_).maxBufferedChunks : defaultMaxBufferedChunks;
    }

    friend bool operator==(const AudioLoadingMode&, const AudioLoadingMode&) = default;

  private:
    struct Incremental {
      double chunkDurationSeconds = defaultChunkDurationSeconds;
      std::int64_t maxBufferedChunks = defaultMaxBufferedChunks;
      friend bool operator==(const Incremental&, const Incremental&) = default;
    };
    explicit AudioLoadingMode(std::variant<std::monostate, Incremental> value) : value_(value) {}
    std::variant<std::monostate, Incremental> value_;
  };

  ChannelMode channelMode = ChannelMode::sumChannels();
  AudioLoadingMode audioLoadingMode = AudioLoadingMode::fullFile();

  friend bool operator==(const AudioInputOptions&, const AudioInputOptions&) = default;
};

using ChannelMode = AudioInputOptions::ChannelMode;
using AudioLoadingMode = AudioInputOptions::AudioLoadingMode;

// {"specificChannel":{"_0":n}}, {"sumChannels":{"_0":[...]}} or, without a
// list, {"sumChannels":{}}.
korvello::OrderedJson toJson(const ChannelMode& mode);
// Exactly one of the two members, whose value is an object ("Invalid number
// of keys found, expected one." otherwise); `specificChannel` needs "_0".
// Throws korvello::JsonError.
ChannelMode channelModeFromJson(const korvello::Json& json);

}  // namespace lomarind

template <>
struct std::hash<lomarind::ChannelMode> {
  std::size_t operator()(const lomarind::ChannelMode& mode) const noexcept { return mode.hashValue(); }
};
