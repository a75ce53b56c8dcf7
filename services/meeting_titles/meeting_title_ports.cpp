/*
 * Locks the weakly held settings for each query, so they cannot vanish between check and read.
 */
#include "services/meeting_titles/meeting_title_ports.h"

#include "domain/settings/app_settings.h"

namespace korvello {

bool AppSettingsMeetingTitleSetting::isEnabled() const {
  auto settings = settings_.lock();
  return settings && settings->generatesMeetingTitles();
}

}  // namespace korvello
