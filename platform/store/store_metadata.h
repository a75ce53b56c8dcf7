// The identity of a store file's format: the model version hash of each
// entity, as the store recorded it when it was created, read without opening
// the file as a container and without writing to it or its companions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/store/schema.h"

namespace korvello::store {

// The name of the metadata table and the key prefix of the hashes in it.
inline constexpr const char* kStoreMetadataTable = "store_metadata";
inline constexpr const char* kModelVersionHashKeyPrefix = "modelVersionHash.";

// Entity name to hash bytes. Throws `StoreError`: `unreadable`, `corrupt`,
// or `unknownSchema` for a database without the metadata table or hashes.
std::map<std::string, std::vector<std::uint8_t>> readStoreModelVersionHashes(const std::string& path);

// The hashes of `schema` in the same form.
std::map<std::string, std::vector<std::uint8_t>> modelVersionHashes(const Schema& schema);

}  // namespace korvello::store
