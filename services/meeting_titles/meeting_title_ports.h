// What the title coordinator asks outside the record directory: whether
// automatic titles are on (`MeetingTitleSetting`, read at each decision) and
// a title for a transcript (`MeetingTitleGenerator`; the title client is one).
//
// Main actor only; `generateTitle` may suspend and is cancelled with the
// title task. Ownership rule: the coordinator shares both.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class AppSettings;

class MeetingTitleSetting {
public:
  virtual ~MeetingTitleSetting() = default;

  virtual bool isEnabled() const = 0;

protected:
  MeetingTitleSetting() = default;
  MeetingTitleSetting(const MeetingTitleSetting&) = default;
  MeetingTitleSetting& operator=(const MeetingTitleSetting&) = default;
};

class MeetingTitleGenerator {
public:
  virtual ~MeetingTitleGenerator() = default;

  virtual Task<std::string> generateTitle(Uuid requestID, std::string transcript) = 0;

protected:
  MeetingTitleGenerator() = default;
  MeetingTitleGenerator(const MeetingTitleGenerator&) = default;
  MeetingTitleGenerator& operator=(const MeetingTitleGenerator&) = default;
};

// The user's setting as it is at each call; off once the settings are gone.
class AppSettingsMeetingTitleSetting final : public MeetingTitleSetting {
public:
  explicit AppSettingsMeetingTitleSetting(std::weak_ptr<const AppSettings> settings) : settings_(std::move(settings)) {}
  bool isEnabled() const override;

private:
  std::weak_ptr<const AppSettings> settings_;
};

}  // namespace korvello
