// The schema of the library store: the entities `Record` and `RecordFolder`,
// kept in the store file "records.store". Its model version hashes identify
// the format of a store file at start-up.
#pragma once

#include "platform/store/schema.h"

namespace korvello {

inline constexpr const char* kRecordsStoreFileName = "records.store";

const store::Schema& recordsSchema();

}  // namespace korvello
