/*
 * Plays a model hub over HTTPS for tests and points the process at it. File requests go through
 * one handler, which looks up the stored file and the queued answers by URL path under a mutex,
 * while listings and custom pages are fixed routes on the server. The environment guard saves
 * three process-wide settings, redirects them to the server and puts them back when it ends, so
 * the server has to be running first and nested guards must end in reverse order.
 */
#include "libs/sondrel/testing/fake_hub_server.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub.h"

namespace sondrel::testing {

FakeHubServer::FakeHubServer(const std::string& privateDirectory) : server_(privateDirectory) {}

std::string FakeHubServer::baseURL() const { return fmt::format("https://127.0.0.1:{}", server_.port()); }

std::string FakeHubServer::filePath(const std::string& repo, const std::string& path) {
  return "/" + repo + "/resolve/main/" + path;
}

std::string FakeHubServer::treePath(const std::string& repo, const std::string& folder) {
  // The root listing has no trailing slash: an empty folder gives a path ending in "/tree/main",
  // and "a/b" one ending in "/tree/main/a/b".
  return "/api/models/" + repo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

void FakeHubServer::addFile(const std::string& repo, const std::string& path, korvello::testing::ServedFile file) {
  const std::string urlPath = filePath(repo, path);
  {
    // The file is stored before the handler is registered, so a request that reaches the handler
    // finds it. The lock ends before the call into the server, so the two are not held together
    // here.
    std::lock_guard lock(mutex_);
    files_[urlPath] = std::move(file);
  }
  server_.handle("GET", urlPath, [this, urlPath](const Request& request) { return answerFile(urlPath, request); });
}

void FakeHubServer::queueAnswer(const std::string& repo, const std::string& path, Response response) {
  const std::string urlPath = filePath(repo, path);
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    queued_[urlPath].push_back(std::move(response));
    known = files_.contains(urlPath);
  }
  // A path with no stored file still needs a handler, or its scripted answers could not be
  // reached. Once they are used up, such a path answers 404.
  if (!known) {
    server_.handle("GET", urlPath, [this, urlPath](const Request& request) { return answerFile(urlPath, request); });
  }
}

FakeHubServer::Response FakeHubServer::answerFile(const std::string& urlPath, const Request& request) {
  std::optional<korvello::testing::ServedFile> file;
  std::optional<Response> scripted;
  {
    // The file is copied and the scripted answer taken out under the lock, so two requests at once
    // cannot get the same queued answer. Building the reply then needs no lock.
    std::lock_guard lock(mutex_);
    if (auto found = files_.find(urlPath); found != files_.end()) file = found->second;
    if (auto queue = queued_.find(urlPath); queue != queued_.end() && !queue->second.empty()) {
      scripted = std::move(queue->second.front());
      queue->second.pop_front();
    }
  }
  if (scripted) {
    // Only body, status and headers are filled in, so the other settings of the scripted answer
    // stay. The status comes from the range answer, so a scripted 200 can go out as a partial
    // reply if the request asks for a range. Scripted answers with a body or a status outside 2xx
    // go out as they are.
    if (file && scripted->body.empty() && scripted->status >= 200 && scripted->status <= 299) {
      Response whole = korvello::testing::rangeAnswer(request, *file);
      scripted->body = whole.body;
      scripted->status = whole.status;
      for (auto& header : whole.headers) scripted->headers.push_back(header);
    }
    return *scripted;
  }
  if (!file) return Response{.status = 404, .body = "Entry not found"};
  return korvello::testing::rangeAnswer(request, *file);
}

void FakeHubServer::serveRepository(const std::string& repo, const std::map<std::string, std::string>& files) {
  std::map<std::string, korvello::Json> trees;
  std::map<std::string, std::set<std::string>> listedFolders;
  for (const auto& [path, content] : files) {
    addFile(repo, path, korvello::testing::ServedFile{.content = content, .etag = "\"e\""});
    std::filesystem::path child(path);
    bool isFile = true;
    // Walks from the file up to the root, listing each step in its parent. For "a/b/c.bin", folder
    // "a/b" gets the file, "a" gets directory "a/b", and the root gets directory "a". Paths must
    // be relative, because the walk ends only at an empty parent.
    while (true) {
      const std::string parent = child.parent_path().string();
      if (isFile) {
        trees[parent].push_back({{"type", "file"}, {"path", child.string()}, {"size", content.size()}});
      } else if (listedFolders[parent].insert(child.string()).second) {
        trees[parent].push_back({{"type", "directory"}, {"path", child.string()}});
      }
      if (parent.empty()) break;
      child = parent;
      isFile = false;
    }
  }
  for (const auto& [folder, items] : trees) setTree(repo, folder, {items.dump()});
}

void FakeHubServer::setTree(const std::string& repo, const std::string& folder, std::vector<std::string> pages) {
  const std::string first = treePath(repo, folder);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Three pages live at the plain path, "?cursor=1" and "?cursor=2". The first two link onward
    // and the last has no Link header, which ends the paging. An empty page list registers
    // nothing.
    const std::string here = i == 0 ? first : fmt::format("{}?cursor={}", first, i);
    Response response{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = pages[i]};
    if (i + 1 < pages.size()) {
      response.headers.push_back({"Link", fmt::format("<{}{}?cursor={}>; rel=\"next\"", baseURL(), first, i + 1)});
    }
    server_.route(here, std::move(response));
  }
}

void FakeHubServer::setPage(const std::string& urlPath, Response response) { server_.route(urlPath, std::move(response)); }

namespace {

std::optional<std::string> environmentValue(const char* name) {
  // The value is copied because a later setenv may invalidate the pointer from getenv. No value
  // means the variable was unset, which differs from set but empty.
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

HubTestEnvironment::HubTestEnvironment(const FakeHubServer& hub)
    : previousRegistry_(environmentValue("REGISTRY_URL")),
      previousCertificate_(hubCertificateFile()),
      previousOffline_(ModelHub::offlineMode()) {
  ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
  setHubCertificateFile(hub.certificatePath());
  ModelHub::setOfflineMode(false);
}

HubTestEnvironment::~HubTestEnvironment() {
  // A variable that was unset before is removed again, not left as an empty string.
  if (previousRegistry_) {
    ::setenv("REGISTRY_URL", previousRegistry_->c_str(), 1);
  } else {
    ::unsetenv("REGISTRY_URL");
  }
  setHubCertificateFile(previousCertificate_);
  ModelHub::setOfflineMode(previousOffline_);
}

}  // namespace sondrel::testing
