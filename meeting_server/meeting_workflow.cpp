/*
 * Answers the meeting tools' JSON calls: listing ready proposals, advancing one of them, and
 * preparing, renewing and releasing exported Markdown copies. call() picks a handler by name, and
 * the handler checks its arguments first and then works on Stores, which bundles the catalog
 * reader with the proposal and export stores. Long reads of meeting text happen between two short
 * catalog snapshots: the first picks the records, and the second confirms the connection and
 * record versions before anything is reported. Failures leave as MCPFailureError or, for single
 * export items, as a status in the reply. A maintenance thread shares the same immutable Stores
 * and sweeps exports at a fixed interval until the workflow is destroyed.
 */
#include "meeting_server/meeting_workflow.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "core/json.h"
#include "core/text/text.h"
#include "meeting_server/export_store.h"
#include "meeting_server/mcp_failure.h"
#include "meeting_server/proposal_store.h"

namespace korvello::mcp {
namespace {

Json stringSchema() { return Json{{"type", "string"}}; }

// Unknown properties are refused here as well as in keys(), so a new argument has to be added to
// both the schema and its handler.
Json inputSchema(Json properties, Json required) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
              {"additionalProperties", false}};
}

Json descriptor(std::string_view name, std::string_view description, Json schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

// The handlers check arguments themselves and do not consult these schemas. The literal limits
// repeat kMaximumReadyLimit and kMaximumExportItems and must change together with them.
Json MeetingWorkflow::tools() {
  Json list = Json::array();
  list.push_back(descriptor(
      "list_ready", "List proposals for newly ready meetings, with brief source excerpts.",
      inputSchema(Json{{"mode", Json{{"type", "string"}, {"enum", Json::array({"manual", "scheduled"})}}},
                       {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}},
                  Json::array())));
  // The required list holds just what each action needs. Fields that depend on the action, such as
  // resultURL for complete, are enforced in updateProposal().
  list.push_back(descriptor(
      "update_proposal", "Advance one proposal using its current revision and confirmed delivery or task details.",
      inputSchema(
          Json{{"proposalID", stringSchema()},
               {"recordIDs", Json{{"type", "array"}, {"items", stringSchema()}, {"minItems", 1}, {"maxItems", 1}}},
               {"expectedRevision", Json{{"type", "integer"}, {"minimum", 1}}},
               {"action", Json{{"type", "string"},
                               {"enum", Json::array({"claim", "present", "defer", "skip", "assign", "complete"})}}},
               {"deliveryAddress", stringSchema()},
               {"projectID", stringSchema()},
               {"taskAddress", stringSchema()},
               {"resultURL", stringSchema()}},
          Json::array({"proposalID", "recordIDs", "expectedRevision", "action"}))));
  Json item = Json{{"type", "object"},
                   {"additionalProperties", false},
                   {"properties",
                    Json{{"recordID", stringSchema()},
                         {"section", Json{{"type", "string"}, {"enum", Json::array({"transcript", "notes", "summary"})}}},
                         {"version", stringSchema()}}},
                   {"required", Json::array({"recordID", "section", "version"})}};
  list.push_back(descriptor(
      "prepare_originals", "Prepare exact original Markdown bytes under a private temporary lease.",
      inputSchema(Json{{"items", Json{{"type", "array"}, {"minItems", 1}, {"maxItems", 100}, {"items", item}}}},
                  Json::array({"items"}))));
  list.push_back(descriptor("renew_export", "Extend a live export lease through an ISO 8601 date and time.",
                            inputSchema(Json{{"exportID", stringSchema()}, {"until", stringSchema()}},
                                        Json::array({"exportID", "until"}))));
  list.push_back(descriptor("release_export", "Remove one export after the consumer finishes reading or copying it.",
                            inputSchema(Json{{"exportID", stringSchema()}}, Json::array({"exportID"}))));
  return list;
}


namespace {

constexpr std::size_t kMaximumArgumentBytes = 4096;
constexpr std::int64_t kDefaultReadyLimit = 20;
constexpr std::int64_t kMaximumReadyLimit = 100;
constexpr std::size_t kMaximumExportItems = 100;
// Equals 600 characters of four bytes, the longest UTF-8 form of a code point. Both limits apply,
// so text whose characters combine several code points may reach the byte limit first.
constexpr std::size_t kExcerptBytes = 2400;
constexpr std::size_t kExcerptCharacters = 600;

// The first bytes of a section, as many as an excerpt may use and one more,
// which tells whether it cut a character; the rest only passes through.
struct SectionStart final : SectionSink {
  static constexpr std::size_t kKept = kExcerptBytes + 1;
  // Grows bytes ahead of the data, so each room() must be followed by its arrived() before the
  // next one, and the pointer is good only until then. Past kKept the scratch block is handed out
  // again and again, which requires count to be at most 65536.
  char* room(std::size_t count) override {
    if (size >= kKept) {
      if (!scratch) scratch = std::make_unique_for_overwrite<char[]>(65536);
      return scratch.get();
    }
    bytes.resize(size + count);
    return bytes.data() + size;
  }
  void arrived(std::size_t count) override {
    // Shrinks the buffer to what really came, capped at kKept. With size 2000 and 1000 bytes
    // arriving, room() had grown it to 3000, this cuts it to 2401, and size becomes 3000, which
    // still tells excerpt() that the section is longer than the limit.
    if (size < kKept) bytes.resize(std::min(size + count, kKept));
    size += count;
  }
  std::string bytes;                  // the first bytes, at most kKept
  std::unique_ptr<char[]> scratch;    // where the others pass through
  std::size_t size = 0;               // bytes of the section
};

// Writes a section's bytes into an export copy as they arrive.
struct SectionCopy final : SectionSink {
  explicit SectionCopy(WorkflowFile& file) : file(file) {}
  // The same 65536-byte chunk is returned whatever count is asked, so arrived() has to write it
  // out before the next piece overwrites it.
  char* room(std::size_t) override { return chunk.get(); }
  void arrived(std::size_t count) override {
    file.append({chunk.get(), count});
    size += count;
  }
  // Held by reference: the file must outlive the sink, and committing it is left to the caller.
  WorkflowFile& file;
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(65536);
  std::size_t size = 0;
};

// --- argument checks: every failure is invalid_input ---------------------

void keys(const Json& arguments, std::initializer_list<std::string_view> allowed) {
  // Also guards the iteration below, which expects an object. Called first in each handler, so the
  // later lookups by key work on an object too.
  if (!arguments.is_object()) raise(MCPFailure::invalidInput);
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) raise(MCPFailure::invalidInput);
  }
}

// True for an empty string as well, because the loop then finds nothing to reject. string() relies
// on this to refuse empty values.
bool blank(const std::string& value) {
  for (char32_t c : text::toUtf32(value)) {
    if (!text::isWhitespaceOrNewline(c)) return false;
  }
  return true;
}

// A present key must hold a non-blank string of at most 4096 bytes.
std::optional<std::string> string(const Json& arguments, std::string_view key, bool optional) {
  // The optional flag excuses absence alone. A key that is there with null, a number or blank text
  // fails even when it is optional.
  auto it = arguments.find(key);
  if (it == arguments.end()) {
    if (optional) return std::nullopt;
    raise(MCPFailure::invalidInput);
  }
  if (!it->is_string()) raise(MCPFailure::invalidInput);
  const std::string& value = it->get_ref<const std::string&>();
  if (value.size() > kMaximumArgumentBytes || blank(value)) raise(MCPFailure::invalidInput);
  return value;
}

// A JSON number whose plain decimal form is an integer above zero that fits
// 64 bits; 5.0 counts as 5.
std::int64_t positiveInteger(const Json* value) {
  // A null pointer means the key was absent, so the result of find() can be passed in directly and
  // a missing required number fails like a malformed one.
  if (!value || !value->is_number()) raise(MCPFailure::invalidInput);
  std::int64_t result = 0;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) raise(MCPFailure::invalidInput);
    result = static_cast<std::int64_t>(v);
  } else if (value->is_number_integer()) {
    result = value->get<std::int64_t>();
  } else {
    double d = value->get<double>();
    // The upper bound is exclusive because 2^63 is exact as a double while the largest 64-bit
    // integer is not; casting 2^63 would be undefined. 5.5 fails the trunc test, and -3.0 passes
    // here but is refused by the sign check below.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      raise(MCPFailure::invalidInput);
    }
    result = static_cast<std::int64_t>(d);
  }
  if (result <= 0) raise(MCPFailure::invalidInput);
  return result;
}

const Json* find(const Json& arguments, std::string_view key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

Uuid id(const Json& arguments, std::string_view key) {
  // With optional set to false, string() raises instead of returning nothing, so the dereference
  // has a value.
  auto parsed = Uuid::parse(*string(arguments, key, false));
  if (!parsed) raise(MCPFailure::invalidInput);
  return *parsed;
}

// Compares catalogs taken at two moments. A missing ID on either side counts as a lost connection,
// even when both are missing, so work begun on one library is not reported against another.
std::string sameCatalogConnection(const MeetingCatalog& a, const MeetingCatalog& b) {
  if (!a.connectionID || !b.connectionID || *a.connectionID != *b.connectionID) raise(MCPFailure::notConnected);
  return *a.connectionID;
}

// Seconds since 1970 as a reply date. Rounding to the microsecond first keeps
// a millisecond given by the client from printing one lower.
std::string leaseDate(double seconds) {
  using namespace std::chrono;
  return formatIso8601(Date(round<microseconds>(duration<double>(seconds))));
}

// Works on code points so that multi-byte white space is recognised. Text made up of white space
// alone comes back empty, which excerpt() takes as a reason to try the next section.
std::string trimmed(std::string_view value) {
  std::u32string codes = text::toUtf32(value);
  std::size_t begin = 0;
  std::size_t end = codes.size();
  while (begin < end && text::isWhitespaceOrNewline(codes[begin])) ++begin;
  while (end > begin && text::isWhitespaceOrNewline(codes[end - 1])) --end;
  return text::fromUtf32(std::u32string_view(codes).substr(begin, end - begin));
}

// The reply row for one requested item. The three file fields are set together once a copy is
// committed and cleared together when it is withdrawn; elsewhere a present filename is the test
// for having a copy.
struct ExportResult {
  ExportItem item;
  std::string status;
  std::optional<std::string> filename;
  std::optional<std::int64_t> byteCount;
  std::optional<std::string> sha256;

  void clearFile() {
    filename.reset();
    byteCount.reset();
    sha256.reset();
  }

  // Without a directory the "file" key is left out, but size and digest would still appear, so
  // callers clear the file fields before replying without a lease.
  Json details(const WorkflowDirectory* directory) const {
    Json object = item.details();
    object["status"] = status;
    if (filename && directory) object["file"] = directory->url() + "/" + *filename;
    if (byteCount) object["byteCount"] = *byteCount;
    if (sha256) object["sha256"] = *sha256;
    return object;
  }
};

// Rows keep the order of the results, which is the order of the request. A null lease yields null
// for both exportID and leaseUntil.
Json exportReply(const std::vector<ExportResult>& results, const ExportLease* lease,
                 const WorkflowDirectory* directory) {
  Json items = Json::array();
  for (const auto& result : results) items.push_back(result.details(directory));
  return Json{{"exportID", lease ? Json(lease->exportID) : Json(nullptr)},
              {"leaseUntil", lease && lease->leaseUntil ? Json(leaseDate(*lease->leaseUntil)) : Json(nullptr)},
              {"items", std::move(items)}};
}

}  // namespace

// What the tools and the maintenance thread share; immutable.
struct MeetingWorkflow::Stores {
  MeetingAccessReader reader;
  ProposalStore proposals;
  ExportStore exports;
  std::chrono::milliseconds lockTimeout;

  // A step under the catalog lock that takes workflow locks: it never waits
  // for them while holding the catalog lock, but starts over.
  void withSnapshot(const std::function<void(const MeetingCatalog&)>& step) const {
    // The step may run more than once, so it must tolerate a rerun: assign results rather than add
    // to them, or take the workflow locks before changing anything outside the step.
    retryWhileWorkflowLockBusy(
        [&] {
          reader.withSnapshot([&](const MeetingCatalog& catalog) {
            CatalogLockScope held;
            step(catalog);
          });
        },
        lockTimeout);
  }

  // One sweep; every failure only makes it do less.
  void sweepExports() const {
    // Runs on the maintenance thread too, where an exception that escaped would terminate the
    // process. What one sweep could not do is left for the next tick.
    try {
      retryWhileWorkflowLockBusy(
          [&] {
            // The connection ID may be absent here, unlike in the tool steps, and is passed on to
            // the sweep as it is.
            reader.withConnectionForCleanup([&](const std::optional<std::string>& connectionID) {
              CatalogLockScope held;
              exports.sweep(connectionID);
            });
          },
          lockTimeout);
    } catch (...) {
    }
  }

  // The first non-empty excerpt of the summary, the notes or the transcript.
  std::optional<std::pair<std::string, MaterialKind>> excerpt(const MeetingCatalog& catalog,
                                                              const MeetingRecord& record) const {
    for (MaterialKind kind : {MaterialKind::summary, MaterialKind::notes, MaterialKind::transcript}) {
      // Fresh for each section, so bytes from a read that failed halfway do not mix with the next
      // section's.
      SectionStart start;
      try {
        reader.loadMaterial(catalog, record, kind, start);
      } catch (const std::exception&) {
        continue;
      }
      const std::string& data = start.bytes;
      std::size_t length = start.size;
      // The byte at index 2400, the extra one kept, shows whether the cut falls inside a
      // character. If a three-byte character starts at 2399, index 2400 is a continuation byte,
      // length steps back to 2399 where the lead byte stops the loop, and the whole character is
      // dropped.
      if (length > kExcerptBytes) {
        // Never cut inside a character.
        length = kExcerptBytes;
        while (length > 0 && (static_cast<unsigned char>(data[length]) & 0xC0) == 0x80) --length;
      }
      std::string_view cut(data.data(), length);
      // The cut itself leaves no partial character in well-formed text, so a failure here means
      // the section's own bytes are malformed and the next section is tried.
      if (!text::isValidUtf8(cut)) continue;
      // Trimming comes after the cut, so leading white space uses up part of the 600 characters
      // and the result may be shorter than that.
      std::string result = trimmed(text::prefixGraphemes(cut, kExcerptCharacters));
      if (!result.empty()) return std::pair{std::move(result), kind};
    }
    return std::nullopt;
  }
};

// The periodic sweep: a thread that waits for its next deadline or for the
// stop request, and sweeps through a weak hold on the stores.
class MeetingWorkflow::Maintenance {
public:
  Maintenance(std::weak_ptr<const Stores> stores, std::chrono::milliseconds interval)
      : thread_([this, stores = std::move(stores), interval](std::stop_token stop) { run(stop, stores, interval); }) {}
  // The thread member goes first: its destructor requests the stop and joins.

private:
  void run(const std::stop_token& stop, const std::weak_ptr<const Stores>& weak, std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    // The first tick comes one interval after the start, because startMaintenance() has already
    // swept once itself.
    Clock::time_point next = Clock::now() + interval;
    std::unique_lock lock(mutex_);
    for (;;) {
      // The predicate is constantly false, so a spurious wake-up goes back to waiting and just the
      // deadline or a stop request ends the wait. The stop test that follows tells the two apart.
      wake_.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
      lock.unlock();
      // The strong hold lasts for this one sweep. If the stores are already gone the tick does
      // nothing.
      if (std::shared_ptr<const Stores> stores = weak.lock()) stores->sweepExports();
      lock.lock();
      // Ticks missed during a long sweep are not made up.
      Clock::time_point now = Clock::now();
      // Keeps deadlines on the original grid. With a 60 s interval, a tick at 60 whose sweep ends
      // at 200 moves next through 120 and 180 to 240. The interval must be above zero, or the loop
      // would not end.
      next += interval;
      while (next <= now) next += interval;
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Declared last so that the mutex and condition variable exist before the thread starts using
  // them, and are destroyed after it has been joined.
  std::jthread thread_;
};

MeetingWorkflow::Clock MeetingWorkflow::systemNow() {
  return [] { return std::chrono::system_clock::now(); };
}

// Both stores work under the same root with the same lock timeout, which is also the limit given
// to the retries in Stores. The export store alone receives the clock.
MeetingWorkflow::MeetingWorkflow(std::string root, MeetingAccessReader reader, Clock now, Timing timing)
    : stores_(std::make_shared<const Stores>(Stores{std::move(reader), ProposalStore(root, timing.lockTimeout),
                                                    ExportStore(root, std::move(now), timing.lockTimeout),
                                                    timing.lockTimeout})),
      timing_(timing) {}

// Blocks until a sweep in progress has finished, since resetting joins the thread.
MeetingWorkflow::~MeetingWorkflow() {
  // The timer stops before the stores it sweeps are released.
  maintenance_.reset();
}

void MeetingWorkflow::startMaintenance() {
  // Held through the first sweep, so a second caller waits, finds the thread in place and returns.
  // Repeated calls start one thread.
  std::lock_guard guard(maintenanceLock_);
  if (maintenance_) return;
  // Sweeps on the caller's thread before the timer exists, so leftovers are handled at once and
  // not one interval later. A failed sweep does not keep the thread from starting.
  stores_->sweepExports();
  maintenance_ = std::make_unique<Maintenance>(stores_, timing_.sweepInterval);
}

Json MeetingWorkflow::call(const std::string& name, const Json& arguments) {
  try {
    if (name == "list_ready") return listReady(arguments);
    if (name == "update_proposal") return updateProposal(arguments);
    if (name == "prepare_originals") return prepareOriginals(arguments);
    if (name == "renew_export") return renewExport(arguments);
    if (name == "release_export") return releaseExport(arguments);
    raise(MCPFailure::invalidInput);
  } catch (const MCPFailureError& e) {
    // Other failures pass through unchanged. release_export is exempt from the library check
    // because it works without the catalog and should report its bad argument even when the
    // library cannot be read.
    if (e.failure() != MCPFailure::invalidInput || name == "release_export") throw;
    // A library that cannot be read now says so before a bad argument does.
    stores_->reader.withSnapshot([](const MeetingCatalog&) {});
    throw;
  }
}

Json MeetingWorkflow::listReady(const Json& arguments) {
  keys(arguments, {"mode", "limit"});
  std::optional<std::string> modeText = string(arguments, "mode", true);
  std::int64_t limit = kDefaultReadyLimit;
  if (const Json* value = find(arguments, "limit")) limit = positiveInteger(value);
  // A missing mode means manual, while an unknown name leaves mode empty and is refused below. A
  // limit of 101 is refused as well, not lowered to 100.
  std::optional<ProposalMode> mode = modeText ? proposalModeNamed(*modeText) : ProposalMode::manual;
  if (!mode || limit > kMaximumReadyLimit) raise(MCPFailure::invalidInput);

  const Stores& s = *stores_;
  std::optional<MeetingCatalog> first;
  std::vector<std::pair<Proposal, MeetingRecord>> listed;
  s.withSnapshot([&](const MeetingCatalog& catalog) {
    listed = s.proposals.list(catalog.records, *mode, limit);
    // The copy outlives the lock, so the excerpts can be read from it afterwards without holding
    // up others who need the catalog.
    first = catalog;
  });
  if (listed.empty()) return Json{{"proposals", Json::array()}};

  // Runs parallel to listed: entry i belongs to listed[i], and both are indexed together below.
  std::vector<std::optional<std::pair<std::string, MaterialKind>>> excerpts;
  excerpts.reserve(listed.size());
  for (const auto& [proposal, record] : listed) excerpts.push_back(s.excerpt(*first, record));

  Json entries = Json::array();
  s.withSnapshot([&](const MeetingCatalog& catalog) {
    sameCatalogConnection(catalog, *first);
    std::vector<Proposal> previous;
    for (const auto& pair : listed) previous.push_back(pair.first);
    // Proposals may have moved on while the excerpts were read, so their present state is fetched
    // and reported. This call comes before the first entry is appended, so a restart on a busy
    // workflow lock finds entries still empty.
    std::unordered_map<Uuid, Proposal> current = s.proposals.current(previous, *mode);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const MeetingRecord& listedRecord = listed[i].second;
      const MeetingRecord* record = catalog.record(listedRecord.id);
      // Skips records that vanished, changed version or are no longer ready, so the reply may hold
      // fewer entries than were listed, even none. Equal versions also tie the excerpt to the
      // title and dates sent with it.
      if (!record || record->version != listedRecord.version || !record->readyAt) continue;
      auto proposal = current.find(record->id);
      if (proposal == current.end()) continue;
      Json entry = proposal->second.details();
      entry["version"] = record->version;
      entry["title"] = record->title;
      entry["date"] = record->date;
      entry["readyAt"] = *record->readyAt;
      entry["completeness"] = rawValue(record->completeness);
      entry["excerpt"] = excerpts[i] ? Json(excerpts[i]->first) : Json(nullptr);
      entry["excerptSection"] = excerpts[i] ? Json(rawValue(excerpts[i]->second)) : Json(nullptr);
      entries.push_back(std::move(entry));
    }
  });
  return Json{{"proposals", std::move(entries)}};
}

Json MeetingWorkflow::updateProposal(const Json& arguments) {
  keys(arguments, {"proposalID", "recordIDs", "expectedRevision", "action", "deliveryAddress", "projectID",
                   "taskAddress", "resultURL"});
  const Json* recordIDs = find(arguments, "recordIDs");
  // An array by schema, but it must hold exactly one ID.
  if (!recordIDs || !recordIDs->is_array() || recordIDs->size() != 1 || !(*recordIDs)[0].is_string()) {
    raise(MCPFailure::invalidInput);
  }
  std::optional<Uuid> recordID = Uuid::parse((*recordIDs)[0].get_ref<const std::string&>());
  if (!recordID) raise(MCPFailure::invalidInput);
  std::optional<ProposalAction> action = proposalActionNamed(*string(arguments, "action", false));
  if (!action) raise(MCPFailure::invalidInput);
  const bool task = *action == ProposalAction::assign || *action == ProposalAction::complete;

  ProposalUpdate update;
  update.recordID = *recordID;
  update.action = *action;
  // The last argument says whether the field may be missing: present needs a delivery address,
  // assign and complete need a project and a task, and complete also needs a result URL. Fields an
  // action does not need are still checked and passed on when given.
  update.deliveryAddress = string(arguments, "deliveryAddress", *action != ProposalAction::present);
  update.projectID = string(arguments, "projectID", !task);
  update.taskAddress = string(arguments, "taskAddress", !task);
  update.resultURL = string(arguments, "resultURL", *action != ProposalAction::complete);
  update.id = id(arguments, "proposalID");
  update.expectedRevision = positiveInteger(find(arguments, "expectedRevision"));

  const Stores& s = *stores_;
  Json reply;
  s.withSnapshot([&](const MeetingCatalog& catalog) {
    const MeetingRecord* record = catalog.record(update.recordID);
    if (!record) raise(MCPFailure::unavailable);
    // Assigned, not appended to, so a repeated step simply replaces the reply.
    reply = s.proposals.update(update, *record);
  });
  return reply;
}

// Works in three steps: open a staged export under the catalog lock, copy the sections without it,
// then check the records again under the lock and publish. A problem with a single item becomes
// that item's status, while a lost connection fails the whole call.
Json MeetingWorkflow::prepareOriginals(const Json& arguments) {
  keys(arguments, {"items"});
  const Json* list = find(arguments, "items");
  if (!list || !list->is_array() || list->empty() || list->size() > kMaximumExportItems) {
    raise(MCPFailure::invalidInput);
  }
  std::vector<ExportItem> items;
  for (const auto& element : *list) {
    if (!element.is_object()) raise(MCPFailure::invalidInput);
    keys(element, {"recordID", "section", "version"});
    std::optional<MaterialKind> section = sectionKindNamed(*string(element, "section", false));
    if (!section) raise(MCPFailure::invalidInput);
    std::string version = *string(element, "version", false);
    // Duplicates are kept: each request entry gets its own reply row and, when it can be copied,
    // its own file.
    items.push_back(ExportItem{id(element, "recordID"), *section, std::move(version)});
  }

  const Stores& s = *stores_;
  std::optional<MeetingCatalog> staging;
  std::optional<StagedExport> staged;
  s.withSnapshot([&](const MeetingCatalog& catalog) {
    staging = catalog;
    std::vector<ExportItem> current;
    for (const auto& item : items) {
      const MeetingRecord* record = catalog.record(item.recordID);
      // Only items whose requested version is the present one go into the export. The others keep
      // their place in items and get their status later.
      if (record && record->version == item.version) current.push_back(item);
    }
    // With nothing to copy no export is started, and staged stays empty to mark that path.
    if (current.empty()) return;
    if (!catalog.connectionID) raise(MCPFailure::notConnected);
    staged = s.exports.start(*catalog.connectionID, current);
  });

  std::vector<ExportResult> results;
  results.reserve(items.size());
  if (!staged) {
    for (const auto& item : items) {
      // Reached when no item matched, so a record that is found must have another version.
      results.push_back(ExportResult{item, staging->record(item.recordID) ? "changed" : "unavailable", {}, {}, {}});
    }
    // Looks once more so that a record removed since the first snapshot is reported as unavailable
    // rather than changed.
    s.withSnapshot([&](const MeetingCatalog& catalog) {
      sameCatalogConnection(catalog, *staging);
      for (auto& result : results) {
        if (!catalog.record(result.item.recordID)) result.status = "unavailable";
      }
    });
    return exportReply(results, nullptr, nullptr);
  }

  std::optional<ExportLease> lease;
  // Covers both copying and publication, so that an exception from either removes the staged
  // export before it reaches the caller.
  try {
    // Copy step, outside the catalog lock: each section's bytes count only
    // when they match the catalog's size and digest.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ExportItem& item = items[i];
      ExportResult result{item, "", {}, {}, {}};
      const MeetingRecord* record = staging->record(item.recordID);
      if (!record) {
        result.status = "unavailable";
      } else if (record->version != item.version) {
        result.status = "changed";
      } else {
        try {
          // The position in the request makes names distinct even when the same section is asked
          // for twice: index 0 gives a name starting with "1-", index 1 one starting with "2-".
          std::string filename = std::to_string(i + 1) + "-" + std::string(rawValue(item.section)) + ".md";
          // The copy is written as the section streams past and stays only
          // once its bytes verified.
          WorkflowFile copy = staged->directory.create(filename);
          SectionCopy sink(copy);
          MeetingSection section = s.reader.loadMaterial(*staging, *record, item.section, sink);
          // Raised before commit(), so a section without a digest leaves no copy and the item
          // takes its status from the handler below.
          if (!section.sha256) raise(MCPFailure::unavailable);
          copy.commit();
          result.status = rawValue(section.state);
          result.filename = std::move(filename);
          result.byteCount = static_cast<std::int64_t>(sink.size);
          result.sha256 = *section.sha256;
        } catch (const MCPFailureError& e) {
          // Keeps the specific reason in this row, and the loop goes on with the next item.
          // Exceptions of other kinds are reported as unavailable.
          result.status = statusString(e.failure());
        } catch (const std::exception&) {
          result.status = "unavailable";
        }
      }
      results.push_back(std::move(result));
    }

    // Publication: every record is checked again under the catalog lock.
    s.withSnapshot([&](const MeetingCatalog& catalog) {
      sameCatalogConnection(catalog, *staging);
      std::vector<std::string> discarding;
      std::vector<ExportItem> published;
      for (auto& result : results) {
        const MeetingRecord* record = catalog.record(result.item.recordID);
        if (!record || record->version != result.item.version) {
          if (result.filename) discarding.push_back(*result.filename);
          // Replaces whatever the copy step reported, including an earlier failure, because the
          // record's present state matters more to the client.
          result.status = record ? "changed" : "unavailable";
          result.clearFile();
        }
        // Tested after the clearing above, so a withdrawn copy is not counted as published.
        if (result.filename) published.push_back(result.item);
      }
      // Returning without a lease sends the reply down the path that names no export.
      if (published.empty()) {
        s.exports.discard(*staged);
        return;
      }
      lease = s.exports.publish(*staged, published, discarding);
    });
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // A failing discard is the call's failure instead.
    s.exports.discard(*staged);
    std::rethrow_exception(failure);
  }
  if (lease) return exportReply(results, &*lease, &staged->directory);
  // Without a lease there is no export to point to, so a row that still names a file is turned
  // into unavailable before the reply is built.
  for (auto& result : results) {
    if (result.filename) {
      result.status = "unavailable";
      result.clearFile();
    }
  }
  return exportReply(results, nullptr, nullptr);
}

Json MeetingWorkflow::renewExport(const Json& arguments) {
  keys(arguments, {"exportID", "until"});
  // Parsing and printing the ID again gives one lowercase spelling, so an ID sent in capitals is
  // looked up under the same name.
  std::string exportID = id(arguments, "exportID").lowercaseString();
  std::optional<Date> until = parseIso8601(*string(arguments, "until", false));
  if (!until) raise(MCPFailure::invalidInput);
  const Stores& s = *stores_;
  double end = 0;
  s.withSnapshot([&](const MeetingCatalog& catalog) {
    if (!catalog.connectionID) raise(MCPFailure::notConnected);
    // The end comes from the store and is what the reply states, so the client should rely on it
    // and not on the time it asked for.
    end = s.exports.renew(exportID, *until, *catalog.connectionID);
  });
  return Json{{"status", "active"}, {"exportID", exportID}, {"leaseUntil", leaseDate(end)}};
}

Json MeetingWorkflow::releaseExport(const Json& arguments) {
  keys(arguments, {"exportID"});
  std::string exportID = id(arguments, "exportID").lowercaseString();
  // Takes no catalog snapshot, so an export can be given back even when the library is not
  // connected or not readable.
  stores_->exports.release(exportID);
  return Json{{"status", "released"}, {"exportID", exportID}};
}

}  // namespace korvello::mcp
