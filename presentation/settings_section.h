// The sections of the settings screen, in the order the screen lists them.
#pragma once

namespace korvello {

enum class SettingsSection { recording, codex, appearance, about, account };

}  // namespace korvello
