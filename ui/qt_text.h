// Our texts as Qt strings: UTF-8 text, and the interface language's text of
// a key. Main actor only, as every view.
#pragma once

#include <QString>

#include <string>

#include "domain/settings/app_strings.h"

namespace korvello {

inline QString qtText(const std::string& text) { return QString::fromStdString(text); }
inline QString qtText(const AppStrings& strings, StringKey key) { return QString::fromStdString(strings.text(key)); }

}  // namespace korvello
