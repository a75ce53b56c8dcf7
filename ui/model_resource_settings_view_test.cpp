/*
 * Drives the model card from button click to drawn widget in two settings. One fixture runs a real
 * installer that downloads from a loopback HTTPS server into a scratch directory; the other feeds
 * the settings object from fakes whose states and results the tests set by hand. In both, work
 * answers through the main actor and the Qt event loop, so a test has to pump events, through
 * `waitFor` or `settle`, before it reads a result. Some expectations read the widgets, others call
 * `presentModelResourceCard` on the same settings object.
 */
#include "ui/model_resource_settings_view.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/file_path.h"
#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "platform/http/testing/loopback_https_server.h"
#include "model_resources/http_model_resource_downloader.h"
#include "model_resources/model_installer.h"
#include "ui/qt_main_actor.h"
#include "presentation/testing/fake_model_resources.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using Card = ModelResourceCardPresentation;
using korvello::testing::LoopbackHttpsServer;

// Only the Whisper model varies, so two selections made here differ in nothing else.
ModelResourceConfiguration viewWhisper(WhisperModel model) {
  return {FullAudioTranscriptionEngineID::whisperCppSondrel, model, LomarindModel::largeV3TurboF16};
}

// Qt keeps processing events between polls, which is what lets main-actor work advance while a
// test waits. The condition runs many times, so it must have no side effects. After 20000 ms the
// result is false, and the callers' ASSERT_TRUE ends the test.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

// The card over a real installer that downloads from a loopback server.
class ModelResourceCardTest : public ::testing::Test {
protected:
  // Builds the chain from the bytes up: contents, a catalog describing them, the installer, the
  // settings, then the view. Nothing is downloaded yet; each test sets the server's route and
  // shows the view itself.
  ModelResourceCardTest() {
    modelBytes.resize(64 * 1024);
    // The contents cycle through the letters a to w, so '#' occurs nowhere in them and can later
    // serve as a certain change.
    for (std::size_t i = 0; i < modelBytes.size(); ++i) modelBytes[i] = static_cast<char>('a' + i % 23);
    // Size and hash are computed from the very bytes the server will send, so a complete download
    // matches the catalog and a changed copy does not.
    nlohmann::json file = {{"relativePath", "ggml-model.bin"},
                           {"size", modelBytes.size()},
                           {"sha256", sha256Hex(modelBytes)},
                           {"source", {{"sourceId", "test"}, {"sourcePath", "ggml-model.bin"},
                                       {"url", server.url("/ggml-model.bin")}}}};
    nlohmann::json document = {
        {"schemaVersion", 1},
        {"resources",
         {{{"id", "whisper-model"}, {"displayName", "Whisper"}, {"kind", "file"}, {"artifactRevision", "1"},
           {"finalRelativePath", "ggml-model.bin"}, {"supportedPlatforms", nlohmann::json::array()},
           {"expectedAbsentPaths", nlohmann::json::array()}, {"files", {file}},
           {"optionalFiles", nlohmann::json::array()}}}},
        {"configurationSets",
         {{{"id", "final.whispercpp-son-drel.f16"}, {"requiredResourceIDs", {"whisper-model"}},
           {"optionalResourceIDs", nlohmann::json::array()}}}}};
    ModelResourceCatalog catalog = ModelResourceCatalog::decode(document.dump());
    HttpModelResourceDownloader::Options options;
    // The server presents its own certificate, so the downloader must be given that file to accept
    // the TLS connection.
    options.caFile = server.certificatePath();
    // The installer and the selections share this directory, so the readiness check looks where
    // the installer puts its files.
    const FileURL models = FileURL::directory(joinPath(scratch.path(), "models"));
    installer = ModelInstaller::make({catalog, models, std::make_shared<HttpModelResourceDownloader>(options)});
    settings = ModelResourceSettings::make(modelResourceSelections({catalog, installer, models}),
                                           modelInstallationOperations(installer));
    view = std::make_unique<ModelResourceSettingsView>(settings, viewWhisper(WhisperModel::largeV3TurboF16),
                                                       AppStrings(AppLanguage::en));
    // Every state the card passes through, as drawn.
    cardObserver = settings->addObserver([this] {
      if (!settings || !view) return;  // being torn down
      // Recorded at each notification, so a state that lasts only briefly is kept even if no poll
      // of the widgets would catch it.
      seen.push_back(presentModelResourceCard(*settings, view->selection(), AppStrings(AppLanguage::en)));
    });
  }
  // The view lets go of the settings first, then the fixture does. Work still queued then runs
  // while the main actor, the server and the scratch directory exist, since members are destroyed
  // only after this body.
  ~ModelResourceCardTest() override {
    view.reset();
    settings.reset();
    QApplication::processEvents();
  }

  template <class T>
  T* child(const char* name) const {
    // Finds by object name and gives null for an unknown name or a wrong type; most callers
    // dereference the result directly.
    return view->findChild<T*>(name);
  }
  // `isVisibleTo` asks about visibility relative to the view, so the answer does not depend on the
  // window itself being on screen. An unknown name counts as not shown.
  bool shows(const char* name) const {
    auto* widget = child<QWidget>(name);
    return widget != nullptr && widget->isVisibleTo(view.get()) && view->card()->isVisibleTo(view.get());
  }

  // Declaration order matters from here on. The application must exist before any widget, and
  // `server` is built from the path of `scratch`. Destruction runs backwards, so `cardObserver`,
  // whose callback uses `seen` and `view`, goes first.
  QApplication& application = qtTestApplication();
  QtMainActor mainActor;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-card-test");
  LoopbackHttpsServer server{scratch.path()};
  std::string modelBytes;
  std::shared_ptr<ModelInstaller> installer;
  std::shared_ptr<ModelResourceSettings> settings;
  std::unique_ptr<ModelResourceSettingsView> view;
  std::vector<Card> seen;
  ObserverRegistration cardObserver;
};

// One long course in which each step starts from what the last one left on disk: nothing
// installed, a broken download, a successful retry, a damaged file, and a repair.
TEST_F(ModelResourceCardTest, InstallsThroughFailureAndRetryAndRechecksOnRefresh) {
  // Half the file arrives in quarters, then the connection drops.
  server.route("/ggml-model.bin", {.body = modelBytes,
                                   .dripBytes = modelBytes.size() / 4,
                                   .dripInterval = std::chrono::milliseconds(150),
                                   .dropAfter = modelBytes.size() / 2});
  view->show();
  ASSERT_TRUE(waitFor([&] { return shows("modelResources.missingStatus") && shows("modelResources.installSet"); }));
  // Nothing is installed yet, so the missing size is the whole file, 65536 bytes.
  EXPECT_EQ(child<QLabel>("modelResources.missingBytes")->text().toStdString(),
            AppStrings(AppLanguage::en).modelResourcesMissingBytes(static_cast<std::int64_t>(modelBytes.size())));

  QTest::mouseClick(child<QPushButton>("modelResources.installSet"), Qt::LeftButton);
  // A maximum of 1000 marks the determinate bar, as the indeterminate one has a maximum of 0. A
  // value above 0 means that some bytes have been counted.
  ASSERT_TRUE(waitFor([&] {
    auto* progress = child<QProgressBar>("modelResources.progress");
    return shows("modelResources.progress") && progress->maximum() == 1000 && progress->value() > 0;
  }));
  // The percentage of the bytes so far (the next quarter may have come since).
  ASSERT_TRUE(shows("modelResources.detail"));
  const std::string percentage = child<QLabel>("modelResources.detail")->text().toStdString();
  bool matches = false;
  // Each quarter is 16384 of 65536 bytes. The first gives 25 percent and the second 50, where the
  // connection drops, so no higher percentage can appear.
  for (double quarter : {25.0, 50.0}) {
    matches |= percentage == AppStrings(AppLanguage::en).modelSetDownloadProgress(quarter);
  }
  EXPECT_TRUE(matches) << percentage;
  EXPECT_TRUE(shows("modelResources.cancel"));
  EXPECT_FALSE(shows("modelResources.installSet"));

  ASSERT_TRUE(waitFor([&] { return shows("modelResources.retry"); }));
  EXPECT_TRUE(std::holds_alternative<ModelInstallationState::Failed>(settings->operationState().value));
  EXPECT_FALSE(child<QLabel>("modelResources.detail")->text().isEmpty()) << "the failure's text";
  EXPECT_FALSE(shows("modelResources.installSet")) << "Retry replaces Install for the failed configuration";
  EXPECT_FALSE(shows("modelResources.cancel"));

  // The complete route must be in place before the click, or the retry would meet the same dropped
  // connection.
  server.route("/ggml-model.bin", {.body = modelBytes});
  QTest::mouseClick(child<QPushButton>("modelResources.retry"), Qt::LeftButton);
  // A hidden card alone is not enough: the operation must also have ended before the file is read.
  ASSERT_TRUE(waitFor([&] { return !view->card()->isVisibleTo(view.get()) && !settings->isOperationRunning(); }));
  const std::string installed = joinPath(joinPath(scratch.path(), "models"), "ggml-model.bin");
  EXPECT_EQ(readFileContents(installed), modelBytes);

  // A damaged file shows its problem with Refresh; Refresh checks again and
  // shows the checking state until that check answers.
  std::string damaged = modelBytes;
  // Byte 10 was 'k' ('a' + 10). The length stays 65536, so a comparison of sizes would not notice
  // the change; the hash does.
  damaged[10] = '#';
  writeDataAtomically(damaged, installed);
  // Showing a view that is already visible sends no show event, so it is hidden first. The new
  // event starts the check that meets the damaged file.
  view->hide();
  view->show();
  ASSERT_TRUE(waitFor([&] { return shows("modelResources.refresh"); }));
  EXPECT_EQ(child<QLabel>("modelResources.status")->text().toStdString(),
            AppStrings(AppLanguage::en).text(StringKey::modelSetInvalidLocalProblem));
  // Entries from earlier checks would satisfy the search below, so only what follows the click may
  // remain.
  seen.clear();
  QTest::mouseClick(child<QPushButton>("modelResources.refresh"), Qt::LeftButton);
  // The last entry must be a text status, which is the check's answer. The list is tested for
  // being empty first because `back()` needs an element.
  ASSERT_TRUE(waitFor([&] { return !seen.empty() && seen.back().status == Card::Status::text; }));
  auto checking = std::find_if(seen.begin(), seen.end(), [](const Card& card) {
    return card.status == Card::Status::checking;
  });
  // Must stop the test on failure, as the iterator is dereferenced next.
  ASSERT_NE(checking, seen.end()) << "the explicit check shows itself";
  EXPECT_FALSE(checking->refreshEnabled);
  EXPECT_TRUE(seen.back().showsRefresh);
  EXPECT_TRUE(seen.back().refreshEnabled);

  // Install stays offered beside the problem, and puts the served bytes back.
  ASSERT_TRUE(shows("modelResources.installSet"));
  QTest::mouseClick(child<QPushButton>("modelResources.installSet"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !view->card()->isVisibleTo(view.get()) && !settings->isOperationRunning(); }));
  EXPECT_EQ(readFileContents(installed), modelBytes);
}

// The cases the real installer cannot produce on demand, on the fakes.
class ModelResourceCardPresentationTest : public ::testing::Test {
protected:
  // Both configurations report the same missing resource of 10 bytes, but only f16 gets an entry
  // in `resourceIDs`. For q8 the card can therefore offer Install although its resources cannot be
  // resolved, which a later test relies on.
  void SetUp() override {
    ModelResourceAvailability::SelectionState missing;
    ModelResourceAvailability::Resource model;
    model.id = "model";
    model.installationBytes = 10;
    model.readiness = {ModelResourceAvailability::ResourceReadiness::Missing{FileURL::directory("/m")}};
    missing.resources = {model};
    selections->states[f16.configurationSetIDs().front()] = missing;
    selections->states[q8.configurationSetIDs().front()] = missing;
    selections->resourceIDs[f16.configurationSetIDs().front()] = {"model"};
    settings = ModelResourceSettings::make(selections, installer);
    QApplication::processEvents();
  }
  // Needs no view, so a test can ask about a configuration other than the one on display.
  Card present(const ModelResourceConfiguration& configuration) {
    return presentModelResourceCard(*settings, configuration, AppStrings(AppLanguage::en));
  }
  // One pass may queue work that only the next pass runs, hence several. It does not wait for
  // anything slower, such as another thread; that is what `waitFor` is for.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  QApplication& application = qtTestApplication();
  QtMainActor mainActor;
  std::shared_ptr<FakeModelSelections> selections = std::make_shared<FakeModelSelections>();
  std::shared_ptr<FakeModelInstallation> installer = std::make_shared<FakeModelInstallation>();
  std::shared_ptr<ModelResourceSettings> settings;
  const ModelResourceConfiguration f16 = viewWhisper(WhisperModel::largeV3TurboF16);
  const ModelResourceConfiguration q8 = viewWhisper(WhisperModel::largeV3TurboQ8_0);
};

TEST_F(ModelResourceCardPresentationTest, DownloadingWithoutATotalIsIndeterminate) {
  ModelResourceSettingsView view(settings, f16, AppStrings(AppLanguage::en));
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.findChild<QPushButton*>("modelResources.installSet")->isVisible(); }));
  QTest::mouseClick(view.findChild<QPushButton*>("modelResources.installSet"), Qt::LeftButton);
  // Both byte counts are zero, so there is no total from which a fraction could be formed.
  installer->publish({ModelInstallationState::Downloading{Uuid::random(), "model", "f", 0, 0}});
  ASSERT_TRUE(waitFor([&] { return std::holds_alternative<ModelInstallationState::Downloading>(
                                settings->operationState().value); }));
  Card card = present(f16);
  EXPECT_EQ(card.status, Card::Status::panel);
  EXPECT_EQ(card.panel.title, StringKey::modelInstallationDownloading);
  EXPECT_EQ(card.panel.progress, Card::Progress::indeterminate);
  EXPECT_FALSE(card.panel.detail.has_value()) << "no percentage without a total";
  auto* progress = view.findChild<QProgressBar*>("modelResources.progress");
  EXPECT_TRUE(progress->isVisible());
  // A range of 0 to 0 is how QProgressBar is told to show a busy indicator instead of a share.
  EXPECT_EQ(progress->maximum(), 0);
  // The fake leaves the installation open until told otherwise; ending it here lets the waiting
  // work finish before the view is destroyed.
  installer->finishInstallation(ModelInstallationResult::cancelled());
  settle();
}

TEST_F(ModelResourceCardPresentationTest, AFailureShowsRetryOnlyForTheConfigurationThatFailed) {
  ModelResourceSettingsView view(settings, f16, AppStrings(AppLanguage::en));
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.findChild<QPushButton*>("modelResources.installSet")->isVisible(); }));
  // Calls the settings directly instead of clicking; the following `settle` lets the request get
  // under way before the fake reports its failure.
  settings->installSet(f16);
  settle();
  installer->publish({ModelInstallationState::Failed{Uuid::random(), ModelInstallationFailure::unexpected("x")}});
  // The published state and the final result are separate: the one carries the failure to the
  // observers, the other ends the operation that the next line waits for.
  installer->finishInstallation(ModelInstallationResult::failed(ModelInstallationFailure::unexpected("x")));
  ASSERT_TRUE(waitFor([&] { return !settings->isOperationRunning(); }));
  Card failed = present(f16);
  EXPECT_EQ(failed.panel.title, StringKey::modelInstallationFailed);
  EXPECT_TRUE(failed.panel.showsRetry);
  EXPECT_TRUE(failed.panel.detailIsError);
  EXPECT_FALSE(failed.showsInstall);
  // The settings object still holds the f16 failure. Under q8 the panel therefore stays, but Retry
  // gives way to Install. The new selection starts its own check, which has to end before the card
  // is read.
  view.setSelection(q8);
  ASSERT_TRUE(waitFor([&] { return !settings->selectionState(q8).isCheckingReadiness; }));
  Card other = present(q8);
  EXPECT_EQ(other.status, Card::Status::panel);
  EXPECT_FALSE(other.panel.showsRetry);
  EXPECT_TRUE(other.showsInstall);
}

// The q8 set has a readiness state but no resource list, so Install is visible, yet the click
// fails before any request reaches the fake installer.
TEST_F(ModelResourceCardPresentationTest, InstallOfAnUnresolvableConfigurationShowsTheCatalogFailure) {
  ModelResourceSettingsView view(settings, q8, AppStrings(AppLanguage::en));
  view.show();
  auto* install = view.findChild<QPushButton*>("modelResources.installSet");
  ASSERT_TRUE(waitFor([&] { return install->isVisible(); }));
  settle();  // the re-checks the view's own check announced
  QTest::mouseClick(install, Qt::LeftButton);
  settle();
  EXPECT_TRUE(installer->installations.empty());
  auto* status = view.findChild<QLabel*>("modelResources.status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text().toStdString(), AppStrings(AppLanguage::en).text(StringKey::modelSetCheckProblem));
  EXPECT_TRUE(view.findChild<QPushButton*>("modelResources.refresh")->isVisible());
}

TEST_F(ModelResourceCardPresentationTest, ResourceProblemsChooseTheirMessage) {
  // Pairs a problem with its expected message. ENOSPC and EDQUOT share the out-of-space message
  // while EACCES falls to the general one, and a missing resource reported as a problem still
  // reads as missing.
  struct Case {
    ModelResourceProblem problem;
    StringKey message;
  } cases[] = {
      {ModelResourceProblem::fileSystem("model", "open-file", ENOSPC), StringKey::modelInstallationOutOfSpaceProblem},
      {ModelResourceProblem::fileSystem("model", "open-file", EDQUOT), StringKey::modelInstallationOutOfSpaceProblem},
      {ModelResourceProblem::fileSystem("model", "open-file", EACCES), StringKey::modelSetCheckProblem},
      {ModelResourceProblem::hashMismatch("model", "/m/x"), StringKey::modelSetInvalidLocalProblem},
      {ModelResourceProblem::missingResource("model", "/m/x"), StringKey::modelSetMissing},
      {ModelResourceProblem::unknownResource("model"), StringKey::modelSetCheckProblem},
  };
  for (const Case& c : cases) {
    // Copies the state the previous pass stored and replaces only the readiness, so the id and the
    // 10 bytes stay the same throughout.
    ModelResourceAvailability::SelectionState state = selections->states[f16.configurationSetIDs().front()];
    state.resources.front().readiness = {ModelResourceAvailability::ResourceReadiness::Invalid{c.problem}};
    selections->states[f16.configurationSetIDs().front()] = state;
    // The refresh is a coroutine on the main actor, so `settle` has to pump events before the card
    // reflects the new state. Inside the lambda `c` is the configuration, not the case of the
    // loop.
    auto refreshing = spawn(TaskPriority::medium, MainActor::executor(),
                            [s = settings, c = f16]() -> Task<void> { co_await s->refresh(c, false); });
    settle();
    Card card = present(f16);
    EXPECT_EQ(card.status, Card::Status::text) << caseName(c.problem.problemCase());
    EXPECT_EQ(card.statusKey, c.message) << caseName(c.problem.problemCase());
    EXPECT_TRUE(card.statusIsError);
    EXPECT_TRUE(card.showsRefresh);
    // Damaged files are installed again; what Install cannot mend leaves no size.
    EXPECT_EQ(card.showsInstall, c.problem.isDamage()) << caseName(c.problem.problemCase());
  }
}

// A full disk met by the check reads on the card as on every other road
// that meets one: what was kept and what to do, never the bare fact.
TEST_F(ModelResourceCardPresentationTest, AFullDiskDuringTheCheckSaysWhatToDo) {
  const AppStrings english(AppLanguage::en);
  // A full device and an exhausted quota are different error codes but must read the same to the
  // user.
  for (int code : {ENOSPC, EDQUOT}) {
    ModelResourceAvailability::SelectionState state = selections->states[f16.configurationSetIDs().front()];
    state.resources.front().readiness = {
        ModelResourceAvailability::ResourceReadiness::Invalid{ModelResourceProblem::fileSystem("model", "open-file", code)}};
    selections->states[f16.configurationSetIDs().front()] = state;
    // A fresh view for each code: showing it starts a check that picks up the state stored just
    // above, while the settings object is shared by both passes.
    ModelResourceSettingsView view(settings, f16, english);
    view.show();
    auto* status = view.findChild<QLabel*>("modelResources.status");
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(waitFor([&] { return status->isVisible(); })) << code;
    // Compares the drawn label, not the presentation's `statusKey`, because the expected sentence
    // comes from `diskFull` and not from a plain key lookup.
    EXPECT_EQ(status->text().toStdString(), english.diskFull(DiskFullOutcome::modelNotChecked)) << code;
  }
}

}  // namespace
}  // namespace korvello
