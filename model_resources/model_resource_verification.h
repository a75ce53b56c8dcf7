// `ModelResourceVerification`: whether a model resource is installed
// correctly, and where its files are.
//
// `verify` examines a published resource below the models directory: every
// file by type, exact size and SHA-256, never through a symbolic link. It
// returns the readiness together with the identity (device, inode, size,
// modification time) of every file it examined; given the identities of an
// earlier complete check, unchanged files are not hashed again.
// `verifyStagedResource` examines a downloaded payload before it is
// published and throws at the first fault.
//
// All structural checks finish before the first byte is hashed. Hashing
// streams each file through one 1 MiB buffer and checks task cancellation
// once per read.
//
// Stateless; every function blocks and may run on any thread. Every look at
// the disk goes through the `DurableFileSystem` it is given, which tests
// replace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "model_resources/model_resource_descriptor.h"
#include "model_resources/model_resource_readiness.h"

namespace korvello {

struct ModelResourceFileIdentity {
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  static ModelResourceFileIdentity of(const FileStatus& status);
  friend bool operator==(const ModelResourceFileIdentity&, const ModelResourceFileIdentity&) = default;
};

// By catalog relative path.
using ModelResourceFileIdentities = std::map<std::string, ModelResourceFileIdentity>;

struct ModelResourceVerification {
  ModelResourceReadiness readiness;
  // Only with `ready`: every file that exists (required and optional found).
  std::optional<ModelResourceFileIdentities> identities;

  // Never throws: every fault is `missing` or `invalid`.
  static ModelResourceVerification verify(
      const ModelResourceDescriptor& descriptor, const FileURL& modelsDirectory,
      const std::optional<ModelResourceFileIdentities>& cachedIdentities,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // Throws a `ModelResourceProblem` (a missing file is `invalidObjectType`)
  // or `CancellationError`.
  static void verifyStagedResource(
      const ModelResourceDescriptor& descriptor, const FileURL& payload,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // The lower-case hexadecimal SHA-256 of the file, provided it is still the
  // file `identity` describes (else `conflictingObject`). Throws a
  // `ModelResourceProblem` or `CancellationError`.
  static std::string hashFile(const FileURL& file, const ModelResourceFileIdentity& identity,
                              const std::string& resourceID,
                              DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // Every directory between `root` and `file` must be a real directory.
  static std::optional<ModelResourceProblem> checkIntermediateDirectories(
      const FileURL& file, const FileURL& root, const std::string& resourceID,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());
};

}  // namespace korvello
