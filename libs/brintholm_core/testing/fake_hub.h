// `FakeHub`: a model hub on the loopback HTTPS server, serving repositories
// a test makes: the listing, HEAD answers with the hub's metadata headers,
// and file GETs with ranges, plus modes that break them on purpose.
//
//   testing::FakeHub hub(scratch.path());
//   hub.setRepository("owner/name", "main", commit, {{.path = "config.json", .content = "{}", .etag = "v1"}});
//   HubSettings::setCertificateAuthorityFile(hub.certificatePath());
//   HubApi api(base, std::nullopt, hub.endpoint(), false, false);
//
// A file's resolve path is /<repo>/resolve/<revision>/<path> (the revision
// percent-encoded as one segment). An absolute redirect sends HEAD and GET on
// to /cdn/<n> of the same server; a relative one to /relative/<n>?v=1.
//
// Thread rule: any member from any thread; the handlers run on the server's
// thread. Ownership rule: the server lives as long as the hub.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/testing/loopback_https_server.h"

namespace brintholm::testing {

class FakeHub {
public:
  struct File {
    std::string path{};
    std::string content{};
    std::string etag{};  // the tag's text before the form adds quotes
    enum class EtagForm { linked, quoted, weak } etagForm = EtagForm::quoted;
    enum class Redirect { none, relative, absolute } redirect = Redirect::none;
  };

  struct Modes {
    bool rangeAnsweredWithWholeFile = false;  // 200 and every byte to a Range
    std::optional<std::size_t> dropAfter{};    // each file GET closes after this many body bytes
    bool dropBeforeAnswer = false;            // file GETs close before any answer
    bool dropHeadBeforeAnswer = false;        // file HEADs close before any answer
    std::optional<std::string> omittedHeader{};  // left out of HEAD answers
    std::optional<int> listingStatus{};
    std::optional<int> headStatus{};
    std::optional<int> fileStatus{};
  };

  using Request = korvello::testing::LoopbackHttpsServer::Request;

  explicit FakeHub(const std::string& privateDirectory);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // Replaces what the repository serves at `revision`. `extraListedNames`
  // are listed but not served (hostile names).
  void setRepository(std::string repoID, std::string revision, std::string commit, std::vector<File> files,
                     std::vector<std::string> extraListedNames = {});
  void setModes(Modes modes);

  std::string endpoint() const;
  const std::string& certificatePath() const;
  korvello::testing::LoopbackHttpsServer& server() const;

  std::vector<Request> requests() const;
  // The file GETs (resolve, redirect targets) so far, and their Range headers
  // ("" without one), in order.
  int fileGetCount() const;
  std::vector<std::string> fileGetRanges() const;
  // The resolve path of a file at a revision.
  static std::string resolvePath(const std::string& repoID, const std::string& revision, const std::string& path);

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace brintholm::testing
