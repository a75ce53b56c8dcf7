#include "libs/sondrel/testing/streaming_test_models.h"

#include <algorithm>
#include <stdexcept>

namespace sondrel::testing {
namespace {

namespace fs = std::filesystem;

// Files are copied: the readers of vocabularies and metadata refuse links.
void linkStandInEntry(const fs::path& from, const fs::path& to) {
  if (fs::is_directory(from)) {
    fs::create_directory_symlink(from, to);
  } else {
    // Like the symlink above, this throws when the entry already exists, so the target must not
    // hold these names yet.
    fs::copy_file(from, to);
  }
}

void linkStandInEntries(const fs::path& source, const fs::path& target, const std::string& prefix,
                        const std::map<std::string, fs::path>& replacements, const std::set<std::string>& omitted) {
  fs::create_directories(target);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(source)) names.insert(entry.path().filename().string());
  for (const auto& [name, replacement] : replacements) {
    // A replacement may add an entry the source lacks.
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      // Only keys directly at this level add a name: with prefix "a/", the key "a/b" adds "b",
      // while "a/b/c" waits for the walk into "a/b".
      names.insert(name.substr(prefix.size()));
    }
  }
  for (const std::string& name : names) {
    const std::string relative = prefix + name;
    // Tested before the replacements, so a path in both sets is left out.
    if (omitted.contains(relative)) continue;
    if (auto replacement = replacements.find(relative); replacement != replacements.end()) {
      linkStandInEntry(replacement->second, target / name);
      continue;
    }
    const fs::path from = source / name;
    const bool nestedReplacement = std::any_of(replacements.begin(), replacements.end(), [&](const auto& item) {
      return item.first.rfind(relative + "/", 0) == 0;
    });
    // A compiled model is a folder that is normally linked whole. A replacement inside it forces a
    // real folder, so that single entries can differ.
    if (fs::is_directory(from) && (nestedReplacement || from.extension() != ".mlmodelc")) {
      linkStandInEntries(from, target / name, relative + "/", replacements, omitted);
    } else {
      linkStandInEntry(from, target / name);
    }
  }
}

}  // namespace

fs::path linkStandInFolder(const fs::path& source, const fs::path& target,
                           const std::map<std::string, fs::path>& replacements, const std::set<std::string>& omitted) {
  linkStandInEntries(source, target, "", replacements, omitted);
  return target;
}

korvello::AudioPCMBuffer monoBuffer(std::span<const float> samples) {
  const auto frames = static_cast<std::uint32_t>(samples.size());
  auto buffer =
      korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1), std::max(frames, 1u));
  if (!buffer) throw std::runtime_error("no buffer for " + std::to_string(frames) + " frames");
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  // An empty span still gets a buffer with room for one frame, but its length is set to 0 here.
  buffer->setFrameLength(frames);
  return std::move(*buffer);
}

std::vector<korvello::AudioPCMBuffer> monoBuffers(std::span<const float> samples, std::size_t size) {
  std::vector<korvello::AudioPCMBuffer> buffers;
  // `size` must be above 0 or the loop never advances. Ten samples with size 4 give buffers of 4,
  // 4 and 2.
  for (std::size_t start = 0; start < samples.size(); start += size) {
    buffers.push_back(monoBuffer(samples.subspan(start, std::min(size, samples.size() - start))));
  }
  return buffers;
}

}  // namespace sondrel::testing
