// The late material backup of one record as the directory coordinator needs
// it, implemented by the data-transition backup service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_url.h"

namespace korvello {

class Record;

// Saves a record's materials (its notes, transcript, summary, record and
// speaker files, or `files` when given) and, with `journalDirectory`, its own
// and its folder's pending journals under `reason` before a late change of
// its files; answers the backup's name. Synchronous, throws; called on the
// main actor.
class RecordMaterialsBackingUp {
public:
  virtual ~RecordMaterialsBackingUp() = default;
  virtual std::string backUpRecordMaterials(const Record& record, std::string_view reason,
                                            const std::optional<FileURL>& journalDirectory,
                                            const std::optional<std::vector<std::string>>& files) = 0;
};

}  // namespace korvello
