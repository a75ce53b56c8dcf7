/*
 * Checks the catalog through a real device query on a scripted backend: which devices it lists and
 * in what order, when observers are told, how it counts server returns and how a selection
 * resolves. A change scripted on the backend reaches the cached list in one of two ways, by a
 * direct refresh or by firing a listener and draining the main loop.
 */
#include "audio/capture/microphone_device_catalog.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "platform/audio/testing/fake_audio_device_backend.h"

namespace korvello {
namespace {

using Device = FakeAudioDeviceBackend::Device;

class CatalogTest : public ::testing::Test {
protected:
  std::unique_ptr<MicrophoneDeviceCatalog> makeCatalog() {
    auto catalog = std::make_unique<MicrophoneDeviceCatalog>(
        std::make_shared<DirectMicrophoneDeviceQuery>(backend_, MainActor::executor()));
    // Observing starts after the constructor's own refresh, so notifications_ leaves out the first
    // filling of the list.
    token_ = catalog->observationRegistrar().observe(MicrophoneDeviceCatalog::devicesProperty,
                                                     [this] { ++notifications_; });
    return catalog;
  }

  static std::vector<std::string> names(const MicrophoneDeviceProviding& catalog) {
    std::vector<std::string> result;
    for (const auto& d : catalog.devices()) result.push_back(d.name);
    return result;
  }

  TestMainLoop loop_;
  std::shared_ptr<FakeAudioDeviceBackend> backend_ = std::make_shared<FakeAudioDeviceBackend>();
  store::ObservationToken token_;
  int notifications_ = 0;
};

TEST_F(CatalogTest, ListsInputDevicesOfKnownTransportsInFileBrowserOrder) {
  // Devices 5, 6 and 11 fall out by transport, 7 for lack of input, 9 for its empty name and 10
  // for its empty UID. Of the thirteen, seven remain. The two named Twin have different UIDs, so
  // both stay.
  backend_->setDevices({
      {.id = 12, .uid = "twin-a", .name = "Twin", .transportType = audio_transport::usb},
      {.id = 1, .uid = "studio", .name = "Studio Mic", .transportType = audio_transport::usb},
      {.id = 2, .uid = "mic-10", .name = "Mic 10", .transportType = audio_transport::usb},
      {.id = 3, .uid = "builtin", .name = "built-in mic", .transportType = audio_transport::builtIn},
      {.id = 4, .uid = "mic-9", .name = "Mic 9", .transportType = audio_transport::bluetooth},
      {.id = 5, .uid = "virtual", .name = "Loopback", .transportType = audio_transport::virtualDevice},
      {.id = 6, .uid = "aggregate", .name = "Aggregate", .transportType = audio_transport::aggregate},
      {.id = 7, .uid = "speaker", .name = "BT Speaker", .transportType = audio_transport::bluetooth,
       .hasInput = false},
      {.id = 8, .uid = "le", .name = "LE Buds", .transportType = audio_transport::bluetoothLE},
      {.id = 9, .uid = "unnamed", .name = "", .transportType = audio_transport::usb},
      {.id = 10, .uid = "", .name = "No UID", .transportType = audio_transport::usb},
      {.id = 11, .uid = "pci", .name = "PCI Card", .transportType = audio_transport::pci},
      {.id = 13, .uid = "twin-b", .name = "Twin", .transportType = audio_transport::usb},
  });
  auto catalog = makeCatalog();
  // Case does not matter, so built-in mic comes before LE Buds, and digits compare by value, so
  // Mic 9 comes before Mic 10.
  EXPECT_EQ(names(*catalog),
            (std::vector<std::string>{"built-in mic", "LE Buds", "Mic 9", "Mic 10", "Studio Mic", "Twin", "Twin"}));
  EXPECT_EQ(catalog->devices()[0], (MicrophoneDevice{3, "builtin", "built-in mic"}));
  EXPECT_EQ(catalog->devices()[5].uid, "twin-a") << "equal names keep the server's order";
  EXPECT_EQ(catalog->devices()[6].uid, "twin-b");
}

TEST_F(CatalogTest, ObserversHearOnlyOfChangedListsOrDefaultsWhetherRefreshedByHandOrByTheServer) {
  backend_->setDevices({{.id = 1, .uid = "a", .name = "A"}});
  auto catalog = makeCatalog();
  EXPECT_EQ(names(*catalog), std::vector<std::string>{"A"});
  // One registration is for the device list and one for the default input.
  ASSERT_EQ(backend_->registrations().size(), 2u);

  catalog->refresh();
  EXPECT_EQ(notifications_, 0) << "the same devices in the same order notify nobody";

  backend_->setDevices({{.id = 1, .uid = "a", .name = "A"}, {.id = 2, .uid = "b", .name = "B"}});
  backend_->fire({audio_selector::devices});
  loop_.runUntilIdle();
  EXPECT_EQ(names(*catalog), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(notifications_, 1);

  backend_->fire({audio_selector::defaultInputDevice});
  loop_.runUntilIdle();
  EXPECT_EQ(notifications_, 1) << "the same default notifies nobody";

  // A new default on the same list is a change: "System Default" follows it.
  backend_->setDefaultInputDevice(2);
  backend_->fire({audio_selector::defaultInputDevice});
  loop_.runUntilIdle();
  EXPECT_EQ(notifications_, 2);
  ASSERT_TRUE(catalog->systemDefaultDevice());
  EXPECT_EQ(catalog->systemDefaultDevice()->uid, "b");

  backend_->setDeviceListStatus(-50);
  catalog->refresh();
  EXPECT_TRUE(catalog->devices().empty()) << "an unreadable list is an empty catalog";
  EXPECT_EQ(notifications_, 3);

  // Released: listeners removed, a notification already queued finds nothing.
  backend_->fire({audio_selector::devices});
  // The change fired above is still queued when the catalog goes away. Draining the loop
  // afterwards must not reach the destroyed catalog, which is why its listener holds a weak
  // reference.
  catalog.reset();
  EXPECT_TRUE(backend_->registrations().empty());
  loop_.runUntilIdle();
}

// A crashed sound server and its return: only a list read after one that
// could not be read is a return, and its observers hear of it.
TEST_F(CatalogTest, CountsTheSoundServersReturnAfterAnUnreadableList) {
  backend_->setDevices({{.id = 1, .uid = "a", .name = "A"}});
  auto catalog = makeCatalog();
  int returnsHeard = 0;
  // Returns are a property of their own, so this observer is not called for the list changes that
  // happen along the way.
  store::ObservationToken returns = catalog->observationRegistrar().observe(
      MicrophoneDeviceCatalog::soundServerReturnsProperty, [&] { ++returnsHeard; });
  catalog->refresh();
  EXPECT_EQ(catalog->soundServerReturns(), 0u) << "a server that never went away never came back";

  backend_->setDeviceListStatus(-50);
  // Two failed reads in a row are one absence: the lost flag is set twice but raises the count
  // only once, at the next good read.
  for (int i = 0; i < 2; ++i) catalog->refresh();
  EXPECT_TRUE(catalog->devices().empty());
  EXPECT_EQ(catalog->soundServerReturns(), 0u);

  backend_->setDeviceListStatus(0);
  // The listeners registered at construction still work after the failed reads, so the return is
  // noticed without a refresh by hand.
  backend_->fire({audio_selector::devices});
  loop_.runUntilIdle();
  EXPECT_EQ(names(*catalog), std::vector<std::string>{"A"});
  EXPECT_EQ(catalog->soundServerReturns(), 1u);
  EXPECT_EQ(returnsHeard, 1);
  catalog->refresh();
  EXPECT_EQ(catalog->soundServerReturns(), 1u) << "one return is counted once";
  EXPECT_EQ(returnsHeard, 1);
}

TEST_F(CatalogTest, AFailedRegistrationStillGivesTheList) {
  // Refusing the first selector makes startListening throw inside the constructor, which swallows
  // the error; the list comes from the refresh that ran before it.
  backend_->failAdd(audio_selector::devices, -50);
  backend_->setDevices({{.id = 1, .uid = "a", .name = "A"}});
  auto catalog = makeCatalog();
  EXPECT_EQ(names(*catalog), std::vector<std::string>{"A"});
  EXPECT_TRUE(backend_->registrations().empty());
}

TEST_F(CatalogTest, DefaultDeviceFallbacksAndResolution) {
  backend_->setDevices({
      {.id = 1, .uid = "usb", .name = "USB Mic", .transportType = audio_transport::usb},
      {.id = 2, .uid = "builtin", .name = "Built-in Mic"},
      {.id = 3, .uid = "agg", .name = "Aggregate", .transportType = audio_transport::aggregate},
  });
  backend_->setDefaultInputDevice(1);
  auto catalog = makeCatalog();
  const MicrophoneDevice usb{1, "usb", "USB Mic"};
  const MicrophoneDevice builtin{2, "builtin", "Built-in Mic"};

  EXPECT_EQ(catalog->systemDefaultDevice(), usb);
  // By name Built-in Mic comes before USB Mic; the USB device leads here because it is the
  // default, and it is not repeated when the list is walked.
  EXPECT_EQ(catalog->fallbackDevices(), (std::vector<MicrophoneDevice>{usb, builtin}));
  EXPECT_EQ(catalog->fallbackDevices("usb"), std::vector<MicrophoneDevice>{builtin});
  EXPECT_EQ(catalog->fallbackDevices("builtin"), std::vector<MicrophoneDevice>{usb});

  // The look-up goes by UID, so the outdated name does not matter. Selections compare without
  // their names too: the checks below with another name and with an empty one rely on it.
  EXPECT_EQ(resolveMicrophoneSelection(MicrophoneSelection::device("builtin", "old name"), *catalog),
            MicrophoneResolution(MicrophoneSelected{builtin}));
  EXPECT_EQ(resolveMicrophoneSelection(MicrophoneSelection::systemDefault(), *catalog),
            MicrophoneResolution(MicrophoneSelected{usb}));
  // A device no longer listed: the default stands in.
  EXPECT_EQ(resolveMicrophoneSelection(MicrophoneSelection::device("gone", "Gone Mic"), *catalog),
            MicrophoneResolution(MicrophoneFallback{MicrophoneSelection::device("gone", "any name"), usb}));

  // The default is a device the catalog leaves out: no default, the first by name stands in.
  backend_->setDefaultInputDevice(3);
  // No refresh is needed: the default is asked live, and id 3 is an aggregate device that the list
  // left out.
  EXPECT_EQ(catalog->systemDefaultDevice(), std::nullopt);
  EXPECT_EQ(resolveMicrophoneSelection(MicrophoneSelection::systemDefault(), *catalog),
            MicrophoneResolution(MicrophoneFallback{MicrophoneSelection::systemDefault(), builtin}));
  backend_->setDefaultInputDevice(0);
  EXPECT_EQ(catalog->systemDefaultDevice(), std::nullopt);

  backend_->setDevices({});
  // devices() serves the cached list, so emptying the backend shows there only after this refresh;
  // then there is no candidate left to stand in.
  catalog->refresh();
  EXPECT_EQ(resolveMicrophoneSelection(MicrophoneSelection::device("usb", "USB Mic"), *catalog),
            MicrophoneResolution(MicrophoneUnavailable{MicrophoneSelection::device("usb", "")}));
}

}  // namespace
}  // namespace korvello
