/*
 * Turns text into token ids by handing it to a `BpeTokenizer` read from a model folder. `load`
 * checks that the folder has a tokenizer.json, reads it and wraps a failure in this class's own
 * error. The resulting object is shared and const, and its encoding calls differ only in whether a
 * word boundary is put before the text.
 */
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"

#include "core/file_system.h"
#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel {

// The case's number becomes the error code of the base class, so reordering the enum would change
// the codes callers see.
CtcTokenizer::Error::Error(Case c, std::string description)
    : korvello::Error("CtcTokenizer.Error", static_cast<int>(c), std::move(description)), case_(c) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& folder) {
  Error error(Case::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
  error.folder_ = folder;
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const std::filesystem::path& folder) {
  Error error(Case::missingFile, "Missing required file '" + name + "' in " + folder.string());
  error.folder_ = folder;
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
  // The description is built before the next line moves `underlying` away; the other order would
  // describe an empty pointer.
  Error error(Case::initializationFailed, "Failed to initialize ModelHub tokenizer: " + korvello::describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
  return Error(Case::applicationSupportNotFound, "Application Support directory not found");
}

// The pointer must not be null: encoding and the accessor dereference it without a check.
CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::filesystem::path CtcTokenizer::defaultModelDirectory() {
  const auto support = applicationSupportDirectory();
  if (!support) throw Error::applicationSupportNotFound();
  // Fixed to the 110M folder, so `load()` without a folder reads that variant's tokenizer.
  return *support / "Sondrel" / "Models" / "parakeet-ctc-110m-coreml";
}

korvello::Task<std::shared_ptr<const CtcTokenizer>> CtcTokenizer::load() {
  korvello::Task<std::shared_ptr<const CtcTokenizer>> loading = load(defaultModelDirectory());
  co_return co_await std::move(loading);
}

korvello::Task<std::shared_ptr<const CtcTokenizer>> CtcTokenizer::load(std::filesystem::path folder) {
  // Checked first so that an absent file is reported as `tokenizerNotFound` with its folder. Left
  // to `BpeTokenizer::load`, it would end up as `initializationFailed`.
  if (!korvello::pathExists((folder / "tokenizer.json").string())) throw Error::tokenizerNotFound(folder);
  std::shared_ptr<const BpeTokenizer> bpe;
  try {
    bpe = BpeTokenizer::load(folder);
  } catch (...) {
    // Whatever was thrown stays available through `underlying()`.
    throw Error::initializationFailed(std::current_exception());
  }
  co_return std::make_shared<const CtcTokenizer>(std::move(bpe));
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
  // The last flag asks for the boundary, so even an empty text yields the boundary mark's id.
  return bpeTokenizer_->encode(text, true, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
  return bpeTokenizer_->encode(text, true, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  auto withBoundary = encode(text);
  auto without = encodeWithoutBoundary(text);
  // Compared before either list is moved from. With the test fixture, "aa" gives {28, 2} and {39},
  // so both are returned, the boundary form first.
  if (withBoundary == without) return {std::move(withBoundary)};
  return {std::move(withBoundary), std::move(without)};
}

}  // namespace sondrel
