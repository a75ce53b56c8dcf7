// `installQtMessageLog`: Qt's own messages (its warnings about the session,
// the display, the fonts) go through the application's logger, under the
// subsystem "com.korvello.Qt" and the message's Qt category, so they reach
// the same places as every other line and the same level filter.
//
// Qt's font database reports every family it tries for a script whose
// shaping tables a family lacks ("OpenType support missing for …"), once per
// family and script, before it falls back to a family that has them: more
// than a hundred lines for the interface's language list, of no use to a
// user. Those lines are logged at debug level, below the default level.
//
// The handler may be called on any thread, as Qt calls it; installing it
// again does nothing.
#pragma once

#include <string_view>

#include "core/log.h"

namespace korvello {

void installQtMessageLog();

// The level a Qt message of `type` (QtMsgType) and text is logged at.
LogLevel qtMessageLogLevel(int type, std::string_view message);

}  // namespace korvello
