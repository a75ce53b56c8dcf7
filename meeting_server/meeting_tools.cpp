#include "meeting_server/meeting_tools.h"

#include <string.h>
#include <sys/resource.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/date.h"
#include "core/json.h"
#include "core/sha256.h"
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

// Section memory a worker keeps for the next meeting.
constexpr std::size_t kKeptSectionBytes = 1 << 20;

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
                       OpenedMeeting& meeting, SectionBuffer& buffer) {
  MeetingOutcome out;
  try {
    if (meeting.failure) raise(*meeting.failure);
    const MeetingRecord& record = *meeting.record;
    std::vector<bool> inTitle(terms.size(), false);
    bool missesTitle = false;
    if (!terms.empty()) {
      TermMatcher title(terms);
      title.feed(record.title, true);
      for (std::size_t t = 0; t < terms.size(); ++t) {
        inTitle[t] = title.occurrence(t).has_value();
        missesTitle = missesTitle || !inTitle[t];
      }
    }
    std::optional<Json> material;
    std::optional<Json> fallback;
    Json unavailable = Json::array();
    // The matcher checks UTF-8 in its own pass; without terms the check runs
    // alone.
    std::optional<TermMatcher> matcher;
    if (!terms.empty()) matcher.emplace(terms, inTitle);
    for (MaterialKind kind : kinds) {
      Utf8Check utf8;
      if (matcher) matcher->restart();
      std::string_view text;
      MaterialState state;
      // One reference for the sink to hold, which a std::function keeps
      // without allocating.
      struct Reading {
        std::optional<TermMatcher>& matcher;
        Utf8Check& utf8;
        std::string_view& text;
      } reading{matcher, utf8, text};
      try {
        state = readOpenedSection(meeting, kind, buffer, [&reading](std::string_view bytes, bool complete) {
          if (reading.matcher) {
            reading.matcher->feed(bytes, complete);
          } else {
            reading.utf8.feed(bytes, complete);
          }
          reading.text = bytes;
        }).state;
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
      if (matcher ? !matcher->valid() : !utf8.valid()) {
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
          material = searchMaterial(kind, excerptAround(text, *anchor));
          break;
        }
      }
      if (!missesTitle && !fallback) fallback = searchMaterial(kind, excerptAround(text, 0));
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
  // While the workers read one batch, the next hold re-checks the batch read
  // before and opens the next. Batches grow from about one page, so a common
  // term reads little more than its page.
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
  struct Batch {
    std::vector<const MeetingRecord*> records;
    std::vector<OpenedMeeting> opened;
  };
  const std::size_t firstPlanned = static_cast<std::size_t>(offset);
  std::size_t planned = firstPlanned;  // candidates given to a batch so far
  auto nextBatch = [&] {
    Batch batch;
    const std::size_t count = std::min(batchSize, static_cast<std::size_t>(eligible) - planned);
    for (std::size_t i = 0; i < count; ++i) batch.records.push_back(candidates[planned + i].record);
    planned += count;
    batchSize = std::min(largestBatch, std::max(std::min(doublingBatch, batchSize * 2), (planned - firstPlanned) / 4));
    return batch;
  };
  std::vector<const MeetingRecord*> readBefore;  // read, not yet re-checked
  Batch current = nextBatch();
  current.opened = scan.open(readBefore, current.records, args.sections,
                             [&](const MaterialScan::OpenStep& open) { workers.forEach(current.records.size(), open); });
  bool full = false;
  while (!full && !current.records.empty()) {
    std::vector<MeetingOutcome> outcomes(current.records.size());
    auto read = [&](std::size_t i) {
      thread_local SectionBuffer buffer;
      outcomes[i] = examine(terms, args.sections, current.opened[i], buffer);
      current.opened[i].sections.clear();  // closes the files left unread
      buffer.trim(kKeptSectionBytes);
    };
    Batch next = nextBatch();
    std::optional<ScanWorkers::Run> reading;
    if (next.records.empty()) {
      reading.emplace(workers.start(current.records.size(), read));
    } else {
      next.opened = scan.open(readBefore, next.records, args.sections, [&](const MaterialScan::OpenStep& open) {
        // One run: the opening steps first, then the reading of the
        // current batch; the hold ends once the openings are done, while
        // the reading goes on.
        const std::size_t opens = next.records.size();
        reading.emplace(workers.start(
            opens + current.records.size(),
            [&, opens](std::size_t step) {
              if (step < opens) {
                open(step);
              } else {
                read(step - opens);
              }
            },
            opens));
        reading->finishUrgent();
      });
      readBefore.clear();
    }
    reading->finish();
    for (std::size_t i = 0; i < outcomes.size() && !full; ++i) {
      MeetingOutcome& outcome = outcomes[i];
      if (outcome.failure) std::rethrow_exception(outcome.failure);
      ++offset;
      unreadable += outcome.unreadable;
      if (outcome.read) readBefore.push_back(current.records[i]);
      if (outcome.match) {
        matches.push_back(std::move(*outcome.match));
        matched.push_back(current.records[i]);
        full = static_cast<std::int64_t>(matched.size()) >= args.limit;
      }
    }
    current = std::move(next);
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

  std::optional<MaterialContent> content;
  try {
    content = reader_.loadMaterial(catalog, *record, *kind);
  } catch (const MCPFailureError& e) {
    if (e.failure() == MCPFailure::missing || e.failure() == MCPFailure::unreadable) {
      return statusResult(statusString(e.failure()));
    }
    throw;
  }
  const std::string& bytes = content->data;
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::string etag = content->section.sha256.value_or("");

  std::int64_t start = cursor ? cursor->offset : 0;
  std::int64_t reference = start;
  if (anchor) {
    const void* hit = text::isValidUtf8(bytes) && anchor->size() <= bytes.size()
                          ? ::memmem(bytes.data(), bytes.size(), anchor->data(), anchor->size())
                          : nullptr;
    if (!hit) return statusResult("anchor_not_found");
    reference = static_cast<const char*>(hit) - bytes.data();
    start = utf8Boundary(bytes, std::max<std::int64_t>(0, reference - kAnchorLeadBytes));
  }
  if (start < 0 || start > size || utf8Boundary(bytes, start) != start) raise(MCPFailure::changed);
  if (!anchor) reference = start;
  std::int64_t end = utf8Boundary(bytes, start + std::min(kPageBytes, size - start));
  std::string_view page(bytes.data() + start, static_cast<std::size_t>(end - start));
  if (!text::isValidUtf8(page)) raise(MCPFailure::unreadable);

  std::optional<std::string> timecode;
  if (*kind == MaterialKind::transcript) {
    std::int64_t windowStart = utf8Boundary(bytes, std::max<std::int64_t>(0, reference - kTimecodeLookBehindBytes));
    std::int64_t windowEnd = utf8Boundary(bytes, std::min(reference + kTimecodeLookAheadBytes, end));
    std::string_view window(bytes.data() + windowStart, static_cast<std::size_t>(windowEnd - windowStart));
    if (text::isValidUtf8(window)) timecode = timecodeNear(window, static_cast<std::size_t>(reference - windowStart));
  }

  reader_.withCurrent(catalog, {record}, false, [] {});

  Json result = Json{{"status", rawValue(content->section.state)},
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
