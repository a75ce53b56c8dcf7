/*
 * Runs the device query against a scripted backend and checks its results, its errors and the
 * listener registrations it leaves behind. A test scripts devices and status codes, calls the
 * query, then compares the query's own state with the registrations the backend holds. Handler
 * runs are queued on the main queue, so a test fires a change and drains the loop before it
 * counts.
 */
#include "audio/capture/direct_microphone_device_query.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "platform/audio/testing/fake_audio_device_backend.h"

namespace korvello {
namespace {

using Device = FakeAudioDeviceBackend::Device;

constexpr std::uint32_t kDevices = audio_selector::devices;             // 1684370979
constexpr std::uint32_t kDefaultInput = audio_selector::defaultInputDevice;  // 1682533920

class DeviceQueryTest : public ::testing::Test {
protected:
  std::shared_ptr<FakeAudioDeviceBackend> backend_ = std::make_shared<FakeAudioDeviceBackend>();
  TestMainLoop loop_;
};

TEST_F(DeviceQueryTest, DescribesDevicesInListOrderLeavingOutWhatCannotBeRead) {
  // The ids are out of numeric order, so a result sorted by id would not pass. Devices 3, 4 and 5
  // each fail one read (UID, name, transport type); device 2 reads fully but has no input.
  backend_->setDevices({
      {.id = 7, .uid = "usb-1", .name = "Studio Mic", .transportType = audio_transport::usb},
      {.id = 3, .uid = "broken", .name = "Broken", .uidStatus = -50},
      {.id = 4, .uid = "nameless", .name = "X", .nameStatus = 5},
      {.id = 5, .uid = "untyped", .name = "Y", .transportStatus = 5},
      {.id = 2, .uid = "bt-1", .name = "Headset", .transportType = audio_transport::bluetooth, .hasInput = false},
      {.id = 9, .uid = "builtin", .name = "Built-in Mic"},
  });
  DirectMicrophoneDeviceQuery query(backend_, MainActor::executor());
  EXPECT_EQ(query.systemObjectID(), 1u);
  EXPECT_EQ(query.deviceIDs(), (std::vector<std::uint32_t>{7, 3, 4, 5, 2, 9}));
  // Three of the six ids drop out, one for each failed read. Device 2 stays with hasInput false,
  // because filtering by input is left to the catalog.
  EXPECT_EQ(query.deviceDescriptors(),
            (std::vector<DirectMicrophoneDeviceDescriptor>{
                {7, "usb-1", "Studio Mic", audio_transport::usb, true},
                {2, "bt-1", "Headset", audio_transport::bluetooth, false},
                {9, "builtin", "Built-in Mic", audio_transport::builtIn, true},
            }));

  // A failing list read must throw rather than give an empty list; the catalog needs the
  // difference to notice a lost sound server.
  backend_->setDeviceListStatus(-50);
  try {
    query.deviceDescriptors();
    ADD_FAILURE() << "no error";
  } catch (const DirectMicrophoneDeviceQueryError& error) {
    EXPECT_EQ(error, DirectMicrophoneDeviceQueryError::propertyReadFailed(-50));
    EXPECT_EQ(error.textualForm(), "propertyReadFailed(-50)");
  }
}

TEST_F(DeviceQueryTest, DefaultInputIsAbsentWhenUnreadableOrZero) {
  DirectMicrophoneDeviceQuery query(backend_, MainActor::executor());
  backend_->setDefaultInputDevice(9);
  EXPECT_EQ(query.defaultInputDeviceID(), 9u);
  backend_->setDefaultInputDevice(0);
  EXPECT_EQ(query.defaultInputDeviceID(), std::nullopt);
  // The second argument is the status of the read: with a non-zero one the id 9 counts for
  // nothing.
  backend_->setDefaultInputDevice(9, 5);
  EXPECT_EQ(query.defaultInputDeviceID(), std::nullopt);
}

TEST_F(DeviceQueryTest, RegistrationFailuresRollBackAndNameTheFirstRollbackFailure) {
  struct Case {
    const char* name;
    std::uint32_t failingAdd;
    std::int32_t removeFailure;  // of the 'dev#' removal during the rollback
    const char* text;
    std::vector<std::uint32_t> left;
  };
  // Registration goes 'dev#' first, then 'dIn'. In the last case 'dev#' is added, 'dIn' is refused
  // with -50 and taking 'dev#' back fails with 560947818, so both codes appear in the text and
  // 'dev#' stays registered. In the first case nothing was added yet, so there is nothing to roll
  // back.
  const Case cases[] = {
      {"dev# refused", kDevices, 0, "listenerRegistrationFailed(selector: 1684370979, status: -50, rollbackStatus: nil)",
       {}},
      {"dIn refused", kDefaultInput, 0,
       "listenerRegistrationFailed(selector: 1682533920, status: -50, rollbackStatus: nil)", {}},
      {"dIn refused, rollback fails", kDefaultInput, 560947818,
       "listenerRegistrationFailed(selector: 1682533920, status: -50, rollbackStatus: Optional(560947818))",
       {kDevices}},
  };
  for (const auto& c : cases) {
    auto backend = std::make_shared<FakeAudioDeviceBackend>();
    backend->failAdd(c.failingAdd, -50);
    backend->failRemove(kDevices, c.removeFailure);
    DirectMicrophoneDeviceQuery query(backend, MainActor::executor());
    try {
      query.startListening([] {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const DirectMicrophoneDeviceQueryError& error) {
      EXPECT_EQ(error.textualForm(), c.text) << c.name;
      EXPECT_EQ(error.selector(), c.failingAdd) << c.name;
      EXPECT_EQ(error.rollbackStatus(), c.removeFailure ? std::optional<std::int32_t>(c.removeFailure) : std::nullopt);
    }
    EXPECT_EQ(query.registeredSelectors(), c.left) << c.name;
    EXPECT_EQ(query.hasListener(), !c.left.empty()) << c.name;
    EXPECT_EQ(backend->registrations().size(), c.left.size()) << c.name;
    // The query is destroyed before the backend at the end of each pass; with the failure cleared,
    // its destructor can take back a leftover 'dev#'.
    backend->failRemove(kDevices, 0);
  }
}

TEST_F(DeviceQueryTest, RemovalKeepsWhatItCouldNotRemoveForTheNextTry) {
  DirectMicrophoneDeviceQuery query(backend_, MainActor::executor());
  query.removeListeners();  // idle: nothing to do
  EXPECT_EQ(backend_->removeCalls(), 0);

  query.startListening([] {});
  EXPECT_EQ(query.registeredSelectors(), (std::vector<std::uint32_t>{kDevices, kDefaultInput}));
  backend_->failRemove(kDefaultInput, -50);
  try {
    query.removeListeners();
    ADD_FAILURE() << "no error";
  } catch (const DirectMicrophoneDeviceQueryError& error) {
    EXPECT_EQ(error.textualForm(), "listenerRemovalFailed(selector: 1682533920, status: -50)");
  }
  // The failure on one selector does not keep the other from being removed.
  EXPECT_EQ(query.registeredSelectors(), std::vector<std::uint32_t>{kDefaultInput});
  EXPECT_TRUE(query.hasListener());

  // A failed removal at the start of a new registration is returned unchanged.
  EXPECT_THROW(query.startListening([] {}), DirectMicrophoneDeviceQueryError);
  // The new start failed while removing the old listener, before it added anything, so only the
  // leftover registration is there.
  EXPECT_EQ(backend_->registrations().size(), 1u);

  backend_->failRemove(kDefaultInput, 0);
  query.removeListeners();
  EXPECT_FALSE(query.hasListener());
  EXPECT_TRUE(backend_->registrations().empty());
}

TEST_F(DeviceQueryTest, EveryListenerCallRunsTheHandlerOnceOnTheMainQueue) {
  int runs = 0;
  bool onMain = true;
  {
    DirectMicrophoneDeviceQuery query(backend_, MainActor::executor());
    query.startListening([&] {
      ++runs;
      onMain = onMain && MainActor::isCurrent();
    });
    // A second start passes through idle: still one listener per property.
    query.startListening([&] {
      ++runs;
      onMain = onMain && MainActor::isCurrent();
    });
    auto registrations = backend_->registrations();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].listener, registrations[1].listener) << "one listener object for both properties";
    EXPECT_EQ(registrations[0].queue, &MainActor::executor());

    // One call per registration gives two runs. A first handler still attached would add to the
    // same counter and push it past 2.
    backend_->fire({kDevices, kDefaultInput});
    loop_.runUntilIdle();
    EXPECT_EQ(runs, 2);
    // One listener call carrying three addresses is still one run, so the count goes from 2 to 3:
    // runs follow calls, not addresses.
    const AudioPropertyAddress many[3] = {{kDevices, audio_scope::global, 0},
                                          {kDefaultInput, audio_scope::global, 0},
                                          {kDevices, audio_scope::input, 0}};
    (*registrations[0].listener)(many);
    loop_.runUntilIdle();
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(onMain);
  }
  // Releasing the query removed its listeners.
  EXPECT_TRUE(backend_->registrations().empty());
}

}  // namespace
}  // namespace korvello
