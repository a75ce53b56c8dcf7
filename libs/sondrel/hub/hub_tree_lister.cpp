/*
 * Lists a repository folder by reading its tree pages in turn and walking down into the kept
 * folders, depth first. listFiles starts listFolder, which calls itself for each kept folder. For
 * a page it calls the caller's fetch function, turns away rate limits and HTML, parses the body
 * with a streaming JSON reader, and takes the next address from the Link header. One entry counter
 * is shared by the whole descent, while the set of pages seen belongs to a single folder. listTree
 * is a page request that suits the fetch function.
 */
#include "libs/sondrel/hub/hub_tree_lister.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_registry.h"

namespace sondrel {

namespace {

// Turns "a%20b" into "a b". An escape that is cut off or not hexadecimal, such as "%2" at the end
// or "%zz", stays as it is, so no input fails. Used here only to make the offline error readable.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both digits were checked above, so std::stoi cannot throw here.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The longest prefix of at most `limit` bytes that is valid UTF-8; nullopt
// when the bytes are not valid UTF-8 up to there (a cut character counts).
std::optional<std::string> strictUtf8Prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3 and 0xF0 is 4. A stray
    // continuation byte such as 0x80 gives 0 and is refused, which also keeps the loop from
    // standing still.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      // Each byte after the first has to be of the form 10xxxxxx, which is 2 once shifted right by
      // six.
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return std::nullopt;
    }
    i += length;
  }
  return std::string(bytes);
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The text is already known to be valid, so the lead byte alone tells how far to step; "é"
    // counts as one character but moves two bytes.
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  }
  return text.substr(0, std::min(i, text.size()));
}

// One usable element of a page. The size stays -1 when the listing gives none that fits, and for
// anything but a file; the digest is likewise set for files only.
struct TreeEntry {
  std::string path;
  std::string type;
  std::int64_t size = -1;
  std::optional<std::string> sha256;
};

// The SHA-256 the listing publishes for a stored (LFS) file, lower-cased;
// nullopt for anything but 64 hexadecimal digits.
std::optional<std::string> publishedDigest(std::string text) {
  if (text.size() != 64) return std::nullopt;
  for (char& c : text) {
    // The cast matters: the character functions are undefined for negative values, which a plain
    // char above 0x7F can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Reads a tree page straight into its entries: only "path", "type", "size"
// and "lfs"."oid" of each element are kept, everything else is passed over
// unbuilt, and the elements are counted as they open, so a page of more
// entries than `budget` stops there. A page whose JSON is broken is the
// reader's error even when its shape is wrong too, as a parsed tree would
// have it.
class TreePageReader final : public nlohmann::json_sax<nlohmann::json> {
public:
  explicit TreePageReader(std::int64_t budget) : budget_(budget) {}

  std::vector<TreeEntry> entries;
  std::int64_t elements = 0;
  bool overBudget = false;
  // Only noted, without stopping the reader, so that a syntax error further on is still found and
  // can take precedence.
  bool wrongShape = false;
  std::string syntaxError;

  bool null() override { return beginValue(Value::other); }
  bool boolean(bool) override { return beginValue(Value::other); }
  bool number_integer(number_integer_t value) override {
    if (!beginValue(Value::other)) return false;
    if (atMember("size")) size_ = static_cast<std::int64_t>(value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!beginValue(Value::other)) return false;
    // A value past the signed range would not survive the cast; it leaves size_ at the -1 that
    // beginValue has just put there.
    if (atMember("size") && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      size_ = static_cast<std::int64_t>(value);
    }
    return true;
  }
  bool number_float(number_float_t value, const string_t&) override {
    if (!beginValue(Value::other)) return false;
    // Accepts a whole number written as a float, so 12.0 becomes 12 while 12.5 leaves the size at
    // -1. The bound lies just under the largest 64-bit signed value, about 9.22e18, which keeps
    // the cast defined.
    if (atMember("size") && std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.2e18) {
      size_ = static_cast<std::int64_t>(value);
    }
    return true;
  }
  bool string(string_t& value) override {
    if (!beginValue(Value::other)) return false;
    if (atMember("path")) path_ = std::move(value);
    else if (atMember("type")) type_ = std::move(value);
    else if (atDigest()) oid_ = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // JSON text holds none
  bool start_object(std::size_t) override {
    // beginValue has to run before depth_ grows, since it judges the value by the level it opens
    // in. The "lfs" test also needs the old depth, as a member sits at level 2.
    if (!beginValue(Value::object)) return false;
    if (depth_ == 1) startEntry();
    if (atMember("lfs")) inLfs_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& value) override {
    // Keys of other nested objects are ignored, so a "path" inside some unrelated member cannot
    // pass for the entry's own.
    if (depth_ == 2 || (depth_ == 3 && inLfs_)) key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    // After the step down, 2 means that a member's object has closed, "lfs" or another, and 1
    // means that the element itself is complete.
    --depth_;
    if (depth_ == 2) inLfs_ = false;
    if (depth_ == 1) finishEntry();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!beginValue(Value::array)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The text is kept and the parse stopped; parsedEntries turns it into a JsonError.
    syntaxError = e.what();
    return false;
  }

private:
  enum class Value { object, array, other };

  bool atMember(std::string_view name) const { return depth_ == 2 && key_ == name; }
  bool atDigest() const { return depth_ == 3 && inLfs_ && key_ == "oid"; }

  // Called as each value opens: counts the page's elements, notes a page or
  // element of the wrong kind, and forgets what an earlier member of the
  // same name said (a repeated key keeps its later value, as a parsed tree
  // does). False stops the reading past the budget.
  bool beginValue(Value kind) {
    // The page itself opens at level 0 and has to be an array; its elements open at level 1 and
    // have to be objects.
    if (depth_ == 0 && kind != Value::array) wrongShape = true;
    if (depth_ == 1) {
      // With a budget of 3 the fourth element stops the reading. A budget of 0 still lets an empty
      // page through.
      if (++elements > budget_) {
        overBudget = true;
        return false;
      }
      if (kind != Value::object) wrongShape = true;
    }
    if (depth_ == 2) {
      // Clearing before the new value is stored means that a later member of the wrong type also
      // wipes the earlier one: a "size" of 5 followed by a "size" of null ends as -1.
      if (key_ == "path") path_.reset();
      if (key_ == "type") type_.reset();
      if (key_ == "size") size_ = -1;
      if (key_ == "lfs") oid_.reset();
    }
    if (atDigest()) oid_.reset();
    return true;
  }
  // Runs as an element opens, so nothing an earlier element left behind, moved-from strings
  // included, can leak into this one.
  void startEntry() {
    path_.reset();
    type_.reset();
    size_ = -1;
    oid_.reset();
    key_.clear();
    inLfs_ = false;
  }
  void finishEntry() {
    // An element without a text "path" and "type" is dropped without an error, though beginValue
    // has already counted it toward the budget.
    if (wrongShape || !path_ || !type_) return;
    TreeEntry entry{std::move(*path_), std::move(*type_), -1, std::nullopt};
    if (entry.type == "file") {
      entry.size = size_;
      // An "oid" that is not a proper digest leaves sha256 empty; the file is still listed.
      if (oid_) entry.sha256 = publishedDigest(std::move(*oid_));
    }
    entries.push_back(std::move(entry));
  }

  const std::int64_t budget_;
  // Containers open around the current position: 0 outside the page, 1 in its array, 2 in an
  // element, 3 in a member's own object or array. The "oid" of an element's "lfs" is therefore met
  // at 3.
  int depth_ = 0;
  std::string key_;
  bool inLfs_ = false;
  std::optional<std::string> path_;
  std::optional<std::string> type_;
  std::int64_t size_ = -1;
  std::optional<std::string> oid_;
};

struct ParsedPage {
  std::vector<TreeEntry> entries;
  std::int64_t elements = 0;  // usable or not
  bool overBudget = false;
};

// The usable entries of one page, parsed outside any coroutine so that no
// reader lives across a suspension. Throws the reader's error, or
// invalidResponse for anything but an array of objects.
ParsedPage parsedEntries(const std::string& body, std::int64_t budget) {
  // The body's size was bounded as it arrived; the nesting is checked here.
  korvello::requireWithinJsonLimits(body, korvello::JsonLimits{.maximumBytes = body.size()});
  // The reader stops by itself past the budget, so the rest of an oversized page is never parsed.
  TreePageReader reader(budget);
  const bool complete = nlohmann::json::sax_parse(body, &reader);
  // Has to come before the syntax check: stopping at the budget also makes sax_parse return false,
  // but with no error text, and would be reported as broken JSON.
  if (reader.overBudget) return ParsedPage{{}, reader.elements, true};
  if (!complete || !reader.syntaxError.empty()) {
    throw korvello::JsonError(korvello::JsonError::Kind::syntax, reader.syntaxError);
  }
  if (reader.wrongShape) throw DownloadError::invalidResponse();
  return ParsedPage{std::move(reader.entries), reader.elements, false};
}

// Folders below the top of the repository that a listed path names.
int folderDepth(std::string_view path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

// Parameters are taken by value because the coroutine suspends at each fetch and could outlive the
// caller's arguments. Both functions have to be callable, as an empty std::function throws when
// called. entriesSeen points at the same counter on every level, so a wide tree cannot get round
// the limit by spreading its entries over folders.
korvello::Task<std::vector<RemoteFile>> listFolder(std::string repo, std::string path, IncludeRule include,
                                                   PageFetch fetchPage, int depth,
                                                   std::shared_ptr<std::int64_t> entriesSeen) {
  const std::string folderName = path.empty() ? "repo root" : path;
  const auto limits = hubLimits();
  if (depth > limits.maxListingDepth) {
    HubTreeLister::logger().warning(
        fmt::format("Listing of {} is nested deeper than {} folders; giving up", folderName, limits.maxListingDepth));
    throw DownloadError::invalidResponse();
  }
  std::optional<std::string> next = ModelRegistry::apiModels(repo, path.empty() ? "tree/main" : "tree/main/" + path);
  std::set<std::string> fetched;
  std::vector<RemoteFile> result;
  while (next) {
    // A hub whose cursor leads back to an earlier page would loop for ever. Here the files found
    // so far are kept, unlike at the limits below, which throw.
    if (!fetched.insert(*next).second) {
      HubTreeLister::logger().warning(fmt::format("Pagination cursor for {} repeats {}; stopping after {} page(s).",
                                                  folderName, *next, fetched.size()));
      break;
    }
    // The set already holds the address about to be fetched, so with a limit of 3 the fourth page
    // fails before its request is sent.
    if (static_cast<int>(fetched.size()) > limits.maxListingPages) {
      HubTreeLister::logger().warning(
          fmt::format("Listing of {} runs past {} pages; giving up", folderName, limits.maxListingPages));
      throw DownloadError::invalidResponse();
    }
    korvello::Task<HubBody> fetching = fetchPage(*next);
    HubBody page = co_await std::move(fetching);
    const int status = page.response.status;
    // Checked before the body, so that a throttled request is reported as such whatever page came
    // with it.
    if (status == 429 || status == 503) {
      throw DownloadError::rateLimited(
          status, fmt::format("Rate limited while {} (HTTP {})",
                              path.empty() ? std::string("listing files") : "listing files in " + path, status));
    }
    // Comes before the parse, or an HTML page would surface as a JSON syntax error.
    HubTreeLister::rejectHTMLBody(page.body, path);
    // The budget is what the pages read so far have left over, those of subfolders included. An
    // overrun throws before the counter is raised, so the difference does not go below zero.
    ParsedPage parsed = parsedEntries(page.body, limits.maxListingEntries - *entriesSeen);
    if (parsed.overBudget) {
      HubTreeLister::logger().warning(fmt::format("Listing of {} runs past {} entries; giving up", folderName,
                                                  limits.maxListingEntries));
      throw DownloadError::invalidResponse();
    }
    const std::vector<TreeEntry> entries = std::move(parsed.entries);
    *entriesSeen += parsed.elements;
    // The whole page is checked before the first descent, so no request is spent on the subfolders
    // of a page that is going to fail.
    for (const TreeEntry& entry : entries) {
      // A path may nest folders without the listing descending into them.
      if (folderDepth(entry.path) > limits.maxListingDepth) {
        HubTreeLister::logger().warning(fmt::format("Listing of {} names a path deeper than {} folders; giving up",
                                                    folderName, limits.maxListingDepth));
        throw DownloadError::invalidResponse();
      }
    }
    for (const TreeEntry& entry : entries) {
      // Entries of neither type are passed over, though they have been counted. A folder the rule
      // refuses costs no request.
      if (entry.type == "directory") {
        if (!include(entry.path, true)) continue;
        korvello::Task<std::vector<RemoteFile>> descent =
            listFolder(repo, entry.path, include, fetchPage, depth + 1, entriesSeen);
        std::vector<RemoteFile> below = co_await std::move(descent);
        // Inserted at once, before the loop moves on, which keeps the files below a folder in that
        // folder's place in the result.
        result.insert(result.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
      } else if (entry.type == "file") {
        if (!include(entry.path, false)) continue;
        result.push_back(RemoteFile{entry.path, entry.size, entry.sha256});
      }
    }
    next = HubTreeLister::nextPageURL(page.response);
  }
  co_return result;
}

}  // namespace

// The offline check comes first, so nothing is sent. If the address does not parse, the error
// simply carries an empty path.
korvello::Task<HubBody> listTree(std::string url, HubSessionConfiguration configuration) {
  if (ModelHub::offlineMode()) {
    std::string urlPath;
    if (auto parts = korvello::parseHttpUrl(url)) urlPath = percentDecoded(parts->path);
    throw DownloadError::networkDisabled("listTree(" + urlPath + ")");
  }
  korvello::HttpRequest request = makeHubRequest(std::move(url), 1800, configuration);
  korvello::Task<HubBody> fetching = performHubDataRequest(std::move(request));
  co_return co_await std::move(fetching);
}

namespace HubTreeLister {

const AppLogger& logger() {
  // Allocated once and never deleted, so the logger stays usable while other static objects are
  // being destroyed at exit.
  static const AppLogger* log = new AppLogger("HubTreeLister");
  return *log;
}

// Not a coroutine itself: it moves its arguments into the task of listFolder and gives each
// listing a fresh counter, so separate listings do not share a budget.
korvello::Task<std::vector<RemoteFile>> listFiles(std::string repo, std::string path, IncludeRule include,
                                                  PageFetch fetchPage) {
  return listFolder(std::move(repo), std::move(path), std::move(include), std::move(fetchPage), 0,
                    std::make_shared<std::int64_t>(0));
}

// Goes through the header one target at a time. If "prev" is listed before "next", the first round
// finds no match, cuts the header after the comma and the second round returns its target. A
// missing header, an unclosed bracket or a header without "next" gives nullopt, which ends the
// folder's paging.
std::optional<std::string> nextPageURL(const korvello::HttpResponseHead& response) {
  std::optional<std::string> header = response.header("Link");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  for (;;) {
    std::size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view target = rest.substr(open + 1, close - open - 1);
    // The comma is looked for only behind the closing bracket, so one inside the address does not
    // split it.
    std::size_t comma = rest.find(',', close + 1);
    std::string parameters(rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    // Only the parameters are lower-cased, for matching; the target keeps its case, which a cursor
    // may depend on.
    std::transform(parameters.begin(), parameters.end(), parameters.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t rel = parameters.find("rel=");
    if (rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      value = value.substr(0, value.find(';'));
      value = trimmedBlanks(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      bool isNext = false;
      std::size_t start = 0;
      // The value may hold several words, so "last next" also counts, while a longer word that
      // merely contains "next" does not.
      while (start < value.size()) {
        std::size_t blank = value.find(' ', start);
        std::string_view word = value.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        if (word == "next") isNext = true;
        if (blank == std::string_view::npos) break;
        start = blank + 1;
      }
      if (isNext) {
        // A "next" target that does not parse as an HTTP address counts as no further page.
        if (!korvello::parseHttpUrl(target)) return std::nullopt;
        return std::string(target);
      }
    }
    if (comma == std::string_view::npos || comma + 1 >= rest.size()) return std::nullopt;
    rest = rest.substr(comma + 1);
  }
}

// Works on the first 512 bytes. If they are valid UTF-8, the error quotes up to 100 characters of
// the trimmed text. If not, or if the cut falls inside a character, only looksLikeHTML decides and
// the error carries no excerpt.
void rejectHTMLBody(std::string_view body, const std::string& path) {
  std::optional<std::string> head = strictUtf8Prefix(body.substr(0, 512));
  if (head) {
    const std::string_view text = korvello::trimmingWhitespaceAndNewlines(*head);
    if (text.starts_with("<") || looksLikeHTML(body)) {
      throw DownloadError::htmlErrorResponse(path, firstCharacters(std::string(text), 100));
    }
    return;
  }
  if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

}  // namespace HubTreeLister
}  // namespace sondrel
