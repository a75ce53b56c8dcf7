// Test support for the streaming recognizers over their stand-in model
// sets: model folders assembled from links to a stand-in set's files, with
// chosen models replaced or left out, and 16 kHz mono buffers of samples.
//
//   auto folder = linkStandInFolder(standIns / "nemotron-streaming" / "1120ms", root / "nemotron-streaming" / "1120ms",
//                                   {{"joint.mlmodelc", variants / "joint_marker.mlmodelc"}}, {"metadata.json"});
//   co_await manager->appendAudio(monoBuffer(samples));
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/media/audio_pcm_buffer.h"

namespace sondrel::testing {

// Makes `target` hold a link to every compiled model and a copy of every
// file of `source`, recursing into folders that are not compiled models; entries named (by their path below
// `source`) in `replacements` link to the given file instead, those in
// `omitted` are left out. Returns `target`.
std::filesystem::path linkStandInFolder(const std::filesystem::path& source, const std::filesystem::path& target,
                                        const std::map<std::string, std::filesystem::path>& replacements = {},
                                        const std::set<std::string>& omitted = {});

// A 16 kHz mono float buffer holding the samples.
korvello::AudioPCMBuffer monoBuffer(std::span<const float> samples);
// The samples cut into buffers of `size` (the last one shorter).
std::vector<korvello::AudioPCMBuffer> monoBuffers(std::span<const float> samples, std::size_t size);

}  // namespace sondrel::testing
