#include "meeting_server/meeting_tools.h"

#include <string.h>
#include <sys/resource.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/date.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/sha256_lane.h"
#include "core/text/text.h"
#include "meeting_server/mcp_failure.h"
#include "meeting_server/paging_cursor.h"
#include "meeting_server/search_text.h"

namespace korvello::mcp {
namespace {

constexpr std::size_t kMaximumQueryCharacters = 1000;
constexpr std::int64_t kDefaultLimit = 10;
constexpr std::int64_t kMaximumLimit = 50;
constexpr std::int64_t kPageBytes = 12288;
constexpr std::int64_t kAnchorLeadBytes = 2048;
constexpr std::int64_t kTimecodeLookBehindBytes = 12288;
constexpr std::int64_t kTimecodeLookAheadBytes = 64;

// A present key must hold a string; absent gives nothing.
std::optional<std::string> optionalString(const Json& arguments, std::string_view name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (!it->is_string()) raise(MCPFailure::invalidInput);
  return it->get<std::string>();
}

void onlyKeys(const Json& arguments, std::initializer_list<std::string_view> allowed) {
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) raise(MCPFailure::invalidInput);
  }
}

Json recordSource(const MeetingRecord& record) {
  return Json{{"recordID", record.id.lowercaseString()},
              {"folderID", record.folderID ? Json(record.folderID->lowercaseString()) : Json(nullptr)},
              {"title", record.title},
              {"date", record.date},
              {"version", record.version},
              {"completeness", rawValue(record.completeness)}};
}

Json searchMaterial(MaterialKind kind, std::string excerpt) {
  return Json{{"section", rawValue(kind)}, {"status", "available"}, {"excerpt", std::move(excerpt)}};
}

Json unavailableSection(MaterialKind kind, std::string_view status) {
  return Json{{"section", rawValue(kind)}, {"status", status}};
}

struct SearchArguments {
  std::string query;
  std::optional<MeetingDate> from;
  std::optional<MeetingDate> to;
  bool filtersFolder = false;
  std::optional<Uuid> folderID;
  std::vector<MaterialKind> sections;
  std::int64_t limit = kDefaultLimit;
  std::optional<std::string> cursor;
  Json scope;
};

SearchArguments searchArguments(const Json& arguments) {
  SearchArguments a;
  onlyKeys(arguments, {"query", "from", "to", "folderID", "sections", "limit", "cursor"});
  a.query = optionalString(arguments, "query").value_or("");
  if (a.query.size() > kMaximumQueryCharacters && text::graphemeCount(a.query) > kMaximumQueryCharacters) {
    raise(MCPFailure::invalidInput);
  }
  auto fromText = optionalString(arguments, "from");
  auto toText = optionalString(arguments, "to");
  if (fromText) {
    a.from = parseMeetingDate(*fromText);
    if (!a.from) raise(MCPFailure::invalidInput);
  }
  if (toText) {
    a.to = parseMeetingDate(*toText);
    if (!a.to) raise(MCPFailure::invalidInput);
  }
  if (a.from && a.to && *a.from > *a.to) raise(MCPFailure::invalidInput);
  if (auto it = arguments.find("folderID"); it != arguments.end()) {
    a.filtersFolder = true;
    if (it->is_string()) {
      a.folderID = Uuid::parse(it->get_ref<const std::string&>());
      if (!a.folderID) raise(MCPFailure::invalidInput);
    } else if (!it->is_null()) {
      raise(MCPFailure::invalidInput);
    }
  }
  if (auto it = arguments.find("sections"); it != arguments.end()) {
    if (!it->is_array() || it->empty()) raise(MCPFailure::invalidInput);
    for (const auto& element : *it) {
      if (!element.is_string()) raise(MCPFailure::invalidInput);
      auto kind = sectionKindNamed(element.get_ref<const std::string&>());
      if (!kind || std::find(a.sections.begin(), a.sections.end(), *kind) != a.sections.end()) {
        raise(MCPFailure::invalidInput);
      }
      a.sections.push_back(*kind);
    }
  } else {
    a.sections = {MaterialKind::summary, MaterialKind::notes, MaterialKind::transcript};
  }
  if (auto it = arguments.find("limit"); it != arguments.end()) {
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v < 1 || v > static_cast<std::uint64_t>(kMaximumLimit)) raise(MCPFailure::invalidInput);
      a.limit = static_cast<std::int64_t>(v);
    } else if (it->is_number_integer()) {
      auto v = it->get<std::int64_t>();
      if (v < 1 || v > kMaximumLimit) raise(MCPFailure::invalidInput);
      a.limit = v;
    } else if (it->is_number_float()) {
      double v = it->get<double>();
      if (!std::isfinite(v) || std::trunc(v) != v || v < 1 || v > kMaximumLimit) raise(MCPFailure::invalidInput);
      a.limit = static_cast<std::int64_t>(v);
    } else {
      raise(MCPFailure::invalidInput);
    }
  }
  a.cursor = optionalString(arguments, "cursor");

  Json sectionNames = Json::array();
  for (MaterialKind kind : a.sections) sectionNames.push_back(rawValue(kind));
  a.scope = Json{{"query", a.query}, {"sections", std::move(sectionNames)}, {"limit", a.limit}};
  if (fromText) a.scope["from"] = *fromText;
  if (toText) a.scope["to"] = *toText;
  if (a.filtersFolder) a.scope["folderID"] = a.folderID ? Json(a.folderID->lowercaseString()) : Json(nullptr);
  return a;
}

struct Candidate {
  const MeetingRecord* record;
  MeetingDate date;
};

// At most this many section files are open at once; a batch of meetings
// opened under one hold of the lock is sized to it: a quarter of the
// descriptors the process may open, but at least the 384 that the usual
// limit of 1024 leaves room for, and at most 4096. Fewer, longer rounds keep
// the workers busy on a loaded machine, where every round's helpers must be
// woken and waited for again, and take the lock less often.
constexpr std::size_t kFewestOpenSectionFiles = 384;
std::size_t mostOpenSectionFiles() {
  static const std::size_t most = [] {
    constexpr std::size_t kMost = 4096;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFewestOpenSectionFiles;
    if (limit.rlim_cur == RLIM_INFINITY) return kMost;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kFewestOpenSectionFiles, kMost);
  }();
  return most;
}

// A section up to this size is held whole while it is matched; of a longer
// one, a worker holds what the matcher and the excerpts still need, so its
// memory stays within about this size whatever the section's.
constexpr std::size_t kSectionWindowBytes = std::size_t{1} << 20;
// What an excerpt may reach of a text too long to hold, on either side of its
// anchor: far more than 80 and 350 characters take in any text but one of
// characters each made of hundreds of code points.
constexpr std::size_t kExcerptReachBefore = std::size_t{64} << 10;
constexpr std::size_t kExcerptReachAfter = std::size_t{192} << 10;

// What a worker keeps from one meeting to the next so that a read neither
// allocates nor clears memory again: the memory it reads sections into and
// the matchers of the search under way, made for its first meeting. One
// thread.
struct SectionWindow {
  SectionWindow() : bytes(std::make_unique_for_overwrite<char[]>(kSectionWindowBytes)) {}

  TermMatcher& titleMatcher(const std::vector<std::string>& terms) { return matcherFor(terms, title); }
  TermMatcher& sectionMatcher(const std::vector<std::string>& terms) { return matcherFor(terms, section); }

  std::unique_ptr<char[]> bytes;
  std::string start;    // the section's first bytes, once they are no longer in `bytes`
  std::string stretch;  // the bytes around an anchor, once they are no longer in `bytes`
  std::vector<bool> inTitle;

private:
  struct Matcher {
    std::vector<std::string> terms;
    std::optional<TermMatcher> matcher;
  };
  static TermMatcher& matcherFor(const std::vector<std::string>& terms, Matcher& kept) {
    if (!kept.matcher || kept.terms != terms) {
      kept.terms = terms;
      kept.matcher.emplace(terms);
    }
    return *kept.matcher;
  }

  Matcher title;
  Matcher section;
};

// One section of a search on its way through a worker's window: matched
// (or, without terms, only checked as UTF-8) as its bytes arrive. A section
// that fits the window stays whole in it. Of a longer one the window gives up
// bytes from its front as it fills, keeping what is still needed: what the
// matcher has not taken yet, the last bytes, where an anchor found later may
// have its excerpt begin, and the stretch around the anchor found so far; the
// section's first bytes are kept aside for an excerpt of its start. One
// thread.
class SectionReading final : public SectionSink {
public:
  // `matcher` restarted for this section, or null without terms.
  SectionReading(SectionWindow& window, TermMatcher* matcher)
      : window_(window), matcher_(matcher), hashes_(sha256LaneAvailable()) {}

  // Hashed here, where the processor can, so that the matcher's pass over a
  // block it only checks carries the hash of the same bytes along.
  bool hashes() const override { return hashes_; }

  Sha256Digest digest() override {
    hashWholeBlocks();
    const std::size_t from = hashed_ - base_;
    hashed_ = base_ + size_;
    return lane_.finish(reinterpret_cast<const unsigned char*>(window_.bytes.get()) + from, size_ - from);
  }

  char* room(std::size_t count) override {
    if (size_ + count > kSectionWindowBytes) {
      giveUpFront();
      // What is kept is far below the window: the matcher is at most a block
      // behind, and an anchor's stretch is taken aside once it is complete.
      if (size_ + count > kSectionWindowBytes) throw std::logic_error("section window overrun");
    }
    return window_.bytes.get() + size_;
  }

  void arrived(std::size_t count) override {
    size_ += count;
    feed(false);
    if (hashes_) hashWholeBlocks();
  }

  // After the section verified.
  void complete() { feed(true); }

  bool valid() const { return matcher_ ? matcher_->valid() : utf8_.valid(); }

  // The excerpt around `offset`, a position the matcher found.
  std::string excerptAt(std::size_t offset) const {
    if (base_ == 0) return excerptAround(held(), offset);
    const std::size_t userText = userTextStart(window_.start);
    if (stretchAnchor_ == offset) return excerptAround(window_.stretch, stretchStart_, userText, offset);
    return excerptAround(held(), base_, userText, offset);
  }

  std::string excerptAtStart() const {
    return excerptAround(base_ == 0 ? held() : std::string_view(window_.start), 0);
  }

private:
  std::string_view held() const { return {window_.bytes.get(), size_}; }

  void feed(bool complete) {
    // Bytes that are no UTF-8 make the section unreadable: nothing more is
    // looked at.
    if (!valid()) return;
    if (matcher_ && hashes_ && !complete) {
      matcher_->feed(held(), complete, base_, lane_, hashed_);
    } else if (matcher_) {
      matcher_->feed(held(), complete, base_);
    } else {
      utf8_.feed(held(), complete, base_);
    }
  }

  // What the matcher left of the bytes arrived, but a last part block.
  void hashWholeBlocks() {
    const std::size_t blocks = (base_ + size_ - hashed_) / 64;
    lane_.blocks(reinterpret_cast<const unsigned char*>(window_.bytes.get()) + (hashed_ - base_), blocks);
    hashed_ += 64 * blocks;
  }

  void giveUpFront() {
    const std::size_t end = base_ + size_;
    const char* bytes = window_.bytes.get();
    if (base_ == 0) window_.start.assign(bytes, std::min(size_, kExcerptReachBefore));
    std::size_t keep = end - std::min(end, kExcerptReachBefore);
    if (valid()) keep = std::min(keep, matcher_ ? matcher_->consumed() : utf8_.consumed());
    if (hashes_) keep = std::min(keep, hashed_);
    if (auto anchor = matcher_ && valid() ? matcher_->anchorSoFar() : std::nullopt;
        anchor && stretchAnchor_ != *anchor) {
      const std::size_t from = std::max(base_, *anchor - std::min(*anchor, kExcerptReachBefore));
      if (end >= *anchor + kExcerptReachAfter) {
        const std::size_t to = *anchor + kExcerptReachAfter;
        window_.stretch.assign(bytes + (from - base_), to - from);
        stretchAnchor_ = *anchor;
        stretchStart_ = from;
      } else {
        keep = std::min(keep, from);
      }
    }
    keep = std::max(keep, base_);
    size_ = end - keep;
    std::memmove(window_.bytes.get(), bytes + (keep - base_), size_);
    base_ = keep;
  }

  SectionWindow& window_;
  TermMatcher* matcher_;
  Utf8Check utf8_;
  const bool hashes_;
  Sha256Lane lane_;
  std::size_t hashed_ = 0;  // the section's offset of the first byte not hashed yet
  std::size_t base_ = 0;  // the section's offset of the window's first byte
  std::size_t size_ = 0;  // bytes held in the window
  std::optional<std::size_t> stretchAnchor_;
  std::size_t stretchStart_ = 0;
};

// What the scan of one meeting adds to a page.
struct MeetingOutcome {
  std::int64_t unreadable = 0;  // sections that count against coverage
  bool read = false;            // a section was read: the meeting needs its re-check
  std::optional<Json> match;
  std::exception_ptr failure;   // ends the search when the scan gets to this meeting
};

// One meeting of the listing under the search's rules: the title test, then
// the sections in the requested order until one matches (or, without terms,
// the first that can be read). Each section is checked for UTF-8 and matched
// while it is read and hashed; excerpts are built only for what is shown.
MeetingOutcome examine(const std::vector<std::string>& terms, const std::vector<MaterialKind>& kinds,
                       OpenedMeeting& meeting, SectionWindow& window) {
  MeetingOutcome out;
  try {
    if (meeting.failure) raise(*meeting.failure);
    const MeetingRecord& record = *meeting.record;
    std::vector<bool>& inTitle = window.inTitle;
    inTitle.assign(terms.size(), false);
    bool missesTitle = false;
    if (!terms.empty()) {
      TermMatcher& title = window.titleMatcher(terms);
      title.restart();
      title.feed(record.title, true);
      for (std::size_t t = 0; t < terms.size(); ++t) {
        inTitle[t] = title.occurrence(t).has_value();
        missesTitle = missesTitle || !inTitle[t];
      }
    }
    std::optional<Json> material;
    std::optional<Json> fallback;
    // Null until a section is unavailable (a push makes it an array): most
    // meetings have none, and an empty array costs an allocation each.
    Json unavailable;
    // The matcher checks UTF-8 in its own pass; without terms the check runs
    // alone.
    TermMatcher* matcher = terms.empty() ? nullptr : &window.sectionMatcher(terms);
    for (MaterialKind kind : kinds) {
      if (matcher) matcher->restart(inTitle);
      SectionReading reading(window, matcher);
      MaterialState state;
      try {
        state = readOpenedSection(meeting, kind, reading).state;
        reading.complete();
      } catch (const MCPFailureError& e) {
        if (e.failure() == MCPFailure::unreadable) {
          ++out.unreadable;
          unavailable.push_back(unavailableSection(kind, "unreadable"));
          continue;
        }
        if (e.failure() == MCPFailure::missing) {
          unavailable.push_back(unavailableSection(kind, "missing"));
          // A file the catalog lists but that is gone counts against coverage.
          const MeetingSection* entry = record.section(kind);
          if (entry && (entry->state == MaterialState::available || entry->state == MaterialState::empty)) {
            ++out.unreadable;
          }
          continue;
        }
        throw;
      }
      out.read = true;
      if (!reading.valid()) {
        ++out.unreadable;
        unavailable.push_back(unavailableSection(kind, "unreadable"));
        continue;
      }
      if (state == MaterialState::empty) {
        unavailable.push_back(unavailableSection(kind, "empty"));
        continue;
      }
      if (matcher) {
        if (auto anchor = matcher->sectionAnchor()) {
          material = searchMaterial(kind, reading.excerptAt(*anchor));
          break;
        }
      }
      if (!missesTitle && !fallback) fallback = searchMaterial(kind, reading.excerptAtStart());
      if (terms.empty()) break;
    }
    if (material || !missesTitle) {
      Json match = recordSource(record);
      match["matchedOn"] = material ? "section" : (terms.empty() ? "recent" : "title");
      if (material) {
        match["material"] = std::move(*material);
      } else if (fallback) {
        match["material"] = std::move(*fallback);
      } else if (!unavailable.empty()) {
        match["material"] = unavailable.front();
        if (unavailable.size() > 1) match["unavailableSections"] = std::move(unavailable);
      }
      out.match = std::move(match);
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
  return out;
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

bool number(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    int d = digit(text[i]);
    if (d < 0) return false;
    value = value * 10 + d;
  }
  return true;
}

const icu::RegexPattern& timecodePattern() {
  static std::once_flag once;
  static icu::RegexPattern* pattern = nullptr;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            R"((?m:^(?:\*\*[^\r\n\[]*?)?\[(\d{2,}:[0-5]\d:[0-5]\d)\]|^.{0,80}?(\d{2,}:[0-5]\d:[0-5]\d) - \d{2,}:[0-5]\d:[0-5]\d))"),
        0, parseError, status);
    if (U_FAILURE(status)) pattern = nullptr;
  });
  if (!pattern) throw std::runtime_error("time code expression unavailable");
  return *pattern;
}

}  // namespace

std::optional<MeetingDate> parseMeetingDate(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!number(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !number(text, 5, 2, month) ||
      text[7] != '-' || !number(text, 8, 2, day) || text[10] != 'T' || !number(text, 11, 2, hour) ||
      text[13] != ':' || !number(text, 14, 2, minute) || text[16] != ':' || !number(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanoseconds = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t digits = 0;
    std::int64_t scale = 100000000;
    while (i < text.size() && digit(text[i]) >= 0) {
      if (digits < 9) {
        nanoseconds += digit(text[i]) * scale;
        scale /= 10;
      }
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
  }
  if (i >= text.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (text[i] == 'Z') {
    ++i;
  } else if (text[i] == '+' || text[i] == '-') {
    int sign = text[i] == '-' ? -1 : 1;
    int oh, om;
    if (!number(text, i + 1, 2, oh)) return std::nullopt;
    std::size_t at = i + 3;
    if (at < text.size() && text[at] == ':') ++at;
    if (!number(text, at, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
    i = at + 2;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return dateFromParts(sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes),
                       std::chrono::nanoseconds(nanoseconds));
}

std::int64_t utf8Boundary(std::string_view bytes, std::int64_t offset) {
  if (offset <= 0 || offset >= static_cast<std::int64_t>(bytes.size())) return offset;
  while (offset > 0 && (static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]) & 0xC0) == 0x80) --offset;
  return offset;
}

std::optional<std::string> timecodeNear(std::string_view text, std::size_t byteOffset) {
  const icu::RegexPattern* pattern;
  try {
    pattern = &timecodePattern();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  auto offset = static_cast<int64_t>(text::utf16OffsetOfByte(text, std::min(byteOffset, text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return std::nullopt;
  std::optional<icu::UnicodeString> before;
  std::optional<icu::UnicodeString> first;
  int64_t firstStart = -1;
  while (matcher->find(status) && U_SUCCESS(status)) {
    int64_t start = matcher->start64(status);
    int group = matcher->start64(1, status) >= 0 ? 1 : 2;
    icu::UnicodeString code = matcher->group(group, status);
    if (start <= offset) {
      before = code;
    } else {
      if (!first) {
        first = code;
        firstStart = start;
      }
      break;  // later matches start further away still
    }
  }
  std::optional<icu::UnicodeString> chosen = before;
  if (!chosen && first && firstStart - offset < 41) chosen = first;
  if (!chosen) return std::nullopt;
  std::string out;
  chosen->toUTF8String(out);
  return out;
}

namespace {

constexpr std::int64_t kMostOffset = std::numeric_limits<std::int64_t>::max();

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What one page of `read` needs of a section, kept as its bytes stream past:
// the bytes from the time code's reach before the page to just past its end,
// around the start a cursor gives or the anchor's first occurrence, and with
// an anchor whether the whole section is UTF-8. Whatever the section's size,
// it holds a few pages and, while it looks for an anchor, the anchor and the
// reach before it twice over. One thread.
class PageReading final : public SectionSink {
public:
  // `start`: the page's start, used without an anchor.
  PageReading(std::int64_t start, const std::optional<std::string>& anchor) : anchor_(anchor) {
    if (anchor_) {
      lookBehind_ = static_cast<std::size_t>(kTimecodeLookBehindBytes) + 4 + anchor_->size();
      capacity_ = 2 * lookBehind_ + kChunkBytes;
    } else {
      keepAround(start);
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }

  char* room(std::size_t count) override {
    if (size_ + count > capacity_) {
      // Kept: the bytes an occurrence still to be found may need before it,
      // and those the UTF-8 check has not taken yet.
      const std::size_t end = base_ + size_;
      std::size_t keep = end;
      if (anchor_ && !found_) keep -= std::min(end, lookBehind_);
      if (anchor_ && utf8_.valid()) keep = std::min(keep, utf8_.consumed());
      size_ = end - keep;
      std::memmove(buffer_.get(), buffer_.get() + (keep - base_), size_);
      base_ = keep;
    }
    return buffer_.get() + size_;
  }

  void arrived(std::size_t count) override {
    const std::size_t from = base_ + size_;
    size_ += count;
    const std::size_t end = base_ + size_;
    if (anchor_ && !found_) {
      // Every occurrence that starts before `searched_` less the anchor's
      // length but one lay whole in what was searched already.
      const std::size_t searchFrom = std::max(base_, searched_ - std::min(searched_, anchor_->size() - 1));
      const char* held = buffer_.get() + (searchFrom - base_);
      if (const void* hit = ::memmem(held, end - searchFrom, anchor_->data(), anchor_->size())) {
        found_ = static_cast<std::int64_t>(searchFrom + static_cast<std::size_t>(static_cast<const char*>(hit) - held));
        keepAround(*found_);
        collect(base_, end);
      }
      searched_ = end;
    } else {
      collect(from, end);
    }
    if (anchor_ && utf8_.valid()) utf8_.feed({buffer_.get(), size_}, false, base_);
  }

  // After the section verified.
  void complete() {
    if (anchor_ && utf8_.valid()) utf8_.feed({buffer_.get(), size_}, true, base_);
  }

  std::int64_t size() const { return static_cast<std::int64_t>(base_ + size_); }
  // The anchor's first occurrence, when the section is UTF-8 and holds it.
  std::optional<std::int64_t> anchorOffset() const { return utf8_.valid() ? found_ : std::nullopt; }

  // `utf8Boundary` of the section at `offset`, for an offset the kept bytes
  // reach; nothing where the step back would leave them, which only five or
  // more continuation bytes in a row, no UTF-8, make it do.
  std::optional<std::int64_t> boundary(std::int64_t offset) const {
    if (offset <= 0 || offset >= size()) return offset;
    if (offset < keptStart_ || offset >= keptStart_ + static_cast<std::int64_t>(kept_.size())) return std::nullopt;
    while (offset > 0 && continuationByte(kept_[static_cast<std::size_t>(offset - keptStart_)])) {
      if (offset == keptStart_) return std::nullopt;
      --offset;
    }
    return offset;
  }

  // Kept bytes [from, to).
  std::string_view bytes(std::int64_t from, std::int64_t to) const {
    if (from < keptStart_ || to > keptStart_ + static_cast<std::int64_t>(kept_.size()) || from > to) {
      throw std::logic_error("page bytes not kept");
    }
    return std::string_view(kept_).substr(static_cast<std::size_t>(from - keptStart_),
                                          static_cast<std::size_t>(to - from));
  }

private:
  static constexpr std::size_t kChunkBytes = 65536;

  // The page around `reference` starts at most the anchor's lead before it
  // and ends at most a page after its start, where the step back from its
  // end looks at one byte more; the time code's window reaches its distance
  // before the reference, and four bytes more for the step back from there.
  void keepAround(std::int64_t reference) {
    const std::int64_t before = kTimecodeLookBehindBytes + 4;
    keepFrom_ = std::max<std::int64_t>(0, reference - before);
    keepTo_ = reference > kMostOffset - (kPageBytes + 1) ? kMostOffset : reference + kPageBytes + 1;
    keptStart_ = keepFrom_;
  }

  // Takes what is to be kept of the held bytes [from, to).
  void collect(std::size_t from, std::size_t to) {
    const std::int64_t next = keptStart_ + static_cast<std::int64_t>(kept_.size());
    const std::int64_t lo = std::max({static_cast<std::int64_t>(from), keepFrom_, next});
    const std::int64_t hi = std::min(static_cast<std::int64_t>(to), keepTo_);
    if (lo >= hi) return;
    if (kept_.empty()) keptStart_ = lo;
    kept_.append(buffer_.get() + (static_cast<std::size_t>(lo) - base_), static_cast<std::size_t>(hi - lo));
  }

  std::optional<std::string> anchor_;
  std::size_t lookBehind_ = 0;
  std::size_t capacity_ = kChunkBytes;
  std::unique_ptr<char[]> buffer_;
  std::size_t base_ = 0;  // the section's offset of the buffer's first byte
  std::size_t size_ = 0;  // bytes held in the buffer
  std::size_t searched_ = 0;
  std::optional<std::int64_t> found_;
  Utf8Check utf8_;
  std::int64_t keepFrom_ = 0;
  std::int64_t keepTo_ = 0;
  std::int64_t keptStart_ = 0;
  std::string kept_;
};

}  // namespace

MeetingTools::MeetingTools(MeetingAccessReader reader)
    : reader_(std::move(reader)), workers_(std::make_shared<ScanWorkers>()) {}

Json MeetingTools::sectionSchema() {
  return Json{{"type", "string"}, {"enum", Json::array({"transcript", "notes", "summary"})}};
}

Json MeetingTools::tools() {
  Json annotations = Json{{"readOnlyHint", true}, {"openWorldHint", false}};
  Json search = Json{
      {"name", "search_meetings"},
      {"description",
       "Search saved Korvello meetings by title and original section text. Omit folderID to search all folders. "
       "Pass null for meetings without a folder. Repeat the same filters with the returned cursor. For a title "
       "match, any excerpt is a preview of a requested section."},
      {"inputSchema",
       Json{{"type", "object"},
            {"additionalProperties", false},
            {"properties",
             Json{{"query", Json{{"type", "string"}, {"maxLength", 1000}}},
                  {"from", Json{{"type", "string"}, {"format", "date-time"}}},
                  {"to", Json{{"type", "string"}, {"format", "date-time"}}},
                  {"folderID", Json{{"type", Json::array({"string", "null"})}, {"format", "uuid"}}},
                  {"sections",
                   Json{{"type", "array"}, {"minItems", 1}, {"uniqueItems", true}, {"items", sectionSchema()}}},
                  {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}}},
                  {"cursor", Json{{"type", "string"}}}}}}},
      {"annotations", annotations}};
  Json read = Json{
      {"name", "read_material"},
      {"description",
       "Read an original section as UTF-8 pages. Use an exact passage or a transcription timestamp as anchor, or "
       "follow cursor for continuation. Repeat the recordID and section on each call and cite the source version."},
      {"inputSchema",
       Json{{"type", "object"},
            {"additionalProperties", false},
            {"required", Json::array({"recordID", "section"})},
            {"properties",
             Json{{"recordID", Json{{"type", "string"}, {"format", "uuid"}}},
                  {"section", sectionSchema()},
                  {"version", Json{{"type", "string"}}},
                  {"anchor", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 1000}}},
                  {"cursor", Json{{"type", "string"}}}}}}},
      {"annotations", annotations}};
  return Json::array({std::move(search), std::move(read)});
}

std::shared_ptr<const MeetingCatalog> MeetingTools::snapshot() const {
  lastCatalog_ = reader_.snapshot(lastCatalog_);
  return lastCatalog_;
}

Json MeetingTools::search(const Json& arguments) const {
  std::shared_ptr<const MeetingCatalog> held = snapshot();
  const MeetingCatalog& catalog = *held;
  SearchArguments args = searchArguments(arguments);

  std::vector<std::string> terms = queryTerms(args.query);
  for (auto& term : terms) term = searchForm(term);

  std::vector<Candidate> candidates;
  candidates.reserve(catalog.records.size());
  for (const auto& record : catalog.records) {
    if (args.filtersFolder && record.folderID != args.folderID) continue;
    auto date = parseMeetingDate(record.date);
    if (!date) raise(MCPFailure::incompatible);
    if ((args.from && *date < *args.from) || (args.to && *date > *args.to)) continue;
    candidates.push_back({&record, *date});
  }
  // Upper-case identifier text orders like the identifier's bytes.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.record->id.bytes() < b.record->id.bytes();
  });
  const auto eligible = static_cast<std::int64_t>(candidates.size());

  Sha256Digest scopeDigest = sha256(dumpCompact(args.scope));
  std::int64_t offset = 0;
  std::int64_t unreadable = 0;
  if (args.cursor) {
    SearchCursor cursor = decodeSearchCursor(*args.cursor, catalog);
    if (cursor.query != scopeDigest || cursor.generation != catalog.generation || cursor.offset < 0 ||
        cursor.offset > eligible) {
      raise(MCPFailure::changed);
    }
    offset = cursor.offset;
    unreadable = cursor.unreadableSections;
  }

  // Meetings are opened a batch per hold of the lock, then read and matched
  // on all workers, and taken in listing order exactly as one meeting after
  // the other would be: a page that fills stops the scan there, and what was
  // opened or read beyond it counts for nothing, its failures included.
  // While the workers read one batch, the next hold re-checks the meetings
  // taken since the hold before and opens the next batch. The runs overlap:
  // the meetings of a batch still being read when its last has started are
  // waited for while the workers go on with the next, so no worker waits for
  // another at the end of a batch. Batches grow from about one page, so a
  // common term reads little more than its page.
  Json matches = Json::array();
  std::vector<const MeetingRecord*> matched;
  MaterialScan scan(reader_, catalog);
  ScanWorkers& workers = *workers_;
  // Two batches are open at once.
  // Batches double from about one page up to what the fewest open files
  // allow; past that they only grow to a quarter of the meetings given out
  // so far, so a page that fills soon reads little beyond it while a long
  // scan still comes to the largest batches.
  const std::size_t doublingBatch = std::max<std::size_t>(1, kFewestOpenSectionFiles / 2 / args.sections.size());
  const std::size_t largestBatch = std::max<std::size_t>(1, mostOpenSectionFiles() / 2 / args.sections.size());
  std::size_t batchSize =
      std::min(doublingBatch, std::max({static_cast<std::size_t>(args.limit), workers.threads(), std::size_t{1}}));
  // Steps of a run hold its address, so it never moves.
  struct Batch {
    explicit Batch(std::vector<const MeetingRecord*> records)
        : records(std::move(records)), outcomes(this->records.size()),
          ready(std::make_unique<std::atomic<bool>[]>(this->records.size())) {}
    std::vector<const MeetingRecord*> records;
    std::vector<OpenedMeeting> opened;
    std::vector<MeetingOutcome> outcomes;
    std::unique_ptr<std::atomic<bool>[]> ready;  // outcome i written
    std::size_t taken = 0;                       // outcomes taken into the page
    // Last, so that it is waited for before the rest goes.
    std::optional<ScanWorkers::Run> reading;
  };
  const std::size_t firstPlanned = static_cast<std::size_t>(offset);
  std::size_t planned = firstPlanned;  // candidates given to a batch so far
  auto nextBatch = [&] {
    const std::size_t count = std::min(batchSize, static_cast<std::size_t>(eligible) - planned);
    std::vector<const MeetingRecord*> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) records.push_back(candidates[planned + i].record);
    planned += count;
    batchSize = std::min(largestBatch, std::max(std::min(doublingBatch, batchSize * 2), (planned - firstPlanned) / 4));
    return std::make_unique<Batch>(std::move(records));
  };
  std::vector<const MeetingRecord*> readBefore;  // read, not yet re-checked
  bool full = false;
  // Takes the outcomes of `batch` into the page in listing order, as far as
  // they have come.
  auto take = [&](Batch& batch) {
    for (; !full && batch.taken < batch.records.size() && batch.ready[batch.taken].load(std::memory_order_acquire);
         ++batch.taken) {
      MeetingOutcome& outcome = batch.outcomes[batch.taken];
      if (outcome.failure) std::rethrow_exception(outcome.failure);
      ++offset;
      unreadable += outcome.unreadable;
      if (outcome.read) readBefore.push_back(batch.records[batch.taken]);
      if (outcome.match) {
        matches.push_back(std::move(*outcome.match));
        matched.push_back(batch.records[batch.taken]);
        full = static_cast<std::int64_t>(matched.size()) >= args.limit;
      }
    }
  };
  std::unique_ptr<Batch> previous;  // all its steps started, not all taken
  std::unique_ptr<Batch> current = nextBatch();
  current->opened = scan.open(readBefore, current->records, args.sections,
                              [&](const MaterialScan::OpenStep& open) { workers.forEach(current->records.size(), open); });
  while (!full && !current->records.empty()) {
    auto read = [batch = current.get(), &terms, &args](std::size_t i) {
      thread_local SectionWindow window;
      batch->outcomes[i] = examine(terms, args.sections, batch->opened[i], window);
      batch->opened[i].sections.clear();  // closes the files left unread
      batch->ready[i].store(true, std::memory_order_release);
    };
    // What the batch before gave so far: a page that filled ends the scan
    // before another hold. While batches still double, the page may well
    // fill from the batch before, so it is waited for whole: a common term
    // then reads no batch more than its page needs.
    if (previous) {
      if (previous->records.size() < doublingBatch) {
        previous->reading->finish();
        take(*previous);
        previous.reset();
      } else {
        take(*previous);
      }
    }
    if (full) break;
    std::unique_ptr<Batch> next = nextBatch();
    if (next->records.empty()) {
      current->reading.emplace(workers.start(current->records.size(), read));
    } else {
      next->opened = scan.open(readBefore, next->records, args.sections, [&](const MaterialScan::OpenStep& open) {
        // One run: the opening steps first, then the reading of the
        // current batch; the hold ends once the openings are done, while
        // the reading goes on. No opening step runs after the hold.
        const std::size_t opens = next->records.size();
        current->reading.emplace(workers.start(
            opens + current->records.size(),
            [open = &open, read, opens](std::size_t step) {
              if (step < opens) {
                (*open)(step);
              } else {
                read(step - opens);
              }
            },
            opens));
        current->reading->finishUrgent();
      });
      readBefore.clear();
    }
    // The last meetings of the batch before, while the workers go on with
    // this run.
    if (previous) {
      previous->reading->finish();
      take(*previous);
      previous.reset();
    }
    if (full) break;
    current->reading->help();
    previous = std::move(current);
    current = std::move(next);
  }
  if (previous && !full) {
    previous->reading->finish();
    take(*previous);
  }

  // Also the last check of the sections read last: nothing of the page counts
  // before it.
  scan.finish(readBefore, matched, true);

  Json result = Json{{"status", "ok"},
                     {"scope", args.scope},
                     {"matches", std::move(matches)},
                     {"coverage", Json{{"eligibleMeetings", eligible},
                                       {"scannedMeetings", offset},
                                       {"unreadableSections", unreadable},
                                       {"complete", unreadable == 0}}},
                     {"end", offset == eligible}};
  if (offset < eligible) {
    result["cursor"] = encodeCursor(SearchCursor{scopeDigest, catalog.generation, offset, unreadable}, catalog);
  }
  return result;
}

Json MeetingTools::read(const Json& arguments) const {
  std::shared_ptr<const MeetingCatalog> held = snapshot();
  const MeetingCatalog& catalog = *held;
  onlyKeys(arguments, {"recordID", "section", "version", "anchor", "cursor"});
  auto idText = arguments.find("recordID");
  if (idText == arguments.end() || !idText->is_string()) raise(MCPFailure::invalidInput);
  auto id = Uuid::parse(idText->get_ref<const std::string&>());
  auto sectionText = arguments.find("section");
  if (!id || sectionText == arguments.end() || !sectionText->is_string()) raise(MCPFailure::invalidInput);
  auto kind = sectionKindNamed(sectionText->get_ref<const std::string&>());
  if (!kind) raise(MCPFailure::invalidInput);
  auto version = optionalString(arguments, "version");
  auto anchor = optionalString(arguments, "anchor");
  auto cursorText = optionalString(arguments, "cursor");
  if (anchor && (anchor->empty() || cursorText ||
                 (anchor->size() > kMaximumQueryCharacters && text::graphemeCount(*anchor) > kMaximumQueryCharacters))) {
    raise(MCPFailure::invalidInput);
  }
  std::optional<ReadCursor> cursor;
  if (cursorText) cursor = decodeReadCursor(*cursorText, catalog);

  const MeetingRecord* record = catalog.record(*id);
  if (!record) raise(MCPFailure::unavailable);
  if (version && *version != record->version) raise(MCPFailure::changed);
  if (cursor) {
    const MeetingSection* entry = record->section(*kind);
    if (cursor->recordID != *id || cursor->section != *kind || cursor->version != record->version || !entry ||
        !entry->sha256 || *entry->sha256 != cursor->etag) {
      raise(MCPFailure::changed);
    }
  }

  auto statusResult = [&](std::string_view status) {
    reader_.withCurrent(catalog, {record}, false, [] {});
    return Json{{"status", status}, {"source", recordSource(*record)}, {"section", rawValue(*kind)}};
  };

  // The whole section streams past; only the page and what it needs stay.
  PageReading reading(cursor ? cursor->offset : 0, anchor);
  std::optional<MeetingSection> section;
  try {
    section = reader_.loadMaterial(catalog, *record, *kind, reading);
  } catch (const MCPFailureError& e) {
    if (e.failure() == MCPFailure::missing || e.failure() == MCPFailure::unreadable) {
      return statusResult(statusString(e.failure()));
    }
    throw;
  }
  reading.complete();
  const std::int64_t size = reading.size();
  std::string etag = section->sha256.value_or("");

  std::int64_t start = cursor ? cursor->offset : 0;
  std::int64_t reference = start;
  if (anchor) {
    std::optional<std::int64_t> hit = reading.anchorOffset();
    if (!hit) return statusResult("anchor_not_found");
    reference = *hit;
    start = reading.boundary(std::max<std::int64_t>(0, reference - kAnchorLeadBytes)).value();
  }
  if (start < 0 || start > size || reading.boundary(start) != start) raise(MCPFailure::changed);
  if (!anchor) reference = start;
  std::int64_t end = reading.boundary(start + std::min(kPageBytes, size - start)).value();
  std::string_view page = reading.bytes(start, end);
  if (!text::isValidUtf8(page)) raise(MCPFailure::unreadable);

  std::optional<std::string> timecode;
  if (*kind == MaterialKind::transcript) {
    // A window whose start lies beyond what was kept begins with bytes that
    // are no UTF-8, so it has no time code either.
    std::optional<std::int64_t> windowStart =
        reading.boundary(std::max<std::int64_t>(0, reference - kTimecodeLookBehindBytes));
    std::int64_t windowEnd = reading.boundary(std::min(reference + kTimecodeLookAheadBytes, end)).value();
    if (windowStart) {
      std::string_view window = reading.bytes(*windowStart, windowEnd);
      if (text::isValidUtf8(window)) {
        timecode = timecodeNear(window, static_cast<std::size_t>(reference - *windowStart));
      }
    }
  }

  reader_.withCurrent(catalog, {record}, false, [] {});

  Json result = Json{{"status", rawValue(section->state)},
                     {"source", recordSource(*record)},
                     {"section", rawValue(*kind)},
                     {"etag", etag},
                     {"startByte", start},
                     {"endByte", end},
                     {"text", std::string(page)},
                     {"end", end == size}};
  if (timecode) result["timecode"] = *timecode;
  if (end < size) {
    result["cursor"] = encodeCursor(ReadCursor{*id, *kind, record->version, etag, end}, catalog);
  }
  return result;
}

}  // namespace korvello::mcp
