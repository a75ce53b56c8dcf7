/*
 * Answers hub requests from an in-memory list of files, with faults a test can switch on. Setting
 * a repository stores the files and registers handlers for the listing, for each resolve path and
 * for both redirect targets. Each handler locks the shared state, looks up the file by its index
 * and builds the answer from the modes in force at that moment. The request counters work from the
 * server's own record.
 */
#include "libs/brintholm_core/testing/fake_hub.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "libs/brintholm_core/hub_api.h"
#include "platform/http/testing/range_answer.h"

namespace brintholm::testing {

using Server = korvello::testing::LoopbackHttpsServer;
using Response = Server::Response;

// Owns the server whose handlers refer back to this state. They hold weak pointers, since shared
// ones would form a cycle and keep the server alive after the hub is gone.
struct FakeHub::Impl {
  explicit Impl(const std::string& directory) : server(directory) {}

  Server server;
  mutable std::mutex mutex;
  std::string commit;     // guarded by mutex
  std::vector<File> files;  // guarded by mutex
  Modes modes;            // guarded by mutex

  // The caller holds the mutex, because this reads the commit and the modes. An empty location
  // means a final answer, even for a file marked as redirected.
  Response head(const File& file, const std::string& location) {
    Response response;
    if (file.redirect == File::Redirect::absolute && !location.empty()) {
      response = Response::redirect(location, 302);
    }
    std::string size = std::to_string(file.content.size());
    // Compares the name exactly, including case, so the omitted header must be spelled as it is
    // here.
    auto add = [&](const std::string& name, const std::string& value) {
      if (modes.omittedHeader && *modes.omittedHeader == name) return;
      response.headers.emplace_back(name, value);
    };
    add("X-Repo-Commit", commit);
    switch (file.etagForm) {
      // This form sends no plain Etag at all; the tag and the size travel only in the linked
      // headers.
      case File::EtagForm::linked:
        add("X-Linked-Etag", "\"" + file.etag + "\"");
        add("X-Linked-Size", size);
        break;
      case File::EtagForm::quoted: add("Etag", "\"" + file.etag + "\""); break;
      case File::EtagForm::weak: add("Etag", "W/\"" + file.etag + "\""); break;
    }
    // An absolute redirect gets no Content-Length from here, as that would describe the redirect
    // and not the file. Its metadata headers are still sent along with the 302.
    if (file.redirect != File::Redirect::absolute || location.empty()) {
      if (!(modes.omittedHeader && *modes.omittedHeader == "Content-Length")) {
        response.headers.emplace_back("Content-Length", size);
      } else {
        response.endless = true;  // with no body: an answer without any length
      }
    }
    // A HEAD answer carries no body, so anything the redirect put there is dropped.
    response.body.clear();
    return response;
  }

  // The faults are tried in a fixed order: a dropped connection beats a forced status, which beats
  // any content. The caller holds the mutex.
  Response content(const File& file, const Request& request) {
    Response response;
    if (modes.dropBeforeAnswer) {
      response.closeWithoutAnswer = true;
      return response;
    }
    if (modes.fileStatus) {
      response.status = *modes.fileStatus;
      return response;
    }
    if (modes.rangeAnsweredWithWholeFile) {
      response.body = file.content;
    } else {
      response = korvello::testing::rangeAnswer(request, korvello::testing::ServedFile{.content = file.content});
      // A refused range goes out whole, so dropAfter cuts only answers that carry file bytes.
      if (response.status == 416) return response;
    }
    response.dropAfter = modes.dropAfter;
    return response;
  }
};

FakeHub::FakeHub(const std::string& privateDirectory) : impl_(std::make_shared<Impl>(privateDirectory)) {}
FakeHub::~FakeHub() = default;

// For example, "owner/name", "main" and "config.json" give "/owner/name/resolve/main/config.json".
// Only the revision is encoded; the slashes in the repository and the path remain separators.
std::string FakeHub::resolvePath(const std::string& repoID, const std::string& revision, const std::string& path) {
  return "/" + repoID + "/resolve/" + percentEncodedPathComponent(revision) + "/" + path;
}

void FakeHub::setRepository(std::string repoID, std::string revision, std::string commit, std::vector<File> files,
                            std::vector<std::string> extraListedNames) {
  nlohmann::json siblings = nlohmann::json::array();
  for (const File& file : files) siblings.push_back({{"rfilename", file.path}});
  for (const std::string& name : extraListedNames) siblings.push_back({{"rfilename", name}});
  std::string listingPath = "/api/models/" + repoID + "/revision/" + percentEncodedPathComponent(revision);
  // The listing text is fixed now and copied into the handler, so only its status can change
  // later, through the modes.
  std::string listing = nlohmann::json{{"siblings", siblings}, {"id", repoID}}.dump();
  std::weak_ptr<Impl> weak = impl_;
  impl_->server.handle("GET", listingPath, [weak, listing](const Request&) {
    auto impl = weak.lock();
    std::lock_guard lock(impl->mutex);
    if (impl->modes.listingStatus) return Response{.status = *impl->modes.listingStatus};
    return Response{.headers = {{"Content-Type", "application/json"}}, .body = listing};
  });
  {
    std::lock_guard lock(impl_->mutex);
    impl_->commit = std::move(commit);
    // Copied and not moved, because the loop below still reads the parameter.
    impl_->files = files;
  }
  for (std::size_t index = 0; index < files.size(); ++index) {
    const File& file = files[index];
    std::string resolve = resolvePath(repoID, revision, file.path);
    std::string cdn = "/cdn/" + std::to_string(index);
    std::string relative = "/relative/" + std::to_string(index) + "?v=1";
    // Looks the file up at request time. It takes no lock itself, so each handler must lock the
    // mutex before calling it.
    auto current = [weak, index]() { return weak.lock()->files.at(index); };
    std::string absoluteURL = impl_->server.url(cdn);
    impl_->server.handle("HEAD", resolve, [weak, current, absoluteURL, relative](const Request&) {
      auto impl = weak.lock();
      std::lock_guard lock(impl->mutex);
      File file = current();
      // Faults come before redirects. A relative redirect then leaves without the hub's metadata
      // headers, while an absolute one carries them through head().
      if (impl->modes.dropHeadBeforeAnswer) return Response{.closeWithoutAnswer = true};
      if (impl->modes.headStatus) return Response{.status = *impl->modes.headStatus};
      if (file.redirect == File::Redirect::relative) return Response::redirect(relative, 302);
      return impl->head(file, absoluteURL);
    });
    impl_->server.handle("GET", resolve, [weak, current, absoluteURL, relative](const Request& request) {
      auto impl = weak.lock();
      std::lock_guard lock(impl->mutex);
      File file = current();
      // The redirect is sent whatever the modes say; the file faults apply once the client asks
      // for the target.
      if (file.redirect == File::Redirect::absolute) return Response::redirect(absoluteURL, 302);
      if (file.redirect == File::Redirect::relative) return Response::redirect(relative, 302);
      return impl->content(file, request);
    });
    // Both targets are served for each file, whichever redirect it uses: file 0 answers at /cdn/0
    // and at /relative/0?v=1.
    for (const std::string& target : {cdn, relative}) {
      impl_->server.handle("HEAD", target, [weak, current](const Request&) {
        auto impl = weak.lock();
        std::lock_guard lock(impl->mutex);
        File file = current();
        // Clearing the redirect on this copy makes head() give the final answer, with its length,
        // instead of pointing the client onward again.
        file.redirect = File::Redirect::none;
        return impl->head(file, {});
      });
      impl_->server.handle("GET", target, [weak, current](const Request& request) {
        auto impl = weak.lock();
        std::lock_guard lock(impl->mutex);
        return impl->content(current(), request);
      });
    }
  }
}

void FakeHub::setModes(Modes modes) {
  // A request already being answered finishes under the old modes, because its handler holds the
  // same mutex.
  std::lock_guard lock(impl_->mutex);
  impl_->modes = std::move(modes);
}

std::string FakeHub::endpoint() const { return impl_->server.url(""); }
const std::string& FakeHub::certificatePath() const { return impl_->server.certificatePath(); }
Server& FakeHub::server() const { return impl_->server; }
std::vector<FakeHub::Request> FakeHub::requests() const { return impl_->server.requests(); }

namespace {
// Leaves out HEAD requests and the listing. A redirected download counts twice if the client
// follows it: once at the resolve path, once at the target.
bool isFileGet(const FakeHub::Request& request) {
  return request.method == "GET" && !request.path.starts_with("/api/");
}
}  // namespace

int FakeHub::fileGetCount() const {
  int count = 0;
  for (const Request& request : requests()) count += isFileGet(request) ? 1 : 0;
  return count;
}

std::vector<std::string> FakeHub::fileGetRanges() const {
  std::vector<std::string> ranges;
  for (const Request& request : requests()) {
    // A GET without a Range header still adds an entry, so positions match the order of the file
    // GETs.
    if (isFileGet(request)) ranges.push_back(request.header("Range").value_or(""));
  }
  return ranges;
}

}  // namespace brintholm::testing
