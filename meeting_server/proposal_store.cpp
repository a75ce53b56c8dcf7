/*
 * Keeps one proposal per meeting record in a JSON file and moves it through a small state machine.
 * The methods list, current and update all go through withState, which takes the lock, decodes the
 * file, runs the method's body on the map and writes the map back if the body changed it. A
 * revision number, raised by one with each applied action, lets update detect stale callers.
 * Decoding is strict: one malformed proposal fails the whole state.
 */
#include "meeting_server/proposal_store.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/json.h"

namespace korvello::mcp {
namespace {

constexpr std::string_view kStateLock = "state.lock";
constexpr std::string_view kStateFile = "state.json";

// Indexed by the numeric value of ProposalState, so the order must follow the enum. The names are
// also what state.json stores, and a renamed one would make existing files fail to decode.
constexpr std::string_view kStateNames[] = {"prepared", "claimed", "offered", "deferred",
                                            "skipped",  "assigned", "completed"};
constexpr std::string_view kActionNames[] = {"claim", "present", "defer", "skip", "assign", "complete"};

// Keyed by the record identifier's upper-case text.
using State = std::map<std::string, Proposal>;

struct StateDecodeError : std::runtime_error {
  StateDecodeError() : std::runtime_error("state.json does not decode") {}
};

const Json& member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw StateDecodeError();
  return *it;
}

const std::string& text(const Json& value) {
  if (!value.is_string()) throw StateDecodeError();
  return value.get_ref<const std::string&>();
}

Uuid uuid(const Json& value) {
  auto parsed = Uuid::parse(text(value));
  if (!parsed) throw StateDecodeError();
  return *parsed;
}

std::int64_t integer(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw StateDecodeError();
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Accepts a whole number written as a fraction, so 3.0 gives 3 and 3.5 fails. The upper bound
    // is exclusive because 2^63 is exact as a double but one more than the largest int64, and
    // casting it would be undefined.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  throw StateDecodeError();
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return text(*it);
}

Proposal decodeProposal(const Json& object) {
  if (!object.is_object()) throw StateDecodeError();
  Proposal p;
  p.id = uuid(member(object, "id"));
  p.recordID = uuid(member(object, "recordID"));
  p.version = text(member(object, "version"));
  p.revision = integer(member(object, "revision"));
  auto state = proposalStateNamed(text(member(object, "state")));
  if (!state) throw StateDecodeError();
  p.state = *state;
  p.deliveryAddress = optionalText(object, "deliveryAddress");
  p.projectID = optionalText(object, "projectID");
  p.taskAddress = optionalText(object, "taskAddress");
  p.resultURL = optionalText(object, "resultURL");
  return p;
}

State decodeState(const Json& json) {
  if (!json.is_object()) throw StateDecodeError();
  const Json& proposals = member(json, "proposals");
  if (!proposals.is_object()) throw StateDecodeError();
  State state;
  for (auto it = proposals.begin(); it != proposals.end(); ++it) state.emplace(it.key(), decodeProposal(it.value()));
  return state;
}

Json encodeProposal(const Proposal& p) {
  Json object = {{"id", p.id.uuidString()},
                 {"recordID", p.recordID.uuidString()},
                 {"version", p.version},
                 {"revision", p.revision},
                 {"state", proposalStateName(p.state)}};
  if (p.deliveryAddress) object["deliveryAddress"] = *p.deliveryAddress;
  if (p.projectID) object["projectID"] = *p.projectID;
  if (p.taskAddress) object["taskAddress"] = *p.taskAddress;
  if (p.resultURL) object["resultURL"] = *p.resultURL;
  return object;
}

Json encodeState(const State& state) {
  Json proposals = Json::object();
  for (const auto& [key, proposal] : state) proposals[key] = encodeProposal(proposal);
  return Json{{"proposals", std::move(proposals)}};
}

// Gives the NFC form, so U+00E9 and the letter e followed by U+0301 become the same text. If ICU
// reports an error the input comes back as it is, which leaves sameText with a comparison of
// bytes.
std::string normalized(const std::string& value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return value;
  icu::UnicodeString result = nfc->normalize(icu::UnicodeString::fromUTF8(value), status);
  if (U_FAILURE(status)) return value;
  std::string out;
  result.toUTF8String(out);
  return out;
}

// Equality of texts as Unicode text: canonically equivalent spellings are equal.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent values are equal, but an absent one differs from an empty string.
  if (!a || !b) return !a && !b;
  return *a == *b || normalized(*a) == normalized(*b);
}

// A prepared proposal may be shown in either mode, one that is claimed, offered or deferred in
// manual mode only, and the last three states in neither.
bool offeredIn(ProposalState state, ProposalMode mode) {
  switch (state) {
    case ProposalState::prepared: return true;
    case ProposalState::claimed:
    case ProposalState::offered:
    case ProposalState::deferred: return mode == ProposalMode::manual;
    case ProposalState::skipped:
    case ProposalState::assigned:
    case ProposalState::completed: return false;
  }
  return false;
}

// Recognises a repeated request. Besides the state it compares the values the action would have
// stored, so presenting again under another address does not count as a repeat.
bool alreadyApplied(const Proposal& p, const ProposalUpdate& u) {
  switch (u.action) {
    case ProposalAction::claim: return p.state == ProposalState::claimed;
    case ProposalAction::present:
      return p.state == ProposalState::offered && sameText(p.deliveryAddress, u.deliveryAddress);
    case ProposalAction::defer: return p.state == ProposalState::deferred;
    case ProposalAction::skip: return p.state == ProposalState::skipped;
    case ProposalAction::assign:
      return p.state == ProposalState::assigned && sameText(p.projectID, u.projectID) &&
             sameText(p.taskAddress, u.taskAddress);
    case ProposalAction::complete:
      return p.state == ProposalState::completed && sameText(p.projectID, u.projectID) &&
             sameText(p.taskAddress, u.taskAddress) && sameText(p.resultURL, u.resultURL);
  }
  return false;
}

// The proposal after the action, or nothing when the action is not allowed
// from its state.
std::optional<Proposal> transition(Proposal p, const ProposalUpdate& u, const MeetingRecord& record) {
  using S = ProposalState;
  // Reads p.state through a reference, so each case has to call it before setting the new state.
  auto from = [&](std::initializer_list<S> allowed) {
    return std::find(allowed.begin(), allowed.end(), p.state) != allowed.end();
  };
  switch (u.action) {
    case ProposalAction::claim:
      if (!from({S::prepared, S::deferred})) return std::nullopt;
      p.state = S::claimed;
      break;
    case ProposalAction::present:
      if (!from({S::claimed})) return std::nullopt;
      p.state = S::offered;
      p.deliveryAddress = u.deliveryAddress;
      break;
    case ProposalAction::defer:
      if (!from({S::prepared, S::claimed, S::offered})) return std::nullopt;
      p.state = S::deferred;
      break;
    case ProposalAction::skip:
      if (!from({S::prepared, S::claimed, S::offered, S::deferred})) return std::nullopt;
      p.state = S::skipped;
      break;
    case ProposalAction::assign:
      if (!from({S::prepared, S::claimed, S::offered, S::deferred})) return std::nullopt;
      p.state = S::assigned;
      // Replaces the version that list stored at creation with the one the record has at
      // assignment.
      p.version = record.version;
      p.projectID = u.projectID;
      p.taskAddress = u.taskAddress;
      break;
    case ProposalAction::complete:
      // Completion must name the same project and task that assign stored; naming another one
      // refuses the transition.
      if (!from({S::assigned}) || !sameText(p.projectID, u.projectID) || !sameText(p.taskAddress, u.taskAddress)) {
        return std::nullopt;
      }
      p.state = S::completed;
      p.resultURL = u.resultURL;
      break;
  }
  // p is a copy, so a refused action leaves the stored proposal and its revision alone. The sum
  // cannot overflow, because update turns away the largest revision first.
  p.revision += 1;
  return p;
}

// Opens the workflow directory, holds "state.lock" while `body` reads and
// changes the state, and writes the state back when the body says it
// changed. The lock is released before the directory handle.
template <typename Body>
auto withState(const std::string& root, std::chrono::milliseconds timeout,
               const std::shared_ptr<DurableFileSystem>& fileSystem, Body&& body) {
  std::optional<WorkflowDirectory> directory = workflowDirectory(root, true, fileSystem);
  if (!directory) raise(MCPFailure::unavailable);
  std::optional<WorkflowLock> lock = directory->lock(kStateLock, true, false, timeout);
  if (!lock) raise(MCPFailure::unavailable);
  State state = directory->decode(kStateFile, decodeState).value_or(State{});
  bool changed = false;
  // If the body raises, the write below is skipped. The write happens while the lock is still
  // held, so no other holder of that lock can change the state between this read and write.
  auto result = body(state, changed);
  if (changed) directory->encode(encodeState(state), kStateFile);
  return result;
}

}  // namespace

std::string_view proposalStateName(ProposalState state) { return kStateNames[static_cast<std::size_t>(state)]; }

std::optional<ProposalState> proposalStateNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStateNames); ++i) {
    if (kStateNames[i] == name) return static_cast<ProposalState>(i);
  }
  return std::nullopt;
}

std::string_view proposalActionName(ProposalAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

std::optional<ProposalAction> proposalActionNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kActionNames); ++i) {
    if (kActionNames[i] == name) return static_cast<ProposalAction>(i);
  }
  return std::nullopt;
}

std::optional<ProposalMode> proposalModeNamed(std::string_view name) {
  if (name == "manual") return ProposalMode::manual;
  if (name == "scheduled") return ProposalMode::scheduled;
  return std::nullopt;
}

// The shape given to callers, not the stored one: it says proposalID where encodeProposal writes
// id, so decodeProposal cannot read it.
Json Proposal::details() const {
  Json object = {{"proposalID", id.uuidString()},
                 {"recordID", recordID.uuidString()},
                 {"revision", revision},
                 {"state", proposalStateName(state)},
                 {"version", version}};
  if (deliveryAddress) object["deliveryAddress"] = *deliveryAddress;
  if (projectID) object["projectID"] = *projectID;
  if (taskAddress) object["taskAddress"] = *taskAddress;
  if (resultURL) object["resultURL"] = *resultURL;
  return object;
}

std::vector<std::pair<Proposal, MeetingRecord>> ProposalStore::list(const std::vector<MeetingRecord>& records,
                                                                    ProposalMode mode, std::int64_t limit) const {
  std::vector<const MeetingRecord*> ready;
  for (const auto& record : records) {
    if (record.readyAt) ready.push_back(&record);
  }
  // Upper-case identifier text orders like the identifier's bytes.
  std::stable_sort(ready.begin(), ready.end(), [](const MeetingRecord* a, const MeetingRecord* b) {
    // Oldest ready time first. Ties go by identifier, so the order of the input does not decide
    // which records fit under the limit.
    if (*a->readyAt != *b->readyAt) return *a->readyAt < *b->readyAt;
    return a->id.bytes() < b->id.bytes();
  });
  // Returns before withState, so an empty request neither opens the directory nor waits for the
  // lock.
  if (ready.empty() || limit < 1) return {};
  return withState(root_, lockTimeout_, fileSystem_, [&](State& state, bool& changed) {
    std::vector<std::pair<Proposal, MeetingRecord>> taken;
    for (const MeetingRecord* record : ready) {
      // Only proposals taken count, not those passed over. With limit 2 and five ready records
      // that have no proposal yet, the first two get one and the other three stay unrecorded until
      // a later call reaches them.
      if (static_cast<std::int64_t>(taken.size()) >= limit) break;
      std::string key = record->id.uuidString();
      auto it = state.find(key);
      // The first sight of a record creates and saves its proposal, which is handed out without
      // asking offeredIn.
      if (it == state.end()) {
        Proposal created;
        created.id = Uuid::random();
        created.recordID = record->id;
        created.version = record->version;
        it = state.emplace(key, std::move(created)).first;
        changed = true;
      } else if (!offeredIn(it->second.state, mode)) {
        continue;
      }
      // Both are copied, since the state map is gone once withState returns.
      taken.emplace_back(it->second, *record);
    }
    return taken;
  });
}

// Returns the earlier proposals that can still be offered, as they are stored now. An entry drops
// out if its record has no proposal, the identifier differs or the state no longer fits the mode.
// The body never reports a change, so nothing is written.
std::unordered_map<Uuid, Proposal> ProposalStore::current(const std::vector<Proposal>& previous,
                                                          ProposalMode mode) const {
  return withState(root_, lockTimeout_, fileSystem_, [&](State& state, bool&) {
    std::unordered_map<Uuid, Proposal> found;
    for (const Proposal& p : previous) {
      auto it = state.find(p.recordID.uuidString());
      if (it != state.end() && it->second.id == p.id && offeredIn(it->second.state, mode)) {
        found.insert_or_assign(p.recordID, it->second);
      }
    }
    return found;
  });
}

// Say a prepared proposal is stored at revision 5: a claim expecting 5 is applied and makes it 6.
// If the reply is lost and the same claim comes again with 5, it is one behind, finds the state
// already claimed and gets already_applied. A request expecting 4 is now a conflict.
Json ProposalStore::update(const ProposalUpdate& update, const MeetingRecord& record) const {
  return withState(root_, lockTimeout_, fileSystem_, [&](State& state, bool& changed) {
    auto it = state.find(record.id.uuidString());
    // Requiring a revision of at least 1 also keeps r - 1 below from overflowing.
    if (it == state.end() || it->second.id != update.id || it->second.revision < 1) raise(MCPFailure::unavailable);
    Proposal& stored = it->second;
    const std::int64_t r = stored.revision;
    const std::int64_t e = update.expectedRevision;
    std::string_view status;
    // One behind is let through only for the repeat check, which therefore has to come before the
    // exact match; a new action with that revision is still a conflict.
    if (e != r && e != r - 1) {
      status = "conflict";
    } else if (alreadyApplied(stored, update)) {
      status = "already_applied";
    } else if (e != r || r == std::numeric_limits<std::int64_t>::max()) {
      status = "conflict";
    } else if (std::optional<Proposal> next = transition(stored, update, record)) {
      stored = std::move(*next);
      changed = true;
      status = "applied";
    } else {
      status = "conflict";
    }
    // Built after the change, so an applied action reports the new revision. On a conflict it
    // shows the current state and revision, from which the caller can try again.
    Json reply = stored.details();
    reply["status"] = status;
    return reply;
  });
}

}  // namespace korvello::mcp
