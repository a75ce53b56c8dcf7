/*
 * Splits a URL text by cutting pieces off a shrinking view. The whole text is checked for allowed
 * characters first, then the fragment, query and scheme come off, then the authority behind "//",
 * and what remains is the path. Each cut relies on the earlier ones having removed delimiters that
 * would mislead it. Nothing is decoded, so percent escapes stay as written.
 */
#include "services/summaries/origin_url.h"

#include <cctype>

namespace korvello {

namespace {

bool isURLCharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=%";
  return kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

bool hasValidCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isURLCharacter(c)) return false;
    // A "%" needs two hex digits behind it; "%4" at the end fails by length, since i + 2 equals
    // the size.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<OriginURLComponents> parseOriginURL(std::string_view text) {
  if (!hasValidCharacters(text)) return std::nullopt;
  OriginURLComponents parts;
  std::string_view rest = text;

  // Cut before the query, because a fragment may hold a "?": "p?a#b?c" gives the query "a" and the
  // fragment "b?c".
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // "/a:b" stays a path because "/a" is no scheme name, while "h:80" without "//" reads as scheme
  // "h" and path "80".
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos && isScheme(rest.substr(0, colon))) {
    parts.scheme = std::string(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t authorityEnd = rest.find('/');
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // The last "@" counts: "a@b@h" gives the user "a@b" and the host "h".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::size_t colon = userInfo.find(':');
      parts.user = std::string(userInfo.substr(0, colon));
      if (colon != std::string_view::npos) parts.password = std::string(userInfo.substr(colon + 1));
    }
    std::string_view host;
    std::string_view afterHost;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(1, close - 1);
      afterHost = authority.substr(close + 1);
      if (!afterHost.empty() && afterHost.front() != ':') return std::nullopt;
    } else {
      std::size_t colon = authority.find(':');
      host = authority.substr(0, colon);
      afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (!host.empty()) parts.host = std::string(host);
    if (!afterHost.empty()) {
      std::string_view digits = afterHost.substr(1);
      // At most nine digits, so the sum cannot overflow; the port may be as large as 999999999.
      if (digits.size() > 9) return std::nullopt;
      std::int64_t port = 0;
      for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (!digits.empty()) parts.port = port;
    }
  }
  // The alphabet admits brackets for the host's sake; a path may not have them, while a query or
  // fragment, already cut off, keeps them.
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

}  // namespace korvello
