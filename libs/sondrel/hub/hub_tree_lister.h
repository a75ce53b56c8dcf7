// Listing the files of a hub repository folder through its tree API
// ("<base>/api/models/<repo>/tree/main[/<folder>]"), paged by the "Link"
// header, descending into the folders that the inclusion rule keeps.
//
//   auto files = co_await HubTreeLister::listFiles("Quenmoor/x", "", include, fetch);
//
// The result keeps the hub's order, each kept folder's files in the place of
// its entry. A page URL met twice in one folder ends that folder with a
// warning; a descent or a listed path deeper than
// `hubLimits().maxListingDepth` folders, more than `maxListingPages` pages in
// one folder, or more than `maxListingEntries` entries in the whole listing
// (every element of a page counts, usable or not, and a page stops being
// read at the first one past the bound) fails with `invalidResponse` after
// a warning naming the folder, before any file of it is fetched. A page is
// read straight into its entries, building no JSON value; a stored file's
// "lfs"."oid" becomes its `sha256`.
//
// Thread rule: runs on the calling task, one page request at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub_network.h"

namespace sondrel {

// One GET of a page on a session; the status is not looked at. Offline it
// fails with networkDisabled "listTree(<URL path>)" and sends nothing.
korvello::Task<HubBody> listTree(std::string url, HubSessionConfiguration configuration);

using PageFetch = std::function<korvello::Task<HubBody>(std::string url)>;
using IncludeRule = std::function<bool(std::string_view path, bool isDirectory)>;

namespace HubTreeLister {

korvello::Task<std::vector<RemoteFile>> listFiles(std::string repo, std::string path, IncludeRule include,
                                                  PageFetch fetchPage);
// The "next" target of the "Link" header, as written there.
std::optional<std::string> nextPageURL(const korvello::HttpResponseHead& response);
// Throws `DownloadError::htmlErrorResponse` for a page that starts with "<"
// or looks like HTML or XML.
void rejectHTMLBody(std::string_view body, const std::string& path);
const AppLogger& logger();

}  // namespace HubTreeLister
}  // namespace sondrel
