/*
 * Drives the registry against a fake backend and compares three things: the registry's own
 * records, the listeners the backend holds and the number of structural events. Notifications run
 * on the fixture's queue, so a test fires a property, calls `settle` and only then reads the
 * count. The cases cover moving the sample-rate listener, rolling back a registration that fails
 * at different steps, and a notification that outlives the registry.
 */
#include "audio/capture/system_audio_property_listener_registry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "audio/capture/system_audio_capture_error.h"
#include "core/concurrency/run_synchronously.h"
#include "platform/audio/testing/fake_system_audio_tap_backend.h"

namespace korvello {
namespace {

constexpr std::uint32_t kTap = 7;
constexpr std::uint32_t kAggregate = 8;
constexpr std::uint32_t kOutputA = 41;
constexpr std::uint32_t kOutputB = 42;

using Entry = std::pair<std::uint32_t, std::uint32_t>;  // object, selector

// Besides reducing the records to object and selector, this overload checks that each address uses
// the global scope and the main element. The overload for the backend's list compares only the
// pairs.
std::vector<Entry> entriesOf(const std::vector<SystemAudioPropertyListenerRegistry::Registration>& registrations) {
  std::vector<Entry> entries;
  for (const auto& r : registrations) {
    EXPECT_EQ(r.address.scope, audio_scope::global);
    EXPECT_EQ(r.address.element, kAudioElementMain);
    entries.emplace_back(r.objectID, r.address.selector);
  }
  return entries;
}

std::vector<Entry> entriesOf(const std::vector<FakeSystemAudioTapBackend::Registration>& registrations) {
  std::vector<Entry> entries;
  for (const auto& r : registrations) entries.emplace_back(r.objectID, r.address.selector);
  return entries;
}

class SystemAudioListenerRegistryTest : public ::testing::Test {
protected:
  // Uses whatever `backend_` points to at the time of the call, so a test that swaps the fake must
  // do so first. The handler checks that generation 3 comes back unchanged and counts the event.
  std::shared_ptr<SystemAudioPropertyListenerRegistry> makeRegistry() {
    return SystemAudioPropertyListenerRegistry::make(backend_, queue_, 3, [this](std::uint64_t generation) {
      EXPECT_EQ(generation, 3u);
      ++events_;
    });
  }
  // The queue is serial, so once this empty task has run, the notifications queued before it have
  // run too.
  void settle() {
    runSynchronously(queue_, [] {});
  }

  std::shared_ptr<FakeSystemAudioTapBackend> backend_ = std::make_shared<FakeSystemAudioTapBackend>();
  SerialQueue queue_{"com.korvello.system-audio-health"};
  // Atomic because the handler adds to it on the queue while the test thread reads it.
  std::atomic<int> events_{0};
  // The order matters: it is the order of registration, and the comparisons are between whole
  // vectors.
  const std::vector<Entry> initial_ = {{audio_object::system, audio_selector::serviceRestarted},
                                       {audio_object::system, audio_selector::defaultOutputDevice},
                                       {kOutputA, audio_selector::nominalSampleRate},
                                       {kAggregate, audio_selector::deviceIsAlive},
                                       {kTap, audio_selector::tapFormat}};
};

TEST_F(SystemAudioListenerRegistryTest, ADefaultOutputChangeMovesTheSampleRateListener) {
  backend_->setDefaultOutputDevice(kOutputA);
  auto registry = makeRegistry();
  registry->registerListeners(kTap, kAggregate);
  EXPECT_EQ(entriesOf(registry->registrations()), initial_);
  EXPECT_EQ(registry->defaultOutputRegistrationIndex(), 2u);
  EXPECT_EQ(entriesOf(backend_->registrations()), initial_);

  // The same output named again: only the structural event.
  backend_->fire(audio_object::system, audio_selector::defaultOutputDevice);
  settle();
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(entriesOf(registry->registrations()), initial_);

  // Output B differs from the registered A, so the listener moves this time, still with a single
  // event because the move succeeds.
  backend_->setDefaultOutputDevice(kOutputB);
  backend_->fire(audio_object::system, audio_selector::defaultOutputDevice);
  settle();
  EXPECT_EQ(events_, 2);
  // A's entry at index 2 is gone, the aggregate and tap entries have moved up to 2 and 3, and B's
  // entry is last, at 4.
  const std::vector<Entry> moved = {{audio_object::system, audio_selector::serviceRestarted},
                                    {audio_object::system, audio_selector::defaultOutputDevice},
                                    {kAggregate, audio_selector::deviceIsAlive},
                                    {kTap, audio_selector::tapFormat},
                                    {kOutputB, audio_selector::nominalSampleRate}};
  EXPECT_EQ(entriesOf(registry->registrations()), moved);
  EXPECT_EQ(registry->defaultOutputRegistrationIndex(), 4u);
  EXPECT_EQ(entriesOf(backend_->registrations()), moved);  // A no longer has our listener

  // The other listeners each report one event; a failed move counts as one more.
  backend_->fire(kOutputB, audio_selector::nominalSampleRate);
  backend_->fire(kTap, audio_selector::tapFormat);
  settle();
  EXPECT_EQ(events_, 4);
  backend_->setDefaultOutputDevice(kOutputA);
  // The output read now gives A while B is registered, so a move is tried and refused. The refusal
  // and the change itself each report, taking the count from 4 to 6, and B's entry stays at index
  // 4.
  backend_->failAddListener(audio_selector::nominalSampleRate, 9);
  backend_->fire(audio_object::system, audio_selector::defaultOutputDevice);
  settle();
  EXPECT_EQ(events_, 6);
  EXPECT_EQ(registry->defaultOutputRegistrationIndex(), 4u);

  registry->removeAllListeners();
  EXPECT_TRUE(backend_->registrations().empty());
  EXPECT_FALSE(registry->defaultOutputRegistrationIndex());
}

TEST_F(SystemAudioListenerRegistryTest, FailedRegistrationsRollBack) {
  // One failing registration and the error it must produce. For a refused listener, `status` is
  // also the value the fake is told to return.
  struct Row {
    const char* name;
    std::uint32_t failingSelector;  // 0: reading the default output fails instead
    std::int32_t defaultOutputStatus;
    std::uint32_t defaultOutput;
    SystemAudioTapOperation operation;
    std::int32_t status;
  };
  // The refusals hit the first, third and last listener, so the rollback has none, two and four
  // entries to remove. In the row without an output the read itself succeeds with status 0, and
  // the error must carry `badObject` instead.
  const std::vector<Row> rows = {
      {"default output read fails", 0, 5, kOutputA, SystemAudioTapOperation::readDefaultOutputDevice, 5},
      {"no default output", 0, 0, 0, SystemAudioTapOperation::readDefaultOutputDevice, audio_status::badObject},
      {"srst refused", audio_selector::serviceRestarted, 0, kOutputA, SystemAudioTapOperation::registerHealthListener, 11},
      {"nsrt refused", audio_selector::nominalSampleRate, 0, kOutputA, SystemAudioTapOperation::registerHealthListener, 11},
      {"tfmt refused", audio_selector::tapFormat, 0, kOutputA, SystemAudioTapOperation::registerHealthListener, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake for each row keeps an injected failure from reaching the next one.
    backend_ = std::make_shared<FakeSystemAudioTapBackend>();
    backend_->setDefaultOutputDevice(row.defaultOutput, row.defaultOutputStatus);
    if (row.failingSelector != 0) backend_->failAddListener(row.failingSelector, row.status);
    auto registry = makeRegistry();
    try {
      registry->registerListeners(kTap, kAggregate);
      ADD_FAILURE() << "registered";
    } catch (const SystemAudioCaptureError& error) {
      EXPECT_EQ(error, SystemAudioCaptureError::audioSystem(row.operation, row.status));
    }
    EXPECT_TRUE(backend_->registrations().empty());
    EXPECT_TRUE(registry->registrations().empty());
    EXPECT_FALSE(registry->defaultOutputRegistrationIndex());
  }
}

TEST_F(SystemAudioListenerRegistryTest, NotificationsAfterTheRegistryIsGoneReportNothing) {
  auto registry = makeRegistry();
  registry->registerListeners(kTap, kAggregate);
  // Blocks are held weakly: fired now, run after the registry is dropped.
  runSynchronously(queue_, [&] {
    backend_->fire(kAggregate, audio_selector::deviceIsAlive);
    // This task occupies the serial queue, so the fired block cannot run before the test's only
    // strong reference is dropped. When it does run, its weak pointer no longer locks and the
    // count stays 0.
    registry.reset();
  });
  settle();
  EXPECT_EQ(events_, 0);
}

}  // namespace
}  // namespace korvello
