// libFuzzer entry point: the package archive reader on arbitrary bytes must
// refuse with its one failure or return exactly the expected entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "services/codex/codex_plugin_failure.h"
#include "services/codex/zip_archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string> names{"a", "bin/x", "build-info.json"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto entries = korvello::readZipArchive(bytes, names, "bin/x");
    if (entries.size() != names.size()) std::abort();
    for (const auto& [name, content] : entries) {
      if (!names.contains(name) || content.empty()) std::abort();
    }
  } catch (const korvello::CodexPluginFailure& failure) {
    if (failure.value() != korvello::CodexPluginFailure::Case::packageInvalid) std::abort();
  }
  return 0;
}
