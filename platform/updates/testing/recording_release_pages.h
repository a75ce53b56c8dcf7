// Keeps the release pages it was asked to open.
#pragma once

#include <string>
#include <vector>

#include "platform/updates/feed_updater.h"

namespace korvello::testing {

class RecordingReleasePages final : public ReleasePageOpening {
public:
  void openPage(const std::string& url) override { opened.push_back(url); }

  std::vector<std::string> opened;
};

}  // namespace korvello::testing
