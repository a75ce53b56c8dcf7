/*
 * Looks for the resource folder in a list of candidate folders and keeps the outcome behind a once
 * flag. The free function at the end reads one static resolver fed with the default candidates.
 */
#include "libs/sondrel/runtime/resource_bundle.h"

#include <sys/stat.h>

namespace sondrel {

std::string BundleLocator::resourcesDirectory() {
  // The function's own address picks out the loaded file that contains this code, which can be a
  // shared library and not the executable.
  return korvello::Bundle::resourcesDirectoryOfCode(reinterpret_cast<const void*>(&BundleLocator::resourcesDirectory));
}

const ResourceBundle& ResourceBundleResolver::bundle() const {
  // Calling an empty std::function would throw, so a resolver without one gets an empty list and
  // ends in bundleNotFound. If the candidate function throws, call_once leaves the flag unset and
  // the next read tries again.
  std::call_once(once_, [this] { bundle_.emplace(resolve(candidates_ ? candidates_() : std::vector<std::string>{})); });
  return *bundle_;
}

ResourceBundle ResourceBundleResolver::resolve(const std::vector<std::string>& candidates) {
  for (const std::string& folder : candidates) {
    // An empty folder would otherwise make the path "/Sondrel_Sondrel.bundle", at the root of the
    // file system.
    if (folder.empty()) continue;
    const std::string path = folder + "/" + std::string(kResourceBundleFolderName);
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts too.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return korvello::Bundle(std::nullopt, {}, path);
  }
  return std::unexpected(ResourceBundleError::bundleNotFound());
}

std::vector<std::string> ResourceBundleResolver::defaultCandidates() {
  return {korvello::Bundle::main().resourcesDirectory(), BundleLocator::resourcesDirectory(),
          korvello::Bundle::executableDirectory()};
}

const ResourceBundle& resourceBundle() {
  static const ResourceBundleResolver resolver(&ResourceBundleResolver::defaultCandidates);
  return resolver.bundle();
}

}  // namespace sondrel
