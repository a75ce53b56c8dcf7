// The plug-in connection end to end: the real Codex command-line client in
// a private CODEX_HOME (behind fake-codex, which here passes everything
// through), the desktop client, the real meeting-access projection on a
// temporary data root, and the server the build packs into the plug-in.
#include "services/codex/codex_plugin_connection.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_system.h"
#include "core/testing/main_loop_run.h"
#include "platform/store/model_container.h"
#include "records/record_schema.h"
#include "services/codex/codex_app_server.h"
#include "services/codex/codex_desktop_client.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/codex/testing/fake_codex_script.h"
#include "services/local_process/local_process_runner.h"

namespace korvello {
namespace {

using korvello::testing::FakeCodexHome;
using korvello::testing::readTextFile;
using korvello::testing::TemporaryDirectory;
using korvello::testing::writeTextFile;
using EndToEndState = CodexPluginConnection::State;
using EndToEndFailure = CodexPluginFailure::Case;

// Takes the plug-in connection through installing, updating, repairing and removing against a real
// Codex client, and checks the outcome from several sides. The fixture builds a data root, the
// catalog projection over it, a desktop client and a connection. Tests then run operations on a
// test main loop and change Codex's own files or settings between them. What the connection
// reports is compared with the durable catalog, with Codex's own inventory and cache, and with the
// answers of a server started as a child process. Steps within a test build on each other, so
// their order matters.
MonotonicClock& endToEndClock() {
  // Never deleted, so the references that the runner, the clients and the connections keep stay
  // valid until the process ends.
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

LocalProcessRunner& endToEndRunner() {
  // Created on first use over the shared clock and, like it, never destroyed, so it outlives every
  // fixture that borrows it.
  static auto* runner = new LocalProcessRunner(endToEndClock());
  return *runner;
}

// The replies are kept in the order received, so index 0 answers the first line sent. The peak is
// in kilobytes, or -1 when it could not be found.
struct ServerSession {
  std::vector<nlohmann::json> replies;
  long peakResidentKilobytes = 0;
};

// The program's own peak resident size ("VmHWM"), read while it runs: the
// accounting of a finished child would include the test process it was
// forked from.
long peakResidentKilobytesOf(pid_t pid) {
  const std::string status = readTextFile("/proc/" + std::to_string(pid) + "/status");
  std::smatch found;
  // A process that has already exited shows no VmHWM line, and the result is then -1. The caller
  // therefore has to ask while the program still runs.
  if (!std::regex_search(status, found, std::regex(R"(VmHWM:\s+(\d+) kB)"))) return -1;
  return std::stol(found[1]);
}

// Runs a server program with `lines` on its standard input, reads one reply
// per line, notes its peak resident size, then ends its input.
ServerSession runServerProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& lines) {
  int input[2];
  int output[2];
  // O_CLOEXEC closes the original descriptors at exec, while the copies made by dup2 do not carry
  // the flag and survive. Without it the child would keep its own write end of its input pipe and
  // never see that input end.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    // execv expects the program's own name as the first entry and a null pointer after the last.
    // The entries only point into `program` and `arguments`, which live until the exec replaces
    // the process.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Replies are short; the pipe holds them while we write.
  for (const std::string& line : lines) {
    const std::string bytes = line + "\n";
    // One write may take only part of a line. A line of several megabytes is far larger than a
    // pipe's buffer, so it goes out in many pieces, each waiting until the server has read enough.
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t count = ::write(input[1], bytes.data() + written, bytes.size() - written);
      if (count <= 0) throw std::runtime_error("write");
      written += static_cast<std::size_t>(count);
    }
  }
  ServerSession session;
  std::string received;
  char chunk[65536];
  // Counts newlines over everything received, because one read can bring several replies or only
  // part of one. With three lines sent, reading stops once three newlines have arrived.
  while (static_cast<std::size_t>(std::ranges::count(received, '\n')) < lines.size()) {
    const ssize_t count = ::read(output[0], chunk, sizeof chunk);
    // End of output or a read error ends the loop early and leaves fewer replies than lines, so
    // callers check the number of replies before they index them.
    if (count <= 0) break;
    received.append(chunk, static_cast<std::size_t>(count));
  }
  // Must come before the input is closed: that is what lets the server exit, and an exited process
  // no longer reports its peak.
  session.peakResidentKilobytes = peakResidentKilobytesOf(child);
  ::close(input[1]);
  ::close(output[0]);
  // The child is reaped only after its input was closed, since a server still waiting for another
  // line would keep waitpid blocked. Its exit status is not evaluated.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Cuts the text at each newline. For "a\nb\n" the pieces are 0 to 1 and 2 to 3, and the search
  // from 4 finds nothing and stops. Bytes after the last newline are dropped, and a line that is
  // not JSON makes the parse throw.
  for (std::size_t begin = 0, end; (end = received.find('\n', begin)) != std::string::npos; begin = end + 1) {
    session.replies.push_back(nlohmann::json::parse(received.substr(begin, end - begin)));
  }
  return session;
}

// The handshake that opens an MCP session. It is sent first with id 1, so the reply to the request
// under test is found at index 1.
const std::string kEndToEndInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";

// Each test gets its own data root and Codex home. The client, the projection and the data root
// outlast a relaunch, so whatever a new connection knows about earlier operations has to come from
// the catalog or from Codex.
class CodexPluginConnectionEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Skips before anything is built; the test body does not run then, so it never meets the null
    // client or connection.
    if (::access(korvello::testing::nativeCodexCli(KORVELLO_CODEX_CLI_PACKAGE).c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the Codex CLI is not installed (run setup/hooks/test/codex_cli.sh)";
    }
    // fake-codex hands each command on to this program, so the behaviour is the real one while
    // `home_.calls()` still shows which command lines were used.
    home_.setReal(korvello::testing::nativeCodexCli(KORVELLO_CODEX_CLI_PACKAGE));
    useResources(KORVELLO_CODEX_PACKAGE_DIRECTORY);
    createDirectories(root_ / "data/records", 0700);
    container_ = store::ModelContainer::open(recordsSchema(), root_ / "data/records.store");
    // The projection gets a plain pointer to the container and does not own it, so the container
    // has to stay open for as long as the projection is used.
    projection_ = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
        .applicationSupportDirectory = FileURL::directory(root_ / "data"), .modelContainer = container_.get()});
    CodexDesktopClientConfiguration configuration;
    configuration.resources = FileURL::directory(root_ / "resources");
    // The client works on the data root itself, whereas the connection gets the `CodexIntegration`
    // folder below it, where the installer lock lives.
    configuration.stateDirectory = FileURL::directory(root_ / "data");
    configuration.configuredToolPath = KORVELLO_FAKE_CODEX;
    configuration.environment = home_.environment();
    client_ = std::make_shared<CodexDesktopClient>(configuration, endToEndRunner(), endToEndClock());
    // Comes last because it hands `client_` and `projection_` to the new connection.
    relaunch();
  }

  // Can be called again with another package: existing files are overwritten, which is how a test
  // puts an application update in place before a relaunch.
  void useResources(const std::string& package) {
    std::filesystem::create_directories(root_ / "resources");
    for (const char* name : {kCodexLockFileName, kCodexArchiveFileName}) {
      std::filesystem::copy_file(package + "/" + name, root_ / "resources/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // A new connection over the same data root: the next launch.
  void relaunch() {
    // Only the connection is replaced. State, failure and finding held in memory by the old object
    // are gone, as they would be after a restart.
    connection_ = CodexPluginConnection::make({std::make_shared<CodexDesktopPluginInstaller>(client_), projection_,
                                               FileURL::directory(root_ / "data/CodexIntegration"), {},
                                               &endToEndClock()});
  }

  // Runs one operation to its end on the test main loop, with 60 seconds allowed. The local shared
  // pointer keeps the connection alive for the whole run, and the lambda copies what it needs
  // instead of referring to the fixture.
  void onMain(std::function<Task<void>(CodexPluginConnection&)> entry) {
    std::shared_ptr<CodexPluginConnection> connection = connection_;
    korvello::testing::runOnTestMainLoop(
        loop_, [connection, entry]() -> Task<void> { co_await entry(*connection); }, std::chrono::seconds(60));
  }
  void connect() {
    onMain([](CodexPluginConnection& c) { return c.connect(); });
  }
  void refresh() {
    onMain([](CodexPluginConnection& c) { return c.refresh(); });
  }
  void remove() {
    onMain([](CodexPluginConnection& c) { return c.remove(); });
  }

  // Acts on Codex behind the connection's back: the connection notices nothing until its next
  // refresh or connect. The output is discarded, and a command that fails throws
  // CodexPluginFailure. The plain client pointer is enough because the call blocks until the task
  // is done.
  void runCodex(std::vector<std::string> arguments) {
    CodexDesktopClient* client = client_.get();
    korvello::testing::blockingWait([client, arguments]() -> Task<void> {
      Task<std::string> running = client->run(FileURL::file(KORVELLO_FAKE_CODEX), arguments);
      co_await std::move(running);
    });
  }

  // Asks Codex itself what is installed, so the answer does not depend on what the catalog or the
  // connection believes.
  CodexPluginInventory inventory() {
    CodexDesktopClient* client = client_.get();
    return korvello::testing::blockingWait([client]() -> Task<CodexPluginInventory> {
      Task<CodexPluginInventory> reading = client->pluginInventory(FileURL::file(KORVELLO_FAKE_CODEX));
      CodexPluginInventory result = co_await std::move(reading);
      co_return result;
    });
  }

  // Checks the reported failure together with the durable side: the catalog must no longer grant
  // the whole library and must have dropped the connection identifier. A failure that left access
  // open would not pass.
  void expectFailedWithAccessClosed(EndToEndFailure failure) {
    EXPECT_EQ(connection_->state(), EndToEndState::failed);
    EXPECT_EQ(connection_->failure(), failure);
    EXPECT_NE(projection_->catalogStore().readCatalog().access, MeetingAccessCatalog::Access::wholeLibrary);
    EXPECT_FALSE(projection_->currentPluginConnection().connectionID);
  }

  void expectConnected() {
    // The state is only the object's mirror, so the catalog's access is checked as well. A failed
    // ASSERT leaves this helper but not the calling test, which carries on with its next step.
    ASSERT_EQ(connection_->state(), EndToEndState::connected) << "failure "
                                                              << (connection_->failure() ? rawValue(*connection_->failure()) : "none");
    EXPECT_EQ(projection_->catalogStore().readCatalog().access, MeetingAccessCatalog::Access::wholeLibrary);
  }

  // What the server over this data root answers to list_ready.
  nlohmann::json listReadyStatus() {
    const ServerSession session = runServerProgram(
        KORVELLO_MCP_TEST_HOST, {root_ / "data"},
        {kEndToEndInitialize,
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_ready","arguments":{}}})"});
    // Null stands for a session that did not bring both replies. It equals no status string, so a
    // comparison in the caller fails instead of reading past the end.
    if (session.replies.size() != 2) return nullptr;
    return session.replies[1]["result"]["structuredContent"]["status"];
  }

  // Each folder under the plug-in's cache is named after a version. Collecting all of them shows a
  // leftover old version as an extra entry, and the set makes the directory's own order
  // irrelevant. The folder must exist, or the iterator throws.
  std::set<std::string> cachedVersions() const {
    std::set<std::string> versions;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() + "/plugins/cache/korvello-local/korvello")) {
      versions.insert(entry.path().filename());
    }
    return versions;
  }

  TestMainLoop loop_;
  TemporaryDirectory root_{"codex-end-to-end"};
  FakeCodexHome home_;
  // Members are destroyed in reverse order, so the connection, the client and the projection are
  // gone before the container that the projection points to, and the temporary folders go last.
  std::unique_ptr<store::ModelContainer> container_;
  std::shared_ptr<MeetingAccessProjection> projection_;
  std::shared_ptr<CodexDesktopClient> client_;
  std::shared_ptr<CodexPluginConnection> connection_;
};

TEST_F(CodexPluginConnectionEndToEndTest, ConnectReconcileToAnUpdateAndRemove) {
  // Both packages are loaded only for their version data, which the receipts are compared with
  // before and after the update.
  const auto built = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  const auto update = CodexMarketplacePackage::load(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  const auto began = std::chrono::steady_clock::now();
  connect();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  expectConnected();

  // Codex starts the packed server, which lists its seven tools.
  CodexDesktopClient* client = client_.get();
  const CodexMCPResult status = korvello::testing::blockingWait([client]() -> Task<CodexMCPResult> {
    // The question goes to Codex, not to the server directly, so a right answer also shows that
    // Codex found and started the installed plug-in.
    Task<Json> asking = CodexAppServer::request("mcpServerStatus/list", {{"serverName", "korvello"}},
                                                FileURL::file(KORVELLO_FAKE_CODEX), client->environment(), std::nullopt,
                                                endToEndClock());
    Json result = co_await std::move(asking);
    co_return CodexAppServer::decodeMCPResult(result);
  });
  ASSERT_EQ(status.data.size(), 1u);
  EXPECT_EQ(status.data[0].toolNames, CodexAppServer::expectedToolNames());

  // Reads the file itself instead of going through the projection, so the stored key names and
  // layout are checked too.
  const nlohmann::json catalog = nlohmann::json::parse(readTextFile(root_ / "data/meeting-access/v1/catalog.json"));
  ASSERT_TRUE(catalog["connectionID"].is_string());
  // Remembered to show later that an update keeps the same connection.
  const std::string connectionID = catalog["connectionID"];
  EXPECT_EQ(catalog["verifiedPlugin"],
            (nlohmann::json{{"identity",
                             {{"pluginID", "korvello@korvello-local"}, {"source", client_->marketplace()}, {"version", "1.0.0"}}},
                            {"package",
                             {{"version", built.version.version},
                              {"sha256", built.version.sha256},
                              {"sourceRevision", built.version.sourceRevision},
                              {"schemaMajor", 1}}}}));

  // The next launch carries the update: the reconcile installs it.
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  relaunch();
  // Forgets the commands of the first install, so the counts below cover the update alone.
  home_.clearCalls();
  // A refresh, not a connect: an already recorded connection must take up the new package without
  // the user asking for it.
  refresh();
  expectConnected();
  const auto calls = home_.calls();
  EXPECT_EQ(std::ranges::count(calls, std::vector<std::string>{"plugin", "add", "korvello@korvello-local", "--json"}), 1);
  // Looks for `plugin marketplace add ...`; the size test keeps index 2 in range. The marketplace
  // is registered already, so the update may add the plug-in again but not the marketplace.
  EXPECT_EQ(std::ranges::count_if(calls, [](const auto& call) { return call.size() > 2 && call[2] == "add" && call[1] == "marketplace"; }),
            0);
  EXPECT_EQ(cachedVersions(), (std::set<std::string>{"1.0.1"}));
  const MeetingAccessProjection::PluginConnection updated = projection_->currentPluginConnection();
  // The identifier survives the update while the receipt moves on from 1.0.0 to 1.0.1 with the new
  // package's version data.
  EXPECT_EQ(updated.connectionID, connectionID);
  EXPECT_EQ(updated.receipt,
            (CodexPluginReceipt{{"korvello@korvello-local", client_->marketplace(), "1.0.1"}, update.version}));

  remove();
  EXPECT_EQ(connection_->state(), EndToEndState::idle);
  EXPECT_EQ(connection_->failure(), std::nullopt);
  EXPECT_FALSE(connection_->hasVerifiedTarget());
  // Removal is checked on each side: Codex lists neither plug-in nor marketplace, the marketplace
  // folder is gone, and the catalog's plug-in part equals an empty one.
  const CodexPluginInventory after = inventory();
  EXPECT_TRUE(after.plugins.empty());
  EXPECT_FALSE(after.marketplaceRegistered);
  EXPECT_FALSE(std::filesystem::exists(client_->marketplace()));
  EXPECT_EQ(projection_->currentPluginConnection(), MeetingAccessProjection::PluginConnection{});

  // The server over this data root no longer reads the library.
  EXPECT_EQ(listReadyStatus(), "not_connected");
}

// Goes through a series of disturbances on one Codex home. Until the last, each stage ends
// connected again, which is the starting point of the next, so a stage cannot be moved or dropped
// on its own.
TEST_F(CodexPluginConnectionEndToEndTest, CodexStatesThatEndInAFailureWithAccessClosed) {
  connect();
  expectConnected();
  const std::string cache = home_.path() + "/plugins/cache/korvello-local/korvello/1.0.0";
  const std::string skill = cache + "/skills/meeting-context/SKILL.md";

  // One byte changed in Codex's copy: a reconcile reports it, a connect repairs it.
  writeTextFile(skill, readTextFile(skill) + "x", 0600);
  // Has to be a refresh, because a connect returns at once while the state is `connected` and
  // would never look at the changed file.
  refresh();
  expectFailedWithAccessClosed(EndToEndFailure::cacheInvalid);
  connect();
  expectConnected();
  EXPECT_TRUE(CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY)
                  .matchesPluginCache(cache, &CodexDesktopClient::isTrustedMeetingServer));

  // Disabled in Codex's configuration.
  const std::string config = home_.path() + "/config.toml";
  const std::string enabled = readTextFile(config);
  // The first group keeps everything from this plug-in's section header up to `enabled = `, so
  // only the value right after it turns from true to false, and other plug-ins' settings stay as
  // they are.
  const std::string disabled =
      std::regex_replace(enabled, std::regex(R"((\[plugins\."korvello@korvello-local"\]\s*\nenabled = )true)"), "$1false");
  // regex_replace returns its input unchanged when nothing matches. This stops the test if Codex
  // writes its configuration in another form, instead of going on with a plug-in that is still
  // enabled.
  ASSERT_NE(disabled, enabled);
  writeTextFile(config, disabled);
  // The next launch's re-check finds it turned off: access closes, and the
  // plug-in is still offered for removal.
  relaunch();
  refresh();
  EXPECT_EQ(connection_->state(), EndToEndState::idle);
  EXPECT_EQ(connection_->finding(), CodexPluginConnection::Finding::disabledInCodex);
  EXPECT_TRUE(connection_->hasVerifiedTarget());
  EXPECT_NE(projection_->catalogStore().readCatalog().access, MeetingAccessCatalog::Access::wholeLibrary);
  // A connect does not overrule the setting made in Codex: it fails and keeps the finding. Only
  // after the configuration is put back does the next connect succeed and clear the finding.
  connect();
  expectFailedWithAccessClosed(EndToEndFailure::operationFailed);
  EXPECT_EQ(connection_->finding(), CodexPluginConnection::Finding::disabledInCodex);
  writeTextFile(config, enabled);
  connect();
  expectConnected();
  EXPECT_EQ(connection_->finding(), std::nullopt);

  // Removed with Codex's own command: the re-check says so, the server
  // answers that the library is not connected, and a connect installs it again.
  runCodex({"plugin", "remove", "korvello@korvello-local", "--json"});
  relaunch();
  refresh();
  // A plug-in taken out by the user is a finding and not a failure, so the state is idle. The
  // server's answer then shows that the withdrawal reached the data root and not just this object.
  EXPECT_EQ(connection_->state(), EndToEndState::idle);
  EXPECT_EQ(connection_->finding(), CodexPluginConnection::Finding::removedInCodex);
  EXPECT_EQ(listReadyStatus(), "not_connected");
  connect();
  expectConnected();

  // A plug-in named "korvello" from a marketplace of someone else.
  const std::string other = root_ / "other-marketplace";
  std::filesystem::copy(client_->marketplace(), other, std::filesystem::copy_options::recursive);
  const std::string manifest = other + "/.agents/plugins/marketplace.json";
  // Renames only the marketplace in the copied manifest. The plug-in is still called `korvello`,
  // so Codex knows it as `korvello@elsewhere`, beside our `korvello@korvello-local`.
  writeTextFile(manifest, std::regex_replace(readTextFile(manifest), std::regex("korvello-local"), "elsewhere"));
  runCodex({"plugin", "marketplace", "add", other});
  runCodex({"plugin", "add", "korvello@elsewhere", "--json"});
  // The old object is still `connected` and its connect would return at once; a new one has to
  // examine what Codex reports.
  relaunch();
  connect();
  expectFailedWithAccessClosed(EndToEndFailure::sourceConflict);
  runCodex({"plugin", "remove", "korvello@elsewhere", "--json"});
  runCodex({"plugin", "marketplace", "remove", "elsewhere"});
  // No relaunch is needed here: after a failure the same object accepts another connect.
  connect();
  expectConnected();

  // Our marketplace's document broken: Codex's own listing refuses it.
  writeTextFile(client_->marketplace() + "/.agents/plugins/marketplace.json", "{ broken");
  relaunch();
  connect();
  expectFailedWithAccessClosed(EndToEndFailure::operationFailed);
}

TEST_F(CodexPluginConnectionEndToEndTest, ConnectReplacesItsOwnMarketplaceOfALibraryThatIsGone) {
  connect();
  expectConnected();
  // Library A's folder deleted by hand: Codex's configuration still names
  // its marketplace, and every marketplace command of Codex fails on it.
  std::filesystem::remove_all(root_ / "data");
  // Confirms the starting condition: Codex really does stumble over the missing folder before the
  // second library tries to connect.
  EXPECT_THROW(runCodex({"plugin", "marketplace", "list", "--json"}), CodexPluginFailure);

  // Library B, the same Codex home.
  connection_.reset();
  // Taken down from user to used: the connection first, then the projection, and the container it
  // points to last.
  projection_.reset();
  container_.reset();
  createDirectories(root_ / "library-b/records", 0700);
  container_ = store::ModelContainer::open(recordsSchema(), root_ / "library-b/records.store");
  projection_ = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
      .applicationSupportDirectory = FileURL::directory(root_ / "library-b"), .modelContainer = container_.get()});
  // Differs from the first setup only in the state directory. The resources and the Codex home are
  // the same, so the second library meets the entry the first one left behind.
  CodexDesktopClientConfiguration configuration;
  configuration.resources = FileURL::directory(root_ / "resources");
  configuration.stateDirectory = FileURL::directory(root_ / "library-b");
  configuration.configuredToolPath = KORVELLO_FAKE_CODEX;
  configuration.environment = home_.environment();
  client_ = std::make_shared<CodexDesktopClient>(configuration, endToEndRunner(), endToEndClock());
  connection_ = CodexPluginConnection::make({std::make_shared<CodexDesktopPluginInstaller>(client_), projection_,
                                             FileURL::directory(root_ / "library-b/CodexIntegration"), {},
                                             &endToEndClock()});
  connect();
  expectConnected();
  const CodexPluginInventory after = inventory();
  EXPECT_TRUE(after.marketplaceRegistered);
  ASSERT_EQ(after.plugins.size(), 1u);
  // Both libraries use the same marketplace name, so only the source path shows that the entry now
  // belongs to the second one.
  EXPECT_EQ(after.plugins[0].identity.source, client_->marketplace());
}

// What is not this application's stays, and the page is told what it is.
TEST_F(CodexPluginConnectionEndToEndTest, AMarketplaceOfSomeoneElseInTheWayIsNamedAndKept) {
  using Found = CodexPluginConnecting::FoundMarketplace;
  // A copy of the package in a folder of someone else's: Codex uses it.
  const std::string copy = root_ / "someone/korvello-copy";
  std::filesystem::create_directories(root_ / "someone");
  CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY).extract(copy);
  // A marketplace of another program whose folder was deleted, and one of
  // ours by name that is not at our place: both make Codex's listing fail.
  const std::string tools = root_ / "someone/tools";
  std::filesystem::copy(copy, tools, std::filesystem::copy_options::recursive);
  const std::string toolsManifest = tools + "/.agents/plugins/marketplace.json";
  // Gives the copy a name of its own, so that Codex registers it as a marketplace unrelated to
  // ours.
  writeTextFile(toolsManifest, std::regex_replace(readTextFile(toolsManifest), std::regex("korvello-local"), "tools"));
  runCodex({"plugin", "marketplace", "add", tools});
  // Deleted only after it was registered, which leaves Codex's configuration naming a folder that
  // is no longer there.
  std::filesystem::remove_all(tools);
  // The cases run in this order and each starts from what the one before left in Codex. A
  // marketplace whose folder is gone breaks Codex's listing and gives `operationFailed`; one that
  // can still be read gives `sourceConflict`.
  const struct {
    const char* name;
    std::function<void()> arrange;
    EndToEndFailure failure;
    Found found;
  } cases[] = {
      {"another program's marketplace, gone", [] {}, EndToEndFailure::operationFailed, {"tools", tools}},
      {"ours by name elsewhere, in use",
       [&] {
         // The dead entry has to go first, or the listing would keep failing as in the first case
         // and hide the conflict meant here.
         runCodex({"plugin", "marketplace", "remove", "tools"});
         runCodex({"plugin", "marketplace", "add", copy});
       },
       EndToEndFailure::sourceConflict, {"korvello-local", copy}},
      {"ours by name elsewhere, gone", [&] { std::filesystem::remove_all(copy); }, EndToEndFailure::operationFailed,
       {"korvello-local", copy}},
  };
  for (const auto& c : cases) {
    c.arrange();
    // A new object for each case, so a finding or failure left from the previous one cannot
    // satisfy the checks.
    relaunch();
    connect();
    expectFailedWithAccessClosed(c.failure);
    EXPECT_EQ(connection_->finding(), CodexPluginConnection::Finding::marketplaceInTheWay) << c.name;
    EXPECT_EQ(connection_->marketplaceInTheWay(), c.found) << c.name;
    // The failed connect must not leave a marketplace folder of ours behind.
    EXPECT_FALSE(std::filesystem::exists(client_->marketplace())) << c.name;
  }
  // Once the user has removed it as told, connect goes through.
  runCodex({"plugin", "marketplace", "remove", "korvello-local"});
  connect();
  expectConnected();
  EXPECT_EQ(connection_->finding(), std::nullopt);
}

TEST_F(CodexPluginConnectionEndToEndTest, ThePackedServerRefusesAnOverlongLineAndGoesOn) {
  // The server as the package carries it, not the build's own.
  const auto package = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  package.extract(root_ / "unpacked");
  const std::string server = root_ / "unpacked/plugins/korvello/bin/korvello-mcp";
  // Five mebibytes of padding on a single line. The id stands ahead of the padding, so it can be
  // read before the line grows too long.
  const std::string overlong =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"pad":")" + std::string(5 * 1024 * 1024, 'x') + "\"}}";
  // The peak is read after the last reply, so it includes the handling of the overlong line in the
  // middle.
  const ServerSession session = runServerProgram(
      server, {}, {kEndToEndInitialize, overlong, R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"});
  ASSERT_EQ(session.replies.size(), 3u);
  // -32600 is JSON-RPC's code for an invalid request. The overlong line is answered with an error
  // of its own instead of ending the session.
  EXPECT_EQ(session.replies[1]["error"]["code"], -32600);
  EXPECT_EQ(session.replies[1]["id"], 2);  // read from the line as it was dropped
  // A proper answer to the third line shows that the server found the end of the discarded line
  // and took up the next one from its start.
  EXPECT_EQ(session.replies[2]["id"], 3);
  EXPECT_EQ(session.replies[2]["result"]["tools"].size(), 7u);
  // The discarded line is never held whole: about 15 MB were seen with the
  // bound, 35 MB without it.
  EXPECT_LT(session.peakResidentKilobytes, 24 * 1024);
}

}  // namespace
}  // namespace korvello
