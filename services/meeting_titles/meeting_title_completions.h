// `MeetingTitleCompletions`: the automatic meeting titles that wait for a
// record, as the settings stop them when automatic titles are switched off.
// `MeetingTitleCoordinator` implements it.
//
// Main actor only.
#pragma once

namespace korvello {

class MeetingTitleCompletions {
public:
  virtual ~MeetingTitleCompletions() = default;
  // Drops the pending titles that the settings no longer allow.
  virtual void refreshCompletions() = 0;
};

}  // namespace korvello
