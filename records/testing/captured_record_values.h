// Test support: the stored values of a record made by a recording that was
// captured and is transcribed after it ends with the whisper.cpp engine,
// with its files at a file set's paths. Tests change the fields they are about.
#pragma once

#include <memory>
#include <string>

#include "core/date.h"
#include "records/record.h"
#include "records/files/record_file_set.h"

namespace korvello::testing {

// Russian, frequent timecodes, large-v3-turbo q8_0, 61 seconds, no summary.
Record::InitialValues capturedRecordValues(std::string title, Date date, const RecordFileSet& files,
                                           std::shared_ptr<RecordFolder> folder = nullptr);

}  // namespace korvello::testing
