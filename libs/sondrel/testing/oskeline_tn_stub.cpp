/*
 * Replaces the two normalizer functions with stubs that record their calls in one process-wide
 * state under a mutex. A constructor resets that state and then installs its functions; the
 * destructor exchanges them for std::nullopt, which ends the replacement. The counters therefore
 * belong to the process rather than to an object, and a new stub wipes what the one before it
 * counted.
 */
#include "libs/sondrel/testing/oskeline_tn_stub.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libs/sondrel/tts/frontend/text_normalizers.h"

namespace sondrel::testing {
namespace {

struct OskelineStubState {
  std::mutex mutex;
  OskelineTnStub::Answer answer = OskelineTnStub::Answer::null;
  std::string otherText;
  int calls = 0;
  int frees = 0;
  int handedOut = 0;
  std::string lastInput;
  std::string lastLanguage;
};

// The stubs are free functions with no object to carry state, so they reach it through this
// function-local static, whose initialization is thread-safe.
OskelineStubState& oskelineStubState() {
  static OskelineStubState state;
  return state;
}

// Uses malloc because stubFreeString releases with free; size() + 1 takes the terminating null
// along.
char* copiedCString(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* stubTnFst(const char* input, const char* language) {
  OskelineStubState& state = oskelineStubState();
  std::lock_guard lock(state.mutex);
  ++state.calls;
  state.lastInput = input;
  state.lastLanguage = language;
  // A null answer counts as a call but hands nothing out, so outstanding() does not change.
  switch (state.answer) {
    case OskelineTnStub::Answer::null: return nullptr;
    case OskelineTnStub::Answer::sameText: ++state.handedOut; return copiedCString(input);
    case OskelineTnStub::Answer::otherText: ++state.handedOut; return copiedCString(state.otherText);
  }
  return nullptr;
}

void stubFreeString(char* text) {
  // Releasing null is ignored and not counted, so frees() tallies real strings only.
  if (text == nullptr) return;
  OskelineStubState& state = oskelineStubState();
  std::lock_guard lock(state.mutex);
  ++state.frees;
  --state.handedOut;
  std::free(text);
}

void resetOskelineStub(OskelineTnStub::Answer answer, std::string otherText) {
  OskelineStubState& state = oskelineStubState();
  std::lock_guard lock(state.mutex);
  state.answer = answer;
  state.otherText = std::move(otherText);
  state.calls = 0;
  state.frees = 0;
  state.handedOut = 0;
  state.lastInput.clear();
  state.lastLanguage.clear();
}

}  // namespace

OskelineTnStub::OskelineTnStub(Answer answer, std::string otherText) {
  // The reset comes first, so that a call arriving right after the exchange finds the new answer
  // and fresh counters.
  resetOskelineStub(answer, std::move(otherText));
  exchangeOskelineTnFunctions(OskelineTnFunctions{stubTnFst, stubFreeString});
}

OskelineTnStub::OskelineTnStub(AbsentTag) {
  resetOskelineStub(Answer::null, {});
  // Empty functions mean an absent interface, unlike the destructor's std::nullopt, which ends the
  // replacement altogether.
  exchangeOskelineTnFunctions(OskelineTnFunctions{});
}

// Guaranteed copy elision builds the result in the caller's object, so the deleted copy
// constructor is not needed and the destructor runs once, at the end of that object's life.
OskelineTnStub OskelineTnStub::absent() { return OskelineTnStub(AbsentTag{}); }

OskelineTnStub::~OskelineTnStub() { exchangeOskelineTnFunctions(std::nullopt); }

int OskelineTnStub::calls() const {
  std::lock_guard lock(oskelineStubState().mutex);
  return oskelineStubState().calls;
}
int OskelineTnStub::frees() const {
  std::lock_guard lock(oskelineStubState().mutex);
  return oskelineStubState().frees;
}
int OskelineTnStub::outstanding() const {
  std::lock_guard lock(oskelineStubState().mutex);
  return oskelineStubState().handedOut;
}
std::string OskelineTnStub::lastInput() const {
  std::lock_guard lock(oskelineStubState().mutex);
  return oskelineStubState().lastInput;
}
std::string OskelineTnStub::lastLanguage() const {
  std::lock_guard lock(oskelineStubState().mutex);
  return oskelineStubState().lastLanguage;
}

}  // namespace sondrel::testing
