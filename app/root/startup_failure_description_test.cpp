/*
 * Checks the exact log text for start-up failures. Each error is wrapped in an exception pointer
 * by described, or directly where it is no class, and passed to describeStartupFailure. One test
 * covers the typed fields and the shortening of paths below the records directory, the other the
 * failures whose own text must stay out of the log.
 */
#include "app/root/startup_failure_description.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "app/startup/store_ownership_lock.h"
#include "core/file_error.h"
#include "core/json.h"
#include "domain/paths/app_paths.h"
#include "model_resources/model_installation_lock.h"
#include "platform/store/store_error.h"

namespace korvello {
namespace {

// make_exception_ptr stores the static type E, so pass the concrete error class; through a
// base-class reference the derived part would be cut off and its fields would not be described.
template <typename E>
std::string described(E error) {
  return describeStartupFailure(std::make_exception_ptr(std::move(error)));
}

TEST(StartupFailureDescriptionTest, NamesDomainCodePathAndTheSystemsReason) {
  const std::string root = "/home/u/.local/share/Korvello";
  // Each pair holds the text produced and the text expected. The number after the domain is the
  // error's code, so reordering a Kind may change these strings. "/records.store" lacks the slash
  // after "records" and so keeps its name, while ".recording-staging" goes through the path
  // description and must come out unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {described(FileError(FileError::Kind::permissionDenied, "mkdir", root, EACCES)),
       R"(FileError 1 (mkdir "/home/u/.local/share/Korvello"): Permission denied)"},
      {described(ModelInstallationLockError::fileSystem("open-lock", root + "/.store-ownership.lock", EROFS)),
       R"(ModelInstallationLockError 0 (open-lock "/home/u/.local/share/Korvello/.store-ownership.lock"): )"
       "Read-only file system"},
      {described(ModelInstallationLockError::busy(root + "/.store-ownership.lock")),
       R"(ModelInstallationLockError 1 ("/home/u/.local/share/Korvello/.store-ownership.lock" is locked by )"
       "another process)"},
      {described(store::StoreError(store::StoreError::Kind::corrupt, root + "/records.store", "file is not a database")),
       R"(StoreError 1 ("/home/u/.local/share/Korvello/records.store"): file is not a database)"},
      {described(AppPaths::OwnedServiceDirectoryError(root + "/records/.recording-staging")),
       R"(AppPaths.OwnedServiceDirectoryError 0 ("/home/u/.local/share/Korvello/records/.recording-staging" )"
       "is not a directory of its own inside the library)"},
      {described(StoreOwnershipLock::OwnershipError()), "StoreOwnershipLock.OwnershipError 0"},
      // Below the records directory, names are those of folders and meetings.
      {described(FileError(FileError::Kind::io, "rename",
                           root + "/records/Acme Folder/2025-03-05-Acme Review/2025-03-05-Acme Review-record.md", EIO)),
       R"(FileError 8 (rename "/home/u/.local/share/Korvello/records/record file"): Input/output error)"},
      {described(FileError(FileError::Kind::notFound, "open", root + "/records/Acme Folder", ENOENT)),
       R"(FileError 0 (open "/home/u/.local/share/Korvello/records/…"): No such file or directory)"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(StartupFailureDescriptionTest, NeverCopiesAnErrorsFreeText) {
  // Free texts may quote what was being read; only the type and code remain.
  const std::string secret = "Quarterly review with Acme";
  // The three values take three different routes: a Korvello error without typed fields, a
  // standard exception, and an int, which only the catch-all handler receives.
  const std::string texts[] = {
      described(JsonError(JsonError::Kind::syntax, "last read: '" + secret + "'")),
      described(std::runtime_error(secret)),
      describeStartupFailure(std::make_exception_ptr(42)),
  };
  // Comparing the whole text, not searching it for the secret, also catches a part of the secret
  // or any other addition.
  EXPECT_EQ(texts[0], "JsonError 0");
  EXPECT_EQ(texts[1], "std::runtime_error");
  EXPECT_EQ(texts[2], "an exception of unknown type");
}

}  // namespace
}  // namespace korvello
