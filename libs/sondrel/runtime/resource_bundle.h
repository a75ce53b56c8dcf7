// The library's resource bundle: the folder "Sondrel_Sondrel.bundle" of data
// files that ships beside the library's code (the speech synthesizers'
// pronunciation files). The first of these folders that holds it wins: the
// application's resources folder, the resources folder beside the file that
// holds the library's code (`BundleLocator`), the executable's own folder.
//
//   const ResourceBundle& bundle = resourceBundle();
//   if (bundle) auto lexicon = bundle->resourcePath("luxtts_en_us_lexicon.tsv", "gz");
//
// No bundle ships yet, so the lookup fails with
// "unable to find bundle named Sondrel_Sondrel".
//
// Thread rule: resolved exactly once, on the first read, even when threads
// read at once; the result (a failure too) is kept for the life of the
// resolver and read from any thread. Ownership rule: `resourceBundle()`'s
// resolver lives for the whole process.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/bundle/bundle.h"

namespace sondrel {

inline constexpr std::string_view kResourceBundleFolderName = "Sondrel_Sondrel.bundle";

// Domain "ResourceBundleError", code the case's position.
class ResourceBundleError : public korvello::Error {
public:
  enum class Case { bundleNotFound = 0 };

  // "unable to find bundle named Sondrel_Sondrel"
  static ResourceBundleError bundleNotFound() { return ResourceBundleError(); }
  Case errorCase() const { return Case::bundleNotFound; }

private:
  ResourceBundleError() : Error("ResourceBundleError", 0, "unable to find bundle named Sondrel_Sondrel") {}
};

using ResourceBundle = std::expected<korvello::Bundle, ResourceBundleError>;

// Names the file that holds the library's code.
class BundleLocator {
public:
  // The resources folder beside that file; empty when the loader knows none.
  static std::string resourcesDirectory();
};

class ResourceBundleResolver {
public:
  // The candidate folders in order; an empty one is a folder the platform
  // does not provide. Called once, by the first read.
  using Candidates = std::function<std::vector<std::string>()>;

  explicit ResourceBundleResolver(Candidates candidates) : candidates_(std::move(candidates)) {}

  const ResourceBundle& bundle() const;

  // The first candidate whose "Sondrel_Sondrel.bundle" is a directory, as a
  // bundle whose resources are that folder's files.
  static ResourceBundle resolve(const std::vector<std::string>& candidates);
  // Bundle::main()'s resources folder, BundleLocator's, the executable's folder.
  static std::vector<std::string> defaultCandidates();

private:
  Candidates candidates_;
  mutable std::once_flag once_;
  mutable std::optional<ResourceBundle> bundle_;  // written once, under once_
};

// The library's bundle, resolved from the default candidates.
const ResourceBundle& resourceBundle();

}  // namespace sondrel
