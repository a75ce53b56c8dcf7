/*
 * Builds the schema of both entities once, on first call, and shares it.
 */
#include "records/record_schema.h"

#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

const store::Schema& recordsSchema() {
  static const store::Schema schema({&Record::entity(), &RecordFolder::entity()});
  return schema;
}

}  // namespace korvello
