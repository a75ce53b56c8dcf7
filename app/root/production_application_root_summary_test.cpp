/*
 * Runs the application root against a loopback HTTPS service and checks how a guest session is
 * made, restored and lost. The fixture holds the data root, the keychain and the server, so roots
 * built one after another act as successive launches of one installation. The server's handlers
 * share an account map under a mutex, and its recorded requests tell what a launch sent. A root is
 * released and the main loop drained before the next root is built or the stored files are read.
 */
#include "app/root/production_application_root.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/testing/main_loop_run.h"
#include "platform/bundle/bundle.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/keychain/testing/fake_keychain.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;

class ProductionApplicationRootSummaryTest : public ::testing::Test {
protected:
  ProductionApplicationRootSummaryTest() {
    // The service: guests registered by their bearer, 401 for strangers.
    server_->handle("POST", "/v1/auth/guest", [this](const LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      std::string account = Uuid::random().uuidString();
      // try_emplace keeps the account a bearer already has and drops the new id, so registering
      // twice with one credential answers with one account.
      accounts_.try_emplace(bearer(request), account);
      return LoopbackHttpsServer::Response{
          .body = "{\"account_id\":\"" + accounts_[bearer(request)] + "\",\"principal_kind\":\"guest\"}"};
    });
    server_->handle("GET", "/v1/session", [this](const LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      auto found = accounts_.find(bearer(request));
      if (found == accounts_.end()) return LoopbackHttpsServer::Response{.status = 401};
      return LoopbackHttpsServer::Response{
          .body = "{\"account_id\":\"" + found->second + "\",\"principal_kind\":\"guest\"}"};
    });
  }

  void TearDown() override { loop_.runUntilIdle(); }

  // Cuts the seven characters of "Bearer " off the header, so "Bearer abc" gives "abc". The
  // request must carry the header, since substr throws when it starts past the end.
  static std::string bearer(const LoopbackHttpsServer::Request& request) {
    return request.header("Authorization").value_or("").substr(7);
  }

  Bundle bundleNaming(std::optional<std::string> origin) const {
    std::map<std::string, BundleInfoValue, std::less<>> info{{"KorvelloDataFormatVersion", std::int64_t{3}}};
    if (origin) info.emplace("SummaryServiceOrigin", *origin);
    return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info),
                  fixture_.resourcesDirectory().fileSystemPath());
  }

  // The root gets pointers to the bundle, the defaults and the keychain, which must therefore
  // outlive it. Calling this again with the same fixture plays the next launch.
  std::unique_ptr<ProductionApplicationRoot> makeRoot(const Bundle& bundle) {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.bundle = &bundle;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    dependencies.keychain = &keychain_;
    dependencies.summaryServiceCAFile = certificate_;
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // Returns the requests since the last call as "METHOD path bearer" and moves seen_ past them.
  // After the first launch's POST seen_ is 1, so the second launch's call yields its GET alone.
  std::vector<std::string> takeRequests() {
    std::vector<std::string> result;
    auto all = server_->requests();
    for (std::size_t i = seen_; i < all.size(); ++i) result.push_back(all[i].method + " " + all[i].path + " " + bearer(all[i]));
    seen_ = all.size();
    return result;
  }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  testing::FakeKeychain keychain_;
  // Optional so that a test can stop the service midway. It needs fixture_ before it, and the two
  // members below read from it while it is being set up.
  std::optional<LoopbackHttpsServer> server_{std::in_place, fixture_.scratch()};
  std::string certificate_ = server_->certificatePath();
  std::string origin_ = "https://127.0.0.1:" + std::to_string(server_->port());
  std::mutex mutex_;
  std::map<std::string, std::string> accounts_;  // guarded by mutex_
  std::size_t seen_ = 0;
};

TEST_F(ProductionApplicationRootSummaryTest, AGuestRegisteredOnFirstUseIsRestoredByTheNextLaunchAndAStoppedServiceShows) {
  const Bundle bundle = bundleNaming(origin_);
  std::string credential;
  {
    auto first = makeRoot(bundle);
    ASSERT_TRUE(first->summaryServerConfiguration());
    EXPECT_EQ(first->summaryServerConfiguration()->origin, origin_);
    first->start();
    loop_.runUntilIdle();
    auto controller = first->summaryAccessController();
    // Recovery must have ended first, or an empty request list could just mean that the launch had
    // not got that far.
    ASSERT_TRUE(loop_.runUntil([&] { return !controller->isRecovering(); }));
    EXPECT_EQ(takeRequests(), std::vector<std::string>{}) << "nothing stored: the launch sends nothing";
    EXPECT_EQ(controller->snapshot(), std::nullopt);

    credential = ::korvello::testing::runOnTestMainLoop(loop_, [&] { return controller->ensureSession(); });
    EXPECT_EQ(takeRequests(), std::vector<std::string>{"POST /v1/auth/guest " + credential});
    ASSERT_TRUE(controller->snapshot());
    EXPECT_EQ(controller->snapshot()->principalKind, SummaryAccessSnapshot::PrincipalKind::guest);
  }
  loop_.runUntilIdle();
  const std::string sessionFile = fixture_.dataRoot().appending("summary-session.json", false).fileSystemPath();
  // The file must not hold the credential in plain text, and its mode must give access to its
  // owner alone.
  EXPECT_EQ(readFileContents(sessionFile).find(credential), std::string::npos);
  EXPECT_EQ(lstatPath(sessionFile)->st_mode & 0777, 0600u);

  {
    auto second = makeRoot(bundle);
    second->start();
    auto controller = second->summaryAccessController();
    // No ensureSession here: the launch itself must bring the snapshot back with the stored
    // credential.
    ASSERT_TRUE(loop_.runUntil([&] { return controller->snapshot().has_value(); }));
    EXPECT_EQ(takeRequests(), std::vector<std::string>{"GET /v1/session " + credential});
    EXPECT_EQ(controller->snapshot()->principalKind, SummaryAccessSnapshot::PrincipalKind::guest);
    EXPECT_EQ(controller->authError(), std::nullopt);
    EXPECT_FALSE(controller->isRecovering());
  }
  loop_.runUntilIdle();

  // The stored session and the origin stay as they were, so the third launch asks a port where the
  // server no longer answers.
  server_.reset();
  {
    auto third = makeRoot(bundle);
    third->start();
    auto controller = third->summaryAccessController();
    ASSERT_TRUE(loop_.runUntil([&] { return controller->authError().has_value(); }));
    EXPECT_EQ(controller->authError(), SummaryServerError::transport());
    EXPECT_EQ(controller->snapshot(), std::nullopt);
    ASSERT_TRUE(loop_.runUntil([&] { return !controller->isRecovering(); }));
  }
}

TEST_F(ProductionApplicationRootSummaryTest, ABundleWithoutAValidOriginLeavesTheServiceUnconfigured) {
  // Beside a missing origin stands one with plain http, where the accepted origin has https.
  for (std::optional<std::string> origin : {std::optional<std::string>(), std::optional<std::string>("http://127.0.0.1:1")}) {
    const Bundle bundle = bundleNaming(origin);
    auto root = makeRoot(bundle);
    EXPECT_EQ(root->summaryServerConfiguration(), std::nullopt);
    auto controller = root->summaryAccessController();
    try {
      ::korvello::testing::runOnTestMainLoop(loop_, [&] { return controller->ensureSession(); });
      ADD_FAILURE() << "a session without a service";
    } catch (const SummaryServerError& error) {
      EXPECT_EQ(error, SummaryServerError::configuration());
    }
    // Released and drained inside the loop, while the bundle that the root points to still exists.
    root.reset();
    loop_.runUntilIdle();
  }
  // The server runs throughout, so zero connections shows that the refused sessions never reached
  // it.
  EXPECT_EQ(server_->connectionCount(), 0);
}

}  // namespace
}  // namespace korvello
