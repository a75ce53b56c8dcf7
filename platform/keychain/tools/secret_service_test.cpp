// The keychain against a real session bus, run by run_with_secret_service.sh
// in one of two settings (KORVELLO_SECRET_SERVICE_EXPECTED):
//   "service": a private bus on which gnome-keyring serves the secrets;
//   "memory":  a private bus that has no secret service and cannot start one.
// `<program> --read <service> <account>` prints what a second process reads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/testing/capturing_log_sink.h"
#include "platform/keychain/keychain.h"

namespace korvello {
namespace {

// Both go unquoted into a shell command below, so they must stay free of spaces and shell
// characters.
constexpr const char* kService = "com.korvello.Korvello.keychain-test";
constexpr const char* kAccount = "active";

std::string expectedSetting() {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* value = std::getenv("KORVELLO_SECRET_SERVICE_EXPECTED");
  return value == nullptr ? "" : value;
}

// What a second copy of this program reads from its own keychain.
std::string readInAnotherProcess() {
  char self[4096] = {};
  // readlink writes no terminating NUL, so the path is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // Failures come back as bracketed text, so the caller's comparison fails and shows the cause.
  if (length <= 0) return "<readlink failed>";
  std::string command = std::string(self, static_cast<std::size_t>(length)) + " --read ";
  command += kService;
  command += " ";
  command += kAccount;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string output;
  char buffer[256];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  int status = ::pclose(pipe);
  // A child that crashed or threw leaves a mark in the output, so it cannot pass for one that read
  // the expected value.
  if (status != 0) output += "<exit " + std::to_string(status) + ">";
  return output;
}

TEST(SecretServiceTest, ASecretIsSetReadByAnotherProcessReplacedAndDeleted) {
  if (expectedSetting() != "service") GTEST_SKIP() << "runs on a bus with a secret service";
  ProductionKeychain keychain;
  // Also forces the choice of storage; in memory mode the reads by a second process below could
  // not succeed, so the test stops here.
  ASSERT_FALSE(keychain.isKeptInMemory());
  // Clears what an interrupted earlier run may have left in the service, so the first read starts
  // from nothing.
  keychain.deleteSecret(kService, kAccount);  // nothing there: no failure
  EXPECT_EQ(keychain.secret(kService, kAccount), std::nullopt);

  keychain.setSecret(kService, kAccount, "first-secret");
  EXPECT_EQ(keychain.secret(kService, kAccount), "first-secret");
  // The other process has a keychain object of its own and shares no memory with this one, so a
  // match proves that the secret went through the service.
  EXPECT_EQ(readInAnotherProcess(), "first-secret");

  keychain.setSecret(kService, kAccount, "second-secret");
  EXPECT_EQ(readInAnotherProcess(), "second-secret");
  // The same service with a different account must not match: both attributes take part in the
  // lookup.
  EXPECT_EQ(keychain.secret(kService, "another-account"), std::nullopt);

  keychain.deleteSecret(kService, kAccount);
  EXPECT_EQ(keychain.secret(kService, kAccount), std::nullopt);
  EXPECT_EQ(readInAnotherProcess(), "<none>");
}

TEST(SecretServiceTest, WithoutASecretServiceSecretsStayInThisProcessAndTheLogSaysSoOnce) {
  if (expectedSetting() != "memory") GTEST_SKIP() << "runs on a bus without a secret service";
  // Has to exist before the keychain's first use, which is when the notice is logged.
  testing::CapturingLogSink log;
  ProductionKeychain keychain;
  // This first call probes the bus and logs the notice; the calls after it reuse the decision.
  keychain.setSecret(kService, kAccount, "kept-in-memory");
  keychain.setSecret(kService, "other", "another-secret");
  EXPECT_TRUE(keychain.isKeptInMemory());
  EXPECT_EQ(keychain.secret(kService, kAccount), "kept-in-memory");
  // The child finds no secret service either and looks in its own, still empty map.
  EXPECT_EQ(readInAnotherProcess(), "<none>");
  keychain.deleteSecret(kService, kAccount);
  EXPECT_EQ(keychain.secret(kService, kAccount), std::nullopt);

  int mentions = 0;
  for (const auto& line : log.lines()) {
    if (line.category != "Keychain") continue;
    ++mentions;
    EXPECT_EQ(line.message.find("secret-"), std::string::npos) << line.message;
    // The notice itself says "kept in memory" with spaces, so only a leaked secret would match the
    // hyphenated text.
    EXPECT_EQ(line.message.find("kept-in-memory"), std::string::npos) << line.message;
  }
  // One notice for the whole series of calls, counting only lines of the keychain's own category.
  EXPECT_EQ(mentions, 1);
}

}  // namespace
}  // namespace korvello

int main(int argc, char** argv) {
  // The child's mode, handled before GoogleTest sees the arguments, so its output holds the value
  // and no test report.
  if (argc == 4 && std::string(argv[1]) == "--read") {
    korvello::setStandardErrorLogging(false);
    korvello::ProductionKeychain keychain;
    std::optional<std::string> value = keychain.secret(argv[2], argv[3]);
    // Written without a newline because the parent compares the whole output. A missing item still
    // exits with 0; a `KeychainError` is not caught here, so it ends the program abnormally and
    // the parent sees a non-zero status.
    std::fputs(value ? value->c_str() : "<none>", stdout);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
