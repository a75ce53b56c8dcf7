// Records for tests that store them themselves: the required values filled in.
#pragma once

#include <memory>
#include <string>

#include "core/uuid.h"
#include "records/record.h"

namespace korvello::testing {

std::shared_ptr<Record> makeTestRecord(Uuid id, std::string title, double duration = 0);
// A captured record whose files are "<title>.md" and "<title>.m4a" in `folder`.
std::shared_ptr<Record> recordIn(const std::string& folder, const std::string& title);

}  // namespace korvello::testing
