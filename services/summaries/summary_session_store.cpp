#include "services/summaries/summary_session_store.h"

#include <sys/random.h>

#include <cerrno>
#include <map>
#include <span>
#include <vector>

#include "core/base64.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/keychain/keychain.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger instance("com.korvello.Korvello", "SummarySessionStore");
  return instance;
}

[[noreturn]] void storageFailure() { throw SummaryServerError::storage(); }

// A present key whose value is null reads as absent.
std::optional<std::string> optionalStringKey(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) storageFailure();
  return found->get<std::string>();
}

// What the file holds: the plain fields, and the secrets of a file written
// before they moved to the keychain.
struct FileContents {
  std::optional<std::string> active;
  bool hasPending = false;
  std::optional<std::string> credential;
  std::optional<std::string> verifier;
  std::string clientState;
  std::optional<Uuid> attemptID;
  std::optional<std::string> exchangeCode;
  std::optional<bool> isBootstrapPending;
};

FileContents decode(std::string_view text) {
  std::optional<Json> document = tryParseJson(text);
  if (!document || !document->is_object()) storageFailure();
  FileContents contents;
  contents.active = optionalStringKey(*document, "active");
  if (auto pending = document->find("pending"); pending != document->end() && !pending->is_null()) {
    if (!pending->is_object()) storageFailure();
    contents.hasPending = true;
    std::optional<std::string> clientState = optionalStringKey(*pending, "clientState");
    if (!clientState) storageFailure();
    contents.clientState = std::move(*clientState);
    contents.credential = optionalStringKey(*pending, "credential");
    contents.verifier = optionalStringKey(*pending, "verifier");
    contents.exchangeCode = optionalStringKey(*pending, "exchangeCode");
    if (std::optional<std::string> attempt = optionalStringKey(*pending, "attemptID")) {
      contents.attemptID = Uuid::parse(*attempt);
      if (!contents.attemptID) storageFailure();
    }
  }
  if (auto flag = document->find("isBootstrapPending"); flag != document->end() && !flag->is_null()) {
    if (!flag->is_boolean()) storageFailure();
    contents.isBootstrapPending = flag->get<bool>();
  }
  return contents;
}

// The file's bytes: everything but the secrets.
std::string encodeWithoutSecrets(const SummarySessionState& state) {
  Json document = Json::object();
  if (state.pending) {
    Json pending = Json::object();
    pending["clientState"] = state.pending->clientState;
    if (state.pending->attemptID) pending["attemptID"] = state.pending->attemptID->uuidString();
    document["pending"] = std::move(pending);
  }
  if (state.isBootstrapPending) document["isBootstrapPending"] = *state.isBootstrapPending;
  return dumpCompact(document);
}

}  // namespace

SummarySessionStore::SummarySessionStore(Keychain& keychain, FileURL file,
                                         std::shared_ptr<DurableFileSystem> fileSystem)
    : keychain_(keychain), file_(std::move(file)), fileSystem_(std::move(fileSystem)) {}

std::optional<SummarySessionState> SummarySessionStore::load() {
  std::string text;
  try {
    text = readFileContents(*fileSystem_, file_);
  } catch (const FileError& error) {
    if (error.kind() == FileError::Kind::notFound) return std::nullopt;
    storageFailure();
  } catch (const std::exception&) {
    storageFailure();
  }
  FileContents contents = decode(text);

  bool tookSecretFromFile = false;
  auto secret = [&](const std::optional<std::string>& inFile, const char* account) -> std::optional<std::string> {
    if (inFile) {
      tookSecretFromFile = true;
      return inFile;
    }
    try {
      return keychain_.secret(kKeychainService, account);
    } catch (const std::exception&) {
      storageFailure();
    }
  };

  std::optional<std::string> active = secret(contents.active, kActiveAccount);
  std::optional<SummarySessionState::Pending> pending;
  if (contents.hasPending) {
    std::optional<std::string> credential = secret(contents.credential, kPendingCredentialAccount);
    std::optional<std::string> verifier = secret(contents.verifier, kPendingVerifierAccount);
    std::optional<std::string> exchangeCode = secret(contents.exchangeCode, kPendingExchangeCodeAccount);
    if (credential && verifier) {
      pending = SummarySessionState::Pending{std::move(*credential), std::move(*verifier), contents.clientState,
                                             contents.attemptID, std::move(exchangeCode)};
    }
  }
  if (!active) return std::nullopt;
  SummarySessionState state{std::move(*active), std::move(pending), contents.isBootstrapPending};
  if (tookSecretFromFile) {
    // Moves the secrets out of the file; tried again at the next load or
    // save when it fails.
    try {
      save(state);
    } catch (const SummaryServerError&) {
      logger().error("The session file still holds secrets; moving them to the keychain failed");
    }
  }
  return state;
}

void SummarySessionStore::save(const SummarySessionState& state) {
  try {
    createDirectories(*fileSystem_, file_.deletingLastPathComponent(), 0700);
  } catch (const std::exception&) {
    storageFailure();
  }

  // The keychain first. A failure part-way puts back what was there, so a
  // failed save leaves the previous state in the keychain as in the file.
  std::vector<std::pair<const char*, std::optional<std::string>>> wanted = {{kActiveAccount, state.active}};
  if (state.pending) {
    wanted.emplace_back(kPendingCredentialAccount, state.pending->credential);
    wanted.emplace_back(kPendingVerifierAccount, state.pending->verifier);
    wanted.emplace_back(kPendingExchangeCodeAccount, state.pending->exchangeCode);
  } else {
    wanted.emplace_back(kPendingCredentialAccount, std::nullopt);
    wanted.emplace_back(kPendingVerifierAccount, std::nullopt);
    wanted.emplace_back(kPendingExchangeCodeAccount, std::nullopt);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> previous;
  try {
    for (const auto& [account, value] : wanted) {
      std::optional<std::string> before = keychain_.secret(kKeychainService, account);
      previous.emplace_back(account, before);
      if (value) {
        keychain_.setSecret(kKeychainService, account, *value);
      } else if (before) {
        keychain_.deleteSecret(kKeychainService, account);
      }
    }
  } catch (const std::exception&) {
    for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
      try {
        if (it->second) {
          keychain_.setSecret(kKeychainService, it->first, *it->second);
        } else {
          keychain_.deleteSecret(kKeychainService, it->first);
        }
      } catch (const std::exception&) {
        logger().error("Restoring the keychain item {} after a failed save failed", it->first);
      }
    }
    storageFailure();
  }

  // A fresh sibling, created exclusively and never through a link, so a
  // leftover or a planted link of that name fails the save instead of being
  // written through.
  std::unique_ptr<DirectoryHandle> directory;
  std::unique_ptr<WritableFile> file;
  const std::string name = file_.lastPathComponent();
  const std::string temporary = durableWriteTemporaryName(name, Uuid::random());
  try {
    directory = fileSystem_->openDirectory(file_.deletingLastPathComponent());
    file = fileSystem_->createFile(*directory, temporary, 0600);
  } catch (const std::exception&) {
    storageFailure();
  }
  const std::string bytes = encodeWithoutSecrets(state);
  try {
    file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    file->close();
    file.reset();
    // On storage before the name points at it, or a cut could leave it torn.
    fileSystem_->synchronizeFile(*directory, temporary);
    fileSystem_->rename(*directory, temporary, *directory, name);
  } catch (const std::exception&) {
    file.reset();
    try {
      fileSystem_->removeFile(*directory, temporary);
    } catch (const std::exception&) {
    }
    storageFailure();
  }
  // The rename itself is durable only once the directory is.
  try {
    fileSystem_->synchronizeDirectory(*directory);
  } catch (const std::exception&) {
    storageFailure();
  }
}

std::string makeSummaryCredential() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("getrandom", "", errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '=') continue;
    result.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return result;
}

}  // namespace korvello
