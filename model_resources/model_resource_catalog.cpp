/*
 * Decodes a JSON catalog of model resources and configuration sets, validates it, and resolves set
 * IDs to resource descriptors. Reading comes first: the text becomes a Payload, and a wrong type
 * or absent key throws decodingFailed with the path of the element. Rules over whole records
 * follow and throw an error naming the ID concerned. decode returns a catalog only when both
 * stages pass, so resolution can rely on unique IDs and on sets that name known resources.
 * Resolving several sets merges them without listing a resource twice.
 */
#include "model_resources/model_resource_catalog.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/json.h"

namespace korvello {

namespace {

// The version is printed even when it is 0, for instance "unsupportedSchemaVersion: 0", whereas an
// empty text leaves the bare case name without a colon.
std::string describe(ModelResourceCatalogError::Case c, const std::string& text, std::int64_t version) {
  if (c == ModelResourceCatalogError::Case::unsupportedSchemaVersion) return fmt::format("{}: {}", caseName(c), version);
  if (text.empty()) return std::string(caseName(c));
  return fmt::format("{}: {}", caseName(c), text);
}

}  // namespace

// The base is initialized before the members, so describe still sees the full text; the move into
// text_ happens afterwards.
ModelResourceCatalogError::ModelResourceCatalogError(Case c, std::string text, std::int64_t version)
    : Error("ModelResourceCatalogError", static_cast<int>(c), describe(c, text, version)),
      case_(c),
      text_(std::move(text)),
      version_(version) {}

// This and the following factories fill only the detail that belongs to their case; the other
// stays empty or 0.
ModelResourceCatalogError ModelResourceCatalogError::decodingFailed(std::string decoderText) {
  return {Case::decodingFailed, std::move(decoderText), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::unsupportedSchemaVersion(std::int64_t version) {
  return {Case::unsupportedSchemaVersion, {}, version};
}
ModelResourceCatalogError ModelResourceCatalogError::duplicateResourceID(std::string id) {
  return {Case::duplicateResourceID, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::duplicateConfigurationSetID(std::string id) {
  return {Case::duplicateConfigurationSetID, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::invalidResource(std::string id) {
  return {Case::invalidResource, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::invalidConfigurationSet(std::string id) {
  return {Case::invalidConfigurationSet, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::unknownResourceID(std::string id) {
  return {Case::unknownResourceID, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::unknownConfigurationSetID(std::string id) {
  return {Case::unknownConfigurationSetID, std::move(id), 0};
}
ModelResourceCatalogError ModelResourceCatalogError::bundledCatalogMissing() {
  return {Case::bundledCatalogMissing, {}, 0};
}

std::string_view caseName(ModelResourceCatalogError::Case c) {
  using C = ModelResourceCatalogError::Case;
  // Without a default label, compilers can warn when a new case is not handled here. The return
  // after the switch covers values outside the enumeration.
  switch (c) {
    case C::decodingFailed: return "decodingFailed";
    case C::unsupportedSchemaVersion: return "unsupportedSchemaVersion";
    case C::duplicateResourceID: return "duplicateResourceID";
    case C::duplicateConfigurationSetID: return "duplicateConfigurationSetID";
    case C::invalidResource: return "invalidResource";
    case C::invalidConfigurationSet: return "invalidConfigurationSet";
    case C::unknownResourceID: return "unknownResourceID";
    case C::unknownConfigurationSetID: return "unknownConfigurationSetID";
    case C::bundledCatalogMissing: return "bundledCatalogMissing";
  }
  return "unknown";
}

namespace {

using CatalogError = ModelResourceCatalogError;

// ---- Decoding: the document into its records, every key required, types strict.

[[noreturn]] void decodingFailed(const std::string& where, const std::string& reason) {
  // An empty `where` stands for the document itself, so the reason is then given without a path.
  throw CatalogError::decodingFailed(where.empty() ? reason : fmt::format("{}: {}", where, reason));
}

// Adds the place in the document to a JsonError by rethrowing it as decodingFailed. decltype(auto)
// passes a reference result through as a reference; plain auto would copy the JSON value and leave
// decodeArray returning a reference to a dead temporary.
template <class Read>
decltype(auto) readMember(const std::string& where, Read read) {
  try {
    return read();
  } catch (const JsonError& error) {
    decodingFailed(where, error.message());
  }
}

std::string decodeString(const Json& object, const char* key, const std::string& where) {
  return readMember(where, [&] { return requireString(object, key); });
}

const Json& decodeArray(const Json& object, const char* key, const std::string& where) {
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // handed to the caller would dangle. As written, the result refers into `object`, which must
  // outlive it.
  const Json& value = readMember(where, [&]() -> const Json& { return requireMember(object, key); });
  if (!value.is_array()) decodingFailed(where, fmt::format("JSON member \"{}\" is not an array", key));
  return value;
}

// Builds paths for error texts: "resources" with index 2 gives "resources[2]" at the top level,
// and "files" with index 0 inside it gives "resources[2].files[0]".
std::string elementPath(const std::string& where, const char* key, std::size_t index) {
  return where.empty() ? fmt::format("{}[{}]", key, index) : fmt::format("{}.{}[{}]", where, key, index);
}

// The first element that is not a string fails the whole array. An empty array is accepted here;
// where a list must not be empty, validation says so.
std::vector<std::string> decodeStrings(const Json& object, const char* key, const std::string& where) {
  std::vector<std::string> strings;
  const Json& array = decodeArray(object, key, where);
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!array[i].is_string()) decodingFailed(elementPath(where, key, i), "not a string");
    strings.push_back(array[i].get<std::string>());
  }
  return strings;
}

struct CurlURLDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The scheme of an absolute URL, or the URL parser's reason for refusing it.
struct ParsedURL {
  // Set only on success; when it is absent, `failure` holds the reason.
  std::optional<std::string> scheme;
  std::string failure;
};

ParsedURL parseAbsoluteURL(const std::string& text) {
  // c_str() is read by curl only up to the first NUL, so without this check the part behind it
  // would go unexamined while the full string is kept in the descriptor.
  if (text.find('\0') != std::string::npos) return {std::nullopt, "the URL contains a NUL character"};
  std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  // Other schemes parse too: the catalog's own rule, not the parser, refuses them.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // Neither a default scheme nor scheme guessing is requested from curl, so text without a scheme
  // fails here and counts as not absolute.
  if (code != CURLUE_OK) return {std::nullopt, curl_url_strerror(code)};
  char* scheme = nullptr;
  code = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  if (code != CURLUE_OK || scheme == nullptr) return {std::nullopt, curl_url_strerror(code)};
  // curl_url_get hands over an allocated string, so it is copied before curl_free releases it.
  std::string result(scheme);
  curl_free(scheme);
  return {result, {}};
}

ModelResourceFileDescriptor decodeFile(const Json& object, const std::string& where) {
  if (!object.is_object()) decodingFailed(where, "not an object");
  ModelResourceFileDescriptor file;
  file.relativePath = decodeString(object, "relativePath", where);
  // Only the type and 64-bit range matter at this point; zero and negative sizes are refused later
  // by satisfiesResourceRules.
  file.size = readMember(where, [&] { return requireInt64(object, "size"); });
  file.sha256 = decodeString(object, "sha256", where);
  const Json& source = readMember(where, [&]() -> const Json& { return requireMember(object, "source"); });
  std::string sourceWhere = where + ".source";
  if (!source.is_object()) decodingFailed(sourceWhere, "not an object");
  file.source.sourceID = decodeString(source, "sourceId", sourceWhere);
  file.source.sourcePath = decodeString(source, "sourcePath", sourceWhere);
  file.source.url = decodeString(source, "url", sourceWhere);
  // Decoding asks only that the URL is absolute. An http URL therefore passes here and is reported
  // later as invalidResource, while text without a scheme is a decodingFailed.
  ParsedURL url = parseAbsoluteURL(file.source.url);
  if (!url.scheme) decodingFailed(sourceWhere + ".url", fmt::format("not an absolute URL ({})", url.failure));
  return file;
}

std::vector<ModelResourceFileDescriptor> decodeFiles(const Json& object, const char* key, const std::string& where) {
  std::vector<ModelResourceFileDescriptor> files;
  const Json& array = decodeArray(object, key, where);
  // Each file carries its index in its path, so a failure deep in a record can be located, as in
  // "resources[0].files[1].source.url".
  for (std::size_t i = 0; i < array.size(); ++i) files.push_back(decodeFile(array[i], elementPath(where, key, i)));
  return files;
}

ModelResourceDescriptor decodeResource(const Json& object, const std::string& where) {
  if (!object.is_object()) decodingFailed(where, "not an object");
  ModelResourceDescriptor descriptor;
  descriptor.id = decodeString(object, "id", where);
  descriptor.displayName = decodeString(object, "displayName", where);
  std::string kind = decodeString(object, "kind", where);
  auto parsedKind = modelResourceKindFromRawValue(kind);
  // The path is extended by the key because the value is present and a string, but not one of the
  // accepted words.
  if (!parsedKind) decodingFailed(where + ".kind", fmt::format("\"{}\" is neither \"file\" nor \"directory\"", kind));
  descriptor.kind = *parsedKind;
  descriptor.artifactRevision = decodeString(object, "artifactRevision", where);
  descriptor.finalRelativePath = decodeString(object, "finalRelativePath", where);
  descriptor.supportedPlatforms = decodeStrings(object, "supportedPlatforms", where);
  descriptor.expectedAbsentPaths = decodeStrings(object, "expectedAbsentPaths", where);
  descriptor.files = decodeFiles(object, "files", where);
  descriptor.optionalFiles = decodeFiles(object, "optionalFiles", where);
  return descriptor;
}

ModelResourceConfigurationSet decodeSet(const Json& object, const std::string& where) {
  if (!object.is_object()) decodingFailed(where, "not an object");
  ModelResourceConfigurationSet set;
  set.id = decodeString(object, "id", where);
  set.requiredResourceIDs = decodeStrings(object, "requiredResourceIDs", where);
  set.optionalResourceIDs = decodeStrings(object, "optionalResourceIDs", where);
  return set;
}

// Holds the records in document order, with types checked but no rule applied yet.
struct Payload {
  std::int64_t schemaVersion = 0;
  std::vector<ModelResourceDescriptor> resources;
  std::vector<ModelResourceConfigurationSet> configurationSets;
};

// The catalog ships with the application and is tens of kilobytes; a megabyte
// leaves room for many times its resources while keeping what parsing costs
// (several times the text) small. Six levels are the format's own; the rest
// is room for ignored members.
constexpr JsonLimits kCatalogLimits{.maximumBytes = std::size_t{1} << 20, .maximumDepth = 32};

Payload decodePayload(std::string_view data) {
  Json document;
  try {
    document = parseBoundedJson(data, kCatalogLimits);
  } catch (const JsonError& error) {
    // A parse error concerns the text as a whole, so it is reported without an element path.
    decodingFailed({}, error.message());
  }
  if (!document.is_object()) decodingFailed({}, "the document is not a JSON object");
  Payload payload;
  payload.schemaVersion = readMember({}, [&] { return requireInt64(document, "schemaVersion"); });
  const Json& resources = decodeArray(document, "resources", {});
  for (std::size_t i = 0; i < resources.size(); ++i) {
    payload.resources.push_back(decodeResource(resources[i], elementPath({}, "resources", i)));
  }
  const Json& sets = decodeArray(document, "configurationSets", {});
  for (std::size_t i = 0; i < sets.size(); ++i) {
    payload.configurationSets.push_back(decodeSet(sets[i], elementPath({}, "configurationSets", i)));
  }
  return payload;
}

// ---- Validation.

bool isLowerHexDigest(const std::string& text) {
  // Upper-case digits are refused, so a digest has one accepted spelling and can be compared as
  // plain text.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool hasHTTPSScheme(const std::string& url) {
  std::optional<std::string> scheme = parseAbsoluteURL(url).scheme;
  if (!scheme) return false;
  std::string lower = *scheme;
  // Schemes are case-insensitive, so "HTTPS" is accepted as well. The lambda takes unsigned char
  // because std::tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "https";
}

// Gives "b.bin" for "models/b.bin" and returns a path without a slash unchanged.
std::string lastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool satisfiesResourceRules(const ModelResourceDescriptor& descriptor) {
  if (descriptor.id.empty() || descriptor.displayName.empty() || descriptor.artifactRevision.empty()) return false;
  // The identifier names the resource's directory in a staging attempt, so it
  // must stay one plain path component there.
  if (!isValidModelResourceRelativePath(descriptor.id) || descriptor.id.find('/') != std::string::npos) return false;
  // Optional files alone do not make a resource. The explicit check is needed because std::all_of
  // below would accept an empty list.
  if (descriptor.files.empty()) return false;
  if (!isValidModelResourceRelativePath(descriptor.finalRelativePath)) return false;

  // Shared by both all_of calls, so a path listed under files and again under optionalFiles is a
  // duplicate too. The lambda records each path as it goes and must therefore see each file just
  // once.
  std::unordered_set<std::string> relativePaths;
  auto fileIsValid = [&](const ModelResourceFileDescriptor& file) {
    return isValidModelResourceRelativePath(file.relativePath) && file.size >= 1 && isLowerHexDigest(file.sha256) &&
           hasHTTPSScheme(file.source.url) && relativePaths.insert(file.relativePath).second;
  };
  if (!std::all_of(descriptor.files.begin(), descriptor.files.end(), fileIsValid)) return false;
  if (!std::all_of(descriptor.optionalFiles.begin(), descriptor.optionalFiles.end(), fileIsValid)) return false;

  if (descriptor.kind == ModelResourceDescriptor::Kind::file) {
    // This comes before the name check, which reads front() and relies on there being exactly one
    // file.
    if (descriptor.files.size() != 1 || !descriptor.optionalFiles.empty()) return false;
    // For a single file the final path is the file itself: "models/b.bin" requires the relative
    // path "b.bin".
    if (descriptor.files.front().relativePath != lastComponent(descriptor.finalRelativePath)) return false;
  }

  std::unordered_set<std::string> absentPaths;
  for (const std::string& path : descriptor.expectedAbsentPaths) {
    // An absent path must be a valid relative path and may be listed once; an empty list is fine.
    if (!isValidModelResourceRelativePath(path) || !absentPaths.insert(path).second) return false;
  }
  return true;
}

// The nesting rule names the earlier resource of the first conflicting pair in
// document order, that is the first resource that conflicts with any later
// one. A backward pass finds it in time linear in the paths' length: the
// resources after the current one are held as their paths and as every
// leading component sequence of those paths, so both directions of the
// prefix relation are hash look-ups.
void checkNesting(const std::vector<ModelResourceDescriptor>& resources) {
  // The views point into the finalRelativePath strings of `resources`, which must not change or
  // move during this call.
  std::unordered_set<std::string_view> laterPaths;
  std::unordered_set<std::string_view> laterPrefixes;
  std::optional<std::size_t> firstConflict;
  // The test decrements after comparing, so the body sees size - 1 down to 0, and an empty list is
  // skipped without the unsigned index wrapping.
  for (std::size_t index = resources.size(); index-- > 0;) {
    std::string_view path = resources[index].finalRelativePath;
    // A later resource at this path, or inside it.
    bool conflicts = laterPrefixes.contains(path);
    // A later resource at one of this path's ancestors. Slashes split whole
    // components, so "a/b" is no ancestor of "a/bc".
    for (std::size_t slash = path.find('/'); !conflicts && slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      conflicts = laterPaths.contains(path.substr(0, slash));
    }
    // Overwritten on each hit, so the backward pass ends with the smallest index. For "a/b", "c",
    // "a", the conflict shows at index 0, where the ancestor "a" is found among the later paths,
    // and the first resource is named.
    if (conflicts) firstConflict = index;
    laterPaths.insert(path);
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      laterPrefixes.insert(path.substr(0, slash));
    }
    // The full path is added along with its prefixes so that two resources with the same path
    // conflict through the first look-up.
    laterPrefixes.insert(path);
  }
  if (firstConflict) throw CatalogError::invalidResource(resources[*firstConflict].id);
}

bool satisfiesSetRules(const ModelResourceConfigurationSet& set,
                       const std::unordered_map<std::string, ModelResourceDescriptor>& resourcesByID) {
  // A set has to require something; a set with only optional resources is refused.
  if (set.id.empty() || set.requiredResourceIDs.empty()) return false;
  // One set of seen IDs spans both lists, so an ID may be neither repeated within a list nor be
  // both required and optional.
  std::unordered_set<std::string> seen;
  for (const auto* list : {&set.requiredResourceIDs, &set.optionalResourceIDs}) {
    for (const std::string& id : *list) {
      if (!seen.insert(id).second || !resourcesByID.contains(id)) return false;
    }
  }
  return true;
}

}  // namespace

// Applies no rules and holds no configuration sets, so resolving any set ID on the result throws
// unknownConfigurationSetID. When IDs repeat, the map keeps the first descriptor while the list
// keeps them all.
ModelResourceCatalog ModelResourceCatalog::unvalidatedForTesting(std::vector<ModelResourceDescriptor> resources) {
  ModelResourceCatalog catalog;
  for (const auto& resource : resources) catalog.resourcesByID_.emplace(resource.id, resource);
  catalog.resources_ = std::move(resources);
  return catalog;
}

ModelResourceCatalog ModelResourceCatalog::decode(std::string_view data) {
  Payload payload = decodePayload(data);
  // Compared after the whole payload has been read, so another version is reported as such only if
  // its document still has this shape; otherwise decodingFailed was thrown first.
  if (payload.schemaVersion != 1) throw CatalogError::unsupportedSchemaVersion(payload.schemaVersion);

  ModelResourceCatalog catalog;
  for (const auto& resource : payload.resources) {
    // emplace refuses an ID it already holds. Testing this before the other rules reports a
    // repeated ID as a duplicate even if the second record is also invalid.
    if (!catalog.resourcesByID_.emplace(resource.id, resource).second) {
      throw CatalogError::duplicateResourceID(resource.id);
    }
    if (!satisfiesResourceRules(resource)) throw CatalogError::invalidResource(resource.id);
  }
  // Runs once every resource has passed its own rules, so the paths being compared are already
  // known to be valid relative paths.
  checkNesting(payload.resources);
  for (const auto& set : payload.configurationSets) {
    if (!catalog.configurationSetsByID_.emplace(set.id, set).second) {
      throw CatalogError::duplicateConfigurationSetID(set.id);
    }
    // Needs resourcesByID_ to be complete, which is why the sets are handled after all the
    // resources.
    if (!satisfiesSetRules(set, catalog.resourcesByID_)) throw CatalogError::invalidConfigurationSet(set.id);
  }
  catalog.schemaVersion_ = 1;
  // The maps hold their own copies, so the payload vectors can be moved from once the loops no
  // longer read them.
  catalog.resources_ = std::move(payload.resources);
  catalog.configurationSets_ = std::move(payload.configurationSets);
  return catalog;
}

ModelResourceCatalog::Resolution ModelResourceCatalog::resourcesForConfigurationSetIDs(
    const std::vector<std::string>& setIDs, bool includeOptional) const {
  // All set IDs are looked up before anything is merged, so one unknown ID fails the whole
  // request. The pointers refer into configurationSetsByID_, which this const method does not
  // change.
  std::vector<const ModelResourceConfigurationSet*> sets;
  for (const std::string& id : setIDs) {
    auto it = configurationSetsByID_.find(id);
    if (it == configurationSetsByID_.end()) throw CatalogError::unknownConfigurationSetID(id);
    sets.push_back(&it->second);
  }

  // Shared by the required and optional passes: an ID goes into the group that lists it first, and
  // later mentions are skipped.
  std::unordered_set<std::string> listed;
  std::vector<std::string> requiredIDs;
  std::vector<std::string> optionalIDs;
  for (const auto* set : sets) {
    for (const std::string& id : set->requiredResourceIDs) {
      if (listed.insert(id).second) requiredIDs.push_back(id);
    }
  }
  // Starts only after the required IDs of every set are in. If one set offers D and another
  // requires it, D comes out as required whatever the order of the sets.
  if (includeOptional) {
    for (const auto* set : sets) {
      for (const std::string& id : set->optionalResourceIDs) {
        if (listed.insert(id).second) optionalIDs.push_back(id);
      }
    }
  }

  auto descriptors = [&](const std::vector<std::string>& ids) {
    std::vector<ModelResourceDescriptor> result;
    result.reserve(ids.size());
    for (const std::string& id : ids) {
      auto it = resourcesByID_.find(id);
      // For a decoded catalog, satisfiesSetRules has already ensured that each listed ID exists,
      // so this throw guards that rule instead of dereferencing the end iterator.
      if (it == resourcesByID_.end()) throw CatalogError::unknownResourceID(id);
      result.push_back(it->second);
    }
    return result;
  };
  Resolution resolution;
  resolution.required = descriptors(requiredIDs);
  // Without includeOptional the ID list is empty, and so is this group.
  resolution.optional = descriptors(optionalIDs);
  return resolution;
}

}  // namespace korvello
