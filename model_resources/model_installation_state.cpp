/*
 * Translates installation failures and states for two kinds of reader: log text through
 * `description()`, and reduced view values for the interface through
 * `modelInstallationFailureView`. Both visit the failure's variant without a catch-all handler, so
 * an alternative that no handler accepts stops the build. The file-local helpers map an error's
 * case to the view's enum and carry over its numbers but none of its text. The remaining functions
 * answer questions about a state's variant. Everything here is a pure function of its argument.
 */
#include "model_resources/model_installation_state.h"

#include <fmt/format.h>

namespace korvello {

namespace {

// Merges the call operators of several lambdas into one overload set, so `std::visit` picks the
// handler by the alternative's type. Without the using-declaration, a call would be ambiguous
// between the base classes.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the braces; the types of lambdas have no names that
// could be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// `code()` goes along whatever the kind is. The switch has no default label, so a compiler warning
// can point at a case added later; until then such a case reads as `fileSystem`, the starting
// value.
ModelResourceProblemView problemView(const ModelResourceProblem& problem) {
  using Kind = ModelResourceProblemView::Kind;
  using Case = ModelResourceProblem::Case;
  Kind kind = Kind::fileSystem;
  switch (problem.problemCase()) {
    case Case::unknownResource: kind = Kind::unknownResource; break;
    case Case::missingResource: kind = Kind::missingResource; break;
    case Case::incompleteResource: kind = Kind::incompleteResource; break;
    case Case::conflictingObject: kind = Kind::conflictingObject; break;
    case Case::invalidObjectType: kind = Kind::invalidObjectType; break;
    case Case::sizeMismatch: kind = Kind::sizeMismatch; break;
    case Case::hashMismatch: kind = Kind::hashMismatch; break;
    case Case::forbiddenPathExists: kind = Kind::forbiddenPathExists; break;
    case Case::fileSystem: kind = Kind::fileSystem; break;
  }
  return {kind, problem.code()};
}

// Gives the case alone. The number that belongs to `httpStatus` is added by
// `modelInstallationFailureView`.
ModelResourceDownloadErrorView downloadView(const ModelResourceDownloadError& error) {
  using View = ModelResourceDownloadErrorView;
  using Case = ModelResourceDownloadError::Case;
  switch (error.errorCase()) {
    case Case::httpStatus: return View::httpStatus;
    case Case::transport: return View::transport;
    case Case::fileSystem: return View::fileSystem;
    case Case::invalidSourceURL: return View::invalidSourceURL;
    case Case::insecureRedirect: return View::insecureRedirect;
    case Case::invalidHTTPResponse: return View::invalidHTTPResponse;
    case Case::destinationAlreadyExists: return View::destinationAlreadyExists;
  }
  // Reached only for a value that matches none of the labels.
  return View::transport;
}

// Copies all three numbers whatever the case is, so a reader has to look at the kind before using
// them.
ModelResourceFileSystemErrorView fileSystemView(const ModelResourceFileSystemError& error) {
  using Kind = ModelResourceFileSystemErrorView::Kind;
  using Case = ModelResourceFileSystemError::Case;
  Kind kind = Kind::posix;
  switch (error.errorCase()) {
    case Case::insufficientSpace: kind = Kind::insufficientSpace; break;
    case Case::posix: kind = Kind::posix; break;
    case Case::destinationAlreadyExists: kind = Kind::destinationAlreadyExists; break;
    case Case::invalidStagingRoot: kind = Kind::invalidStagingRoot; break;
    case Case::outOfSpace: kind = Kind::outOfSpace; break;
  }
  return {kind, error.required(), error.available(), error.code()};
}

// The errno value goes along for `fileSystem`; the other two kinds give 0. In the installer,
// `failureFor` turns a busy lock into `installationInAnotherProcess` before it could arrive here
// as a lock failure.
ModelInstallationLockErrorView lockView(const ModelInstallationLockError& error) {
  using Kind = ModelInstallationLockErrorView::Kind;
  switch (error.kind()) {
    case ModelInstallationLockError::Kind::fileSystem: return {Kind::fileSystem, error.errnoValue()};
    case ModelInstallationLockError::Kind::busy: return {Kind::busy, 0};
    case ModelInstallationLockError::Kind::invalidLockFile: return {Kind::invalidLockFile, 0};
  }
  return {Kind::fileSystem, error.errnoValue()};
}

}  // namespace

std::string ModelInstallationFailure::description() const {
  return std::visit(Overloaded{
                        [](const ModelResourceCatalogError& error) { return fmt::format("catalog: {}", error.what()); },
                        [](const ModelResourceProblem& problem) { return fmt::format("resource: {}", problem.what()); },
                        [](const Download& download) {
                          // Resource, file, then the cause: resource "r" and file "a/b.bin" give
                          // "download: r a/b.bin: " followed by the error's own text.
                          return fmt::format("download: {} {}: {}", download.resourceID, download.file,
                                             download.error.what());
                        },
                        [](const ModelResourceFileSystemError& error) {
                          return fmt::format("fileSystem: {}", error.what());
                        },
                        [](const ModelInstallationLockError& error) { return fmt::format("lock: {}", error.what()); },
                        [](const Unexpected& unexpected) { return fmt::format("unexpected: {}", unexpected.description); },
                        [](const ApplicationTerminating&) { return std::string("applicationTerminating"); },
                        [](const InstallationInAnotherProcess&) { return std::string("installationInAnotherProcess"); },
                    },
                    value);
}

// Overload resolution prefers the exact `Idle` handler to the generic one. The generic one reads
// `operationID`, so a new state without that member does not compile until it gets a handler of
// its own.
std::optional<Uuid> ModelInstallationState::operationID() const {
  return std::visit(Overloaded{
                        [](const Idle&) -> std::optional<Uuid> { return std::nullopt; },
                        [](const auto& state) -> std::optional<Uuid> { return state.operationID; },
                    },
                    value);
}

// `Idle` answers false just like the five states of a running installation, so false alone does
// not mean that one is running.
bool ModelInstallationState::isTerminal() const {
  return std::holds_alternative<Completed>(value) || std::holds_alternative<Cancelled>(value) ||
         std::holds_alternative<Failed>(value);
}

// Drops the texts: a catalog error keeps nothing but its case, and a download keeps its resource
// and file. The full wording remains available through `description()`.
ModelInstallationFailureView modelInstallationFailureView(const ModelInstallationFailure& failure) {
  using View = ModelInstallationFailureView;
  return std::visit(Overloaded{
                        [](const ModelResourceCatalogError&) -> View { return {View::Catalog{}}; },
                        [](const ModelResourceProblem& problem) -> View { return {problemView(problem)}; },
                        [](const ModelInstallationFailure::Download& download) -> View {
                          // The error's value is passed on for `httpStatus` alone. An `httpStatus`
                          // error with value 404 gives 404, while a transport error gives 0
                          // whatever its value, so the interface cannot take another number for a
                          // status.
                          const bool refused =
                              download.error.errorCase() == ModelResourceDownloadError::Case::httpStatus;
                          return {View::Download{download.resourceID, download.file, downloadView(download.error),
                                                 refused ? download.error.value() : 0}};
                        },
                        [](const ModelResourceFileSystemError& error) -> View { return {fileSystemView(error)}; },
                        [](const ModelInstallationLockError& error) -> View { return {lockView(error)}; },
                        [](const ModelInstallationFailure::Unexpected& unexpected) -> View {
                          // The description stays behind; the flag is enough to tell a shortage of
                          // memory from other unexpected errors.
                          return {View::Unexpected{unexpected.outOfMemory}};
                        },
                        [](const ModelInstallationFailure::ApplicationTerminating&) -> View {
                          return {View::ApplicationTerminating{}};
                        },
                        [](const ModelInstallationFailure::InstallationInAnotherProcess&) -> View {
                          return {View::InstallationInAnotherProcess{}};
                        },
                    },
                    failure.value);
}

}  // namespace korvello
