// The parts of an absolute URL as the summary service's origin checks read
// them, parsed strictly (RFC 3986 characters only, a port of digits). The
// host comes without the brackets of an IPv6 literal; an empty host is none.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

struct OriginURLComponents {
  std::optional<std::string> scheme;  // as written
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  // The digits after the host's ":"; absent without a ":", and also after a
  // ":" with nothing behind it.
  std::optional<std::int64_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Nullopt when the text is not a URL (a character outside the URL alphabet,
// a stray "%", a port that is not a number, a "[" without its "]").
std::optional<OriginURLComponents> parseOriginURL(std::string_view text);

}  // namespace korvello
