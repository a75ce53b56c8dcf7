// Records for tests that store them themselves: the required values filled in.
#pragma once

#include <memory>
#include <string>

#include "core/uuid.h"
#include "records/record.h"

namespace korvello::testing {

std::shared_ptr<Record> makeTestRecord(Uuid id, std::string title, double duration = 0);

}  // namespace korvello::testing
