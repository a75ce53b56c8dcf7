// `removeSpecialTags`: drops a recognizer's control tags from its text:
// every "<|", then bytes without a "|", then "|>". Scans UTF-8 bytes, so a
// tag may hold any text but a vertical bar. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sondrel {

std::string removeSpecialTags(std::string_view text);

}  // namespace sondrel
