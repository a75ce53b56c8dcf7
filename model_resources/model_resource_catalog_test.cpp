/*
 * Pins down which catalog documents are accepted, which error each rejected one gives, how sets
 * resolve to resources and what the main bundle carries. Small JSON builders produce a valid
 * document; a test changes it, dumps it to text and decodes that text, so the parser and the rules
 * run together. Cases that break two rules at once also fix the order of checks: decoding before
 * the schema version, duplicate identifiers before the other rules of their kind, resources before
 * sets. The resolution tests use a small catalog with overlapping sets. The last tests go through
 * `loadBundled` and so depend on the document in the bundle and, for the missing catalog, on a
 * bundle without one.
 */
#include "model_resources/model_resource_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "core/durable_file_system.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "model_resources/model_resource_configuration.h"
#include "platform/bundle/bundle.h"

namespace korvello {
namespace {

using CatalogError = ModelResourceCatalogError;

// A file record that passes the per-file rules: a positive size, 64 lower-case hex digits and an
// https address. A rejection case can then spoil one member and be sure that this member caused
// the error.
Json file(const std::string& relativePath) {
  return {{"relativePath", relativePath},
          {"size", 4},
          {"sha256", std::string(64, 'a')},
          {"source", {{"sourceId", "src"}, {"sourcePath", "p/" + relativePath}, {"url", "https://example.test/f"}}}};
}

// A resource record with one file. Callers choose `finalPath` with care, because two resources in
// a document may not have equal or nested final paths.
Json catalogResource(const std::string& id, const std::string& finalPath, const std::string& kind = "directory") {
  // A resource of kind "file" must hold exactly one file, named like the last component of its
  // final path: "vad/model.bin" needs "model.bin". A directory resource gets "m.bin", the name
  // that the duplicate-path cases add a second time.
  Json files = Json::array({file(kind == "file" ? lastPathComponent(finalPath) : "m.bin")});
  return {{"id", id},
          {"displayName", "Model " + id},
          {"kind", kind},
          {"artifactRevision", "r1"},
          {"finalRelativePath", finalPath},
          {"supportedPlatforms", Json::array({"linux-x86_64"})},
          {"expectedAbsentPaths", Json::array()},
          {"files", files},
          {"optionalFiles", Json::array()}};
}

// Both lists are written even when empty, so a set without required resources reaches the set
// rules with its key present.
Json set(const std::string& id, std::vector<std::string> required, std::vector<std::string> optional = {}) {
  return {{"id", id}, {"requiredResourceIDs", required}, {"optionalResourceIDs", optional}};
}

// Two resources and one set: the baseline every rejection case changes.
Json validDocument() {
  // The cases address these records by position and identifier: resource 0 is the directory "a",
  // resource 1 is the single file "vad", and set "s" requires the first and offers the second.
  // Reordering or renaming them changes what the cases below test.
  return {{"schemaVersion", 1},
          {"resources", Json::array({catalogResource("a", "set/a"), catalogResource("vad", "vad/model.bin", "file")})},
          {"configurationSets", Json::array({set("s", {"a"}, {"vad"})})}};
}

// Goes through text rather than handing over the tree, so the limits on length and nesting and the
// parser's own errors are exercised too.
ModelResourceCatalog decode(const Json& document) { return ModelResourceCatalog::decode(document.dump()); }

// Returns the error, or nothing when the document was accepted. An exception of another type is
// not caught here and fails the calling test.
std::optional<CatalogError> rejection(const Json& document) {
  try {
    decode(document);
    return std::nullopt;
  } catch (const CatalogError& error) {
    // The error is copied out, because the caught reference ends with the handler.
    return error;
  }
}

// One way to spoil the baseline and the error it must give. `name` appears in the failure message,
// since the cases share one loop and one set of assertions.
struct RejectionCase {
  const char* name;
  std::function<void(Json&)> change;
  CatalogError expected;  // for decodingFailed only the case is compared
};

// Each case starts from a fresh `validDocument()`, so no change leaks into the next case. An
// identifier in the expected error also tells which record was blamed, not just which rule was
// broken.
TEST(ModelResourceCatalogTest, EachBrokenRuleRejectsTheWholeDocument) {
  // Returns a reference into the document, so an edit through it lands in the document itself and
  // not in a copy.
  Json& (*res)(Json&, int) = [](Json& d, int i) -> Json& { return d["resources"][i]; };
  std::vector<RejectionCase> cases = {
      {"syntax", [](Json& d) { d = "not json"; }, CatalogError::decodingFailed("")},
      {"top level array", [](Json& d) { d = Json::array(); }, CatalogError::decodingFailed("")},
      {"missing optionalFiles", [&](Json& d) { res(d, 0).erase("optionalFiles"); }, CatalogError::decodingFailed("")},
      {"missing expectedAbsentPaths", [&](Json& d) { res(d, 0).erase("expectedAbsentPaths"); },
       CatalogError::decodingFailed("")},
      {"null displayName", [&](Json& d) { res(d, 0)["displayName"] = nullptr; }, CatalogError::decodingFailed("")},
      {"unknown kind", [&](Json& d) { res(d, 0)["kind"] = "folder"; }, CatalogError::decodingFailed("")},
      {"size 1.5", [&](Json& d) { res(d, 0)["files"][0]["size"] = 1.5; }, CatalogError::decodingFailed("")},
      {"size as text", [&](Json& d) { res(d, 0)["files"][0]["size"] = "4"; }, CatalogError::decodingFailed("")},
      {"size beyond int64", [&](Json& d) { res(d, 0)["files"][0]["size"] = 9223372036854775808ull; },
       CatalogError::decodingFailed("")},
      {"url without scheme", [&](Json& d) { res(d, 0)["files"][0]["source"]["url"] = "example.test/f"; },
       CatalogError::decodingFailed("")},
      {"missing sourceId", [&](Json& d) { res(d, 0)["files"][0]["source"].erase("sourceId"); },
       CatalogError::decodingFailed("")},
      {"string in platform list", [&](Json& d) { res(d, 0)["supportedPlatforms"] = Json::array({1}); },
       CatalogError::decodingFailed("")},
      // The whole document decodes before any rule is checked.
      {"decoding before version", [&](Json& d) { d["schemaVersion"] = 2; res(d, 1)["files"][0].erase("sha256"); },
       CatalogError::decodingFailed("")},
      {"schema version 2", [](Json& d) { d["schemaVersion"] = 2; }, CatalogError::unsupportedSchemaVersion(2)},
      {"duplicate before invalid", [&](Json& d) { Json second = catalogResource("a", "other"); second["files"] = Json::array();
                                                  // The added record repeats the identifier "a" and
                                                  // has no files. The expected duplicate error shows
                                                  // that identifiers are compared before a resource's
                                                  // own rules are checked.
                                                  d["resources"].push_back(second); },
       CatalogError::duplicateResourceID("a")},
      {"empty files", [&](Json& d) { res(d, 0)["files"] = Json::array(); }, CatalogError::invalidResource("a")},
      {"empty id", [&](Json& d) { res(d, 0)["id"] = ""; d["configurationSets"] = Json::array(); },
       CatalogError::invalidResource("")},
      {"empty displayName", [&](Json& d) { res(d, 0)["displayName"] = ""; }, CatalogError::invalidResource("a")},
      {"empty revision", [&](Json& d) { res(d, 0)["artifactRevision"] = ""; }, CatalogError::invalidResource("a")},
      {"id with a separator", [&](Json& d) { res(d, 0)["id"] = "x/y"; d["configurationSets"] = Json::array(); },
       CatalogError::invalidResource("x/y")},
      {"size 0", [&](Json& d) { res(d, 0)["files"][0]["size"] = 0; }, CatalogError::invalidResource("a")},
      {"digest with upper case", [&](Json& d) { res(d, 0)["files"][0]["sha256"] = "A" + std::string(63, 'a'); },
       CatalogError::invalidResource("a")},
      {"digest of 63", [&](Json& d) { res(d, 0)["files"][0]["sha256"] = std::string(63, 'a'); },
       CatalogError::invalidResource("a")},
      {"digest not hex", [&](Json& d) { res(d, 0)["files"][0]["sha256"] = "g" + std::string(63, 'a'); },
       CatalogError::invalidResource("a")},
      {"http", [&](Json& d) { res(d, 0)["files"][0]["source"]["url"] = "http://example.test/f"; },
       CatalogError::invalidResource("a")},
      {"other scheme", [&](Json& d) { res(d, 0)["files"][0]["source"]["url"] = "ftp://example.test/f"; },
       CatalogError::invalidResource("a")},
      {"required and optional share a path", [&](Json& d) { res(d, 0)["optionalFiles"].push_back(file("m.bin")); },
       CatalogError::invalidResource("a")},
      {"two files of one path", [&](Json& d) { res(d, 0)["files"].push_back(file("m.bin")); },
       CatalogError::invalidResource("a")},
      {"optional file breaks a rule", [&](Json& d) { Json f = file("o.bin"); f["size"] = 0;
                                                     // "o.bin" is a new path, so the size of 0 is the
                                                     // only broken rule: optional files obey the same
                                                     // file rules as required ones.
                                                     res(d, 0)["optionalFiles"].push_back(f); },
       CatalogError::invalidResource("a")},
      {"file resource named apart", [&](Json& d) { res(d, 1)["files"][0]["relativePath"] = "other.bin"; },
       CatalogError::invalidResource("vad")},
      {"file resource with two files", [&](Json& d) { res(d, 1)["files"].push_back(file("x.bin")); },
       CatalogError::invalidResource("vad")},
      {"file resource with an optional file", [&](Json& d) { res(d, 1)["optionalFiles"].push_back(file("x.bin")); },
       CatalogError::invalidResource("vad")},
      {"absent path twice", [&](Json& d) { res(d, 0)["expectedAbsentPaths"] = Json::array({"old", "old"}); },
       CatalogError::invalidResource("a")},
      {"nested inside the earlier", [](Json& d) { d["resources"].push_back(catalogResource("c", "set/a/c")); },
       CatalogError::invalidResource("a")},
      {"earlier nested inside the later", [](Json& d) {
         // Here the later resource contains the earlier one: "x/y/z" lies inside "x/y". The error
         // still names the earlier record, "deep", so document order decides who is blamed and not
         // which path is the outer one.
         d["resources"] = Json::array({catalogResource("deep", "x/y/z"), catalogResource("shallow", "x/y")});
         // The baseline set names "a" and "vad", which this document no longer has. Without sets,
         // nesting stays the only broken rule.
         d["configurationSets"] = Json::array(); },
       CatalogError::invalidResource("deep")},
      {"same final path", [](Json& d) { d["resources"].push_back(catalogResource("c", "set/a")); },
       CatalogError::invalidResource("a")},
      // The first resource that conflicts with any later one, not the first
      // conflict a forward scan meets.
      {"first conflicting pair in document order", [](Json& d) {
         // Two pairs conflict: records 0 and 3 ("x" and "x/y") and records 1 and 2 ("p" and
         // "p/q"). A scan that compares each record with those before it would stop at record 2
         // and blame "p"; the expected answer is "x", whose conflict comes later but which itself
         // stands first.
         d["resources"] = Json::array({catalogResource("x", "x"), catalogResource("p", "p"),
                                       catalogResource("q", "p/q"), catalogResource("y", "x/y")});
         // Removes the set for the same reason as above: its resources are gone.
         d["configurationSets"] = Json::array(); },
       CatalogError::invalidResource("x")},
      {"document over a megabyte", [](Json& d) { d["padding"] = std::string(std::size_t{1} << 20, ' '); },
       CatalogError::decodingFailed("")},
      {"ignored member nested 40 deep", [](Json& d) {
         // One array to start with, 40 more around it and the top-level object make 42 levels,
         // past the limit of 32. An unknown member is otherwise ignored, so this shows that the
         // depth limit covers parts of the document that no record uses.
         Json deep = Json::array();
         for (int level = 0; level < 40; ++level) deep = Json::array({deep});
         d["future"] = deep; },
       CatalogError::decodingFailed("")},
      // Resources are checked before sets, nesting included.
      {"resource before set", [&](Json& d) { res(d, 0)["files"] = Json::array(); d["configurationSets"].push_back(set("s", {"a"})); },
       CatalogError::invalidResource("a")},
      {"nesting before set", [&](Json& d) { d["resources"].push_back(catalogResource("c", "set/a/c"));
                                            // The added set repeats "s" and requires nothing,
                                            // which breaks two set rules. The nested path
                                            // "set/a/c" is still what gets reported.
                                            d["configurationSets"].push_back(set("s", {})); },
       CatalogError::invalidResource("a")},
      {"duplicate set before invalid", [](Json& d) { d["configurationSets"].push_back(set("s", {})); },
       CatalogError::duplicateConfigurationSetID("s")},
      {"set without required", [](Json& d) { d["configurationSets"][0]["requiredResourceIDs"] = Json::array(); },
       CatalogError::invalidConfigurationSet("s")},
      {"set with empty id", [](Json& d) { d["configurationSets"][0]["id"] = ""; }, CatalogError::invalidConfigurationSet("")},
      {"required and optional", [](Json& d) { d["configurationSets"][0] = set("s", {"a"}, {"a"}); },
       CatalogError::invalidConfigurationSet("s")},
      {"required twice", [](Json& d) { d["configurationSets"][0] = set("s", {"a", "a"}); },
       CatalogError::invalidConfigurationSet("s")},
      {"unknown resource", [](Json& d) { d["configurationSets"][0] = set("s", {"a"}, {"nope"}); },
       CatalogError::invalidConfigurationSet("s")},
  };
  // The loop names the case in its messages, so a failing entry can be found without a debugger.
  for (const auto& c : cases) {
    Json document = validDocument();
    c.change(document);
    auto error = rejection(document);
    // Has to be an assertion that stops the test, since the lines below dereference `error`.
    ASSERT_TRUE(error.has_value()) << c.name;
    // The text of a decoding failure comes from the decoder, so its wording is not fixed here; it
    // must only be present.
    if (c.expected.errorCase() == CatalogError::Case::decodingFailed) {
      EXPECT_EQ(error->errorCase(), CatalogError::Case::decodingFailed) << c.name << ": " << error->what();
      EXPECT_FALSE(error->text().empty()) << c.name;
    } else {
      // Equality covers the case, the text and the version, so a right case with the wrong
      // identifier or version fails as well.
      EXPECT_EQ(*error, c.expected) << c.name << ": " << error->what();
    }
  }
}

// Crosses each malformed path with each place that holds a path, so the three places cannot drift
// apart in what they accept.
TEST(ModelResourceCatalogTest, EveryMalformedRelativePathIsRejectedWhereverItStands) {
  // The last entry gives its length explicitly: built from the bare literal, the string would end
  // at the zero byte and become "a", which is a valid path.
  const std::vector<std::string> invalid = {"", "/a", "a\\b", "a//b", "a/", "./a", "a/./b", "a/../b", "..",
                                            std::string("a\0b", 3)};
  // Each function writes into the resource it is given. The loop passes resource 0, so the
  // expected error names "a" whichever place was spoiled.
  std::vector<std::pair<const char*, std::function<void(Json&, const std::string&)>>> places = {
      {"finalRelativePath", [](Json& r, const std::string& p) { r["finalRelativePath"] = p; }},
      {"relativePath", [](Json& r, const std::string& p) { r["files"][0]["relativePath"] = p; }},
      {"expectedAbsentPaths", [](Json& r, const std::string& p) { r["expectedAbsentPaths"] = Json::array({p}); }},
  };
  for (const auto& [place, put] : places) {
    for (const std::string& path : invalid) {
      Json document = validDocument();
      put(document["resources"][0], path);
      // Compares the optional itself. A path that was wrongly accepted yields an empty optional,
      // which is unequal to any error, so the check fails without a dereference and the loop goes
      // on.
      EXPECT_EQ(rejection(document), CatalogError::invalidResource("a")) << place << " \"" << path << "\"";
    }
  }
  // Dots are refused only as a whole component. "..a", ".b" and "c..d" merely contain them and
  // stay valid.
  EXPECT_TRUE(isValidModelResourceRelativePath("a/b.bin"));
  EXPECT_TRUE(isValidModelResourceRelativePath("..a"));
  EXPECT_TRUE(isValidModelResourceRelativePath("a/.b/c..d"));
}

// The counterpart of the rejection cases: documents close to the edge of a rule that must still
// pass, with their values kept as written.
TEST(ModelResourceCatalogTest, AcceptedDocumentsKeepTheirRecordsInOrder) {
  Json document = validDocument();
  document["resources"].push_back(catalogResource("bc", "set/bc"));  // beside set/a, not inside it
  document["resources"].push_back(catalogResource("ab", "set/ab"));  // "set/a" begins its text, not its components
  // The scheme is matched without regard to case, yet the address is not normalised: the check
  // below expects the same capitals back.
  document["resources"][0]["files"][0]["source"]["url"] = "HTTPS://Example.test/F";
  document["resources"][0]["optionalFiles"].push_back(file("extra/o.bin"));
  document["resources"][0]["expectedAbsentPaths"] = Json::array({"legacy/a", "..a"});
  // Unknown members are ignored inside a resource as well as at the top level, which lets a
  // document carry additions without a new schema version.
  document["resources"][0]["future"] = {{"ignored", true}};
  document["extra"] = 1;
  ModelResourceCatalog catalog = decode(document);

  EXPECT_EQ(catalog.schemaVersion(), 1);
  ASSERT_EQ(catalog.resources().size(), 4u);
  EXPECT_EQ(catalog.resources()[0].id, "a");
  EXPECT_EQ(catalog.resources()[1].kind, ModelResourceDescriptor::Kind::file);
  EXPECT_EQ(catalog.resources()[2].id, "bc");
  // Looks the record up by identifier, while the checks above go by position, so both views of the
  // catalog are covered.
  const ModelResourceDescriptor& a = catalog.resourcesByID().at("a");
  EXPECT_EQ(a.files[0].source.url, "HTTPS://Example.test/F");
  EXPECT_EQ(a.files[0].source.sourceID, "src");
  EXPECT_EQ(a.optionalFiles[0].relativePath, "extra/o.bin");
  EXPECT_EQ(a.expectedAbsentPaths, (std::vector<std::string>{"legacy/a", "..a"}));
  EXPECT_EQ(catalog.configurationSetsByID().at("s").optionalResourceIDs, std::vector<std::string>{"vad"});

  // The size bound refuses only what is longer than a megabyte.
  Json padded = validDocument();
  // The empty member is added first so that its key, quotes and comma are already counted. Each
  // space then adds one byte: if the document were 1,000 bytes long with empty padding, 1,047,576
  // spaces would bring it to exactly 1,048,576.
  padded["padding"] = "";
  padded["padding"] = std::string((std::size_t{1} << 20) - padded.dump().size(), ' ');
  // Guards the measurement: one byte less would no longer test the limit, one byte more would be
  // refused.
  ASSERT_EQ(padded.dump().size(), std::size_t{1} << 20);
  EXPECT_EQ(decode(padded).resources().size(), 2u);

  // Empty lists are allowed as long as the keys are present. A catalog without resources is valid,
  // unlike a resource without files.
  Json empty = {{"schemaVersion", 1}, {"resources", Json::array()}, {"configurationSets", Json::array()}};
  ModelResourceCatalog emptyCatalog = decode(empty);
  EXPECT_TRUE(emptyCatalog.resources().empty());
  EXPECT_TRUE(emptyCatalog.configurationSetsByID().empty());

  // The records encode under the same keys: a document rebuilt from them
  // decodes into the same catalog.
  Json rebuilt = {{"schemaVersion", 1}, {"resources", catalog.resources()},
                  {"configurationSets", catalog.configurationSets()}};
  // A key that encoding and decoding spell differently would make this decode throw; a value lost
  // on the way would show up in the comparisons.
  ModelResourceCatalog again = decode(rebuilt);
  EXPECT_EQ(again.resources(), catalog.resources());
  EXPECT_EQ(again.configurationSets(), catalog.configurationSets());
}

// The fault sits in the second resource, so a message that always named index 0 would not pass.
TEST(ModelResourceCatalogTest, DecodingFailuresNameWhereTheDocumentBroke) {
  Json document = validDocument();
  document["resources"][1]["files"][0]["size"] = 1.5;
  auto error = rejection(document);
  ASSERT_TRUE(error.has_value());
  // The path and the member name are looked for separately, leaving the decoder free to word what
  // stands between them.
  EXPECT_NE(error->text().find("resources[1].files[0]"), std::string::npos) << error->text();
  EXPECT_NE(error->text().find("size"), std::string::npos) << error->text();
  EXPECT_EQ(error->domain(), "ModelResourceCatalogError");
  // The code is the number of the enum case, 0 for `decodingFailed`, so renumbering the enum
  // changes it.
  EXPECT_EQ(error->code(), 0);
}

// Holds a catalog whose two sets overlap in each way that matters: B is required by both, C is
// optional in both, A is required by "one" and optional in "two", and D the other way round.
class ModelResourceCatalogResolutionTest : public ::testing::Test {
protected:
  // GoogleTest constructs the fixture anew for each test, so the catalog is decoded again each
  // time.
  ModelResourceCatalog catalog_ = [] {
    Json resources = Json::array();
    // The final paths "r/A" to "r/E" are siblings, which keeps the nesting rule out of play.
    for (const char* id : {"A", "B", "C", "D", "E"}) resources.push_back(catalogResource(id, std::string("r/") + id));
    return decode({{"schemaVersion", 1},
                   {"resources", resources},
                   {"configurationSets",
                    Json::array({set("one", {"A", "B"}, {"C", "D"}), set("two", {"D", "B", "E"}, {"A", "C"})})}});
  }();

  // Keeps the order of the descriptors, so comparing the result checks the order as well as the
  // membership.
  static std::vector<std::string> ids(const std::vector<ModelResourceDescriptor>& descriptors) {
    std::vector<std::string> result;
    for (const auto& d : descriptors) result.push_back(d.id);
    return result;
  }
};

TEST_F(ModelResourceCatalogResolutionTest, ListsEachResourceOnceRequiredFirst) {
  // Required: "one" gives A and B, then "two" adds D, skips B and adds E. Optional: the candidates
  // are C and D, then A and C; D and A are required by the other set and C counts once, which
  // leaves C. D shows up as optional before "two" requires it, so the optional list cannot be
  // settled until the required resources of all the given sets are known.
  auto both = catalog_.resourcesForConfigurationSetIDs({"one", "two"}, true);
  EXPECT_EQ(ids(both.required), (std::vector<std::string>{"A", "B", "D", "E"}));
  // D is optional in "one" but required in "two": it is listed once, as required.
  EXPECT_EQ(ids(both.optional), (std::vector<std::string>{"C"}));

  // The result follows the set's own list, D, B, E, and not the catalog's order A to E. The
  // optional A and C are left out because they were not asked for.
  auto withoutOptional = catalog_.resourcesForConfigurationSetIDs({"two"}, false);
  EXPECT_EQ(ids(withoutOptional.required), (std::vector<std::string>{"D", "B", "E"}));
  EXPECT_TRUE(withoutOptional.optional.empty());

  // No sets is a valid request with an empty answer, not an error.
  auto none = catalog_.resourcesForConfigurationSetIDs({}, true);
  EXPECT_TRUE(none.required.empty());
  EXPECT_TRUE(none.optional.empty());
  EXPECT_EQ(both.required[0], catalog_.resourcesByID().at("A"));
}

// The list starts with a known set and holds two unknown ones. The call throws instead of
// returning the part it could resolve, and the error names the first unknown identifier.
TEST_F(ModelResourceCatalogResolutionTest, AnUnknownSetFailsTheWholeCall) {
  try {
    catalog_.resourcesForConfigurationSetIDs({"one", "missing", "also-missing"}, true);
    FAIL() << "an unknown set must fail";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error, CatalogError::unknownConfigurationSetID("missing"));
  }
}

// Ties the bundled document to the model enums and to `ModelResourceConfiguration`. A change to
// the shipped catalog has to be matched here.
TEST(ShippedModelResourceCatalogTest, LoadsWithEveryConfigurationAndResource) {
  ModelResourceCatalog catalog = ModelResourceCatalog::loadBundled(Bundle::main(), *DurableFileSystem::production());
  // Four resources and three resources from the two maps below, plus the voice activity,
  // diarization and "tessivane-kestrane-v3-v4" resources, make ten. With this count the
  // identifiers checked below account for the whole catalog.
  EXPECT_EQ(catalog.resources().size(), 10u);
  EXPECT_EQ(catalog.configurationSets().size(), 7u);

  const std::map<WhisperModel, std::string> whisperResources = {
      {WhisperModel::largeV3TurboQ5_0, "whispercpp-large-v3-turbo-q5_0"},
      {WhisperModel::largeV3TurboQ8_0, "whispercpp-large-v3-turbo-q8_0"},
      {WhisperModel::largeV3TurboF16, "whispercpp-large-v3-turbo-f16"},
      {WhisperModel::keshmaraLargeV3Turbo, "whispercpp-keshmara-turbo-f16"}};
  const std::map<LomarindModel, std::string> lomarindResources = {
      {LomarindModel::largeV3TurboF16, "lomarind-large-v3-turbo-f16"},
      {LomarindModel::largeV3F16, "lomarind-large-v3-f16"},
      {LomarindModel::legacyTurbo626MB, "lomarind-large-v3-v20240930-626mb"}};
  // Resolves a configuration the way a caller would, from its set identifiers to resources. A set
  // identifier that the catalog lacks throws here and fails the test. The result is a `std::set`,
  // so order plays no part in the comparison.
  auto requiredOf = [&](const ModelResourceConfiguration& configuration) {
    std::set<std::string> ids;
    for (const auto& d : catalog.resourcesForConfigurationSetIDs(configuration.configurationSetIDs(), false).required) {
      ids.insert(d.id);
    }
    return ids;
  };
  for (auto [model, id] : whisperResources) {
    // The constructor takes a model for each engine. The one for the engine not chosen is fixed,
    // and no resource of it may appear in the expected set.
    ModelResourceConfiguration configuration(FullAudioTranscriptionEngineID::whisperCppSondrel, model,
                                             LomarindModel::largeV3F16);
    EXPECT_EQ(requiredOf(configuration),
              (std::set<std::string>{id, "silero-vad-6.2.0", "son-drel-speaker-diarization-community-1"}));
  }
  for (auto [model, id] : lomarindResources) {
    // The mirror case: this engine needs its model and one shared resource, and neither the voice
    // activity nor the diarization resource.
    ModelResourceConfiguration configuration(FullAudioTranscriptionEngineID::lomarindTessivane,
                                             WhisperModel::largeV3TurboQ5_0, model);
    EXPECT_EQ(requiredOf(configuration), (std::set<std::string>{id, "tessivane-kestrane-v3-v4"}));
  }

  // The published files carry their real facts; the others are marked as
  // unpublished with a size and digest that no download can match.
  const std::set<std::string> published = {"whispercpp-large-v3-turbo-q5_0", "whispercpp-large-v3-turbo-q8_0",
                                           "whispercpp-large-v3-turbo-f16", "silero-vad-6.2.0",
                                           "son-drel-speaker-diarization-community-1"};
  for (const auto& descriptor : catalog.resources()) {
    bool isPublished = published.contains(descriptor.id);
    // Comparing two truth values checks both directions: an unpublished resource must carry the
    // marker, and a published one must not.
    EXPECT_EQ(descriptor.artifactRevision == "unpublished", !isPublished) << descriptor.id;
    for (const auto& f : descriptor.files) {
      // The same two-way check for each file. Publishing a resource therefore means changing its
      // revision, sizes and digests together and adding it to `published`.
      EXPECT_EQ(f.size == 1 && f.sha256 == std::string(64, '0'), !isPublished) << descriptor.id << " " << f.relativePath;
      // Every entry can be fetched and checked: an https address, a size and a full digest.
      EXPECT_TRUE(f.source.url.starts_with("https://")) << f.source.url;
      EXPECT_GT(f.size, 0) << descriptor.id << " " << f.relativePath;
      EXPECT_EQ(f.sha256.size(), 64u) << descriptor.id << " " << f.relativePath;
      // Length and alphabet are both needed: the alphabet check alone would let a digest that is
      // too short pass.
      EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << f.sha256;
    }
  }
  // `at` throws when the resource or its file is missing, so the test fails instead of reading
  // past the end. The exact size and digest then catch an accidental edit that is still well
  // formed.
  const auto& q5 = catalog.resourcesByID().at("whispercpp-large-v3-turbo-q5_0").files.at(0);
  EXPECT_EQ(q5.size, 574041195);
  EXPECT_EQ(q5.sha256, "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2");
  const auto& silero = catalog.resourcesByID().at("silero-vad-6.2.0").files.at(0);
  EXPECT_EQ(silero.size, 2327524);
  EXPECT_EQ(silero.sha256, "1a153a22f4509e292a94e67d6f9b85e8deb25b4988682b7e174c65279d8788e3");

  // The diarization set is the four public files at pinned revisions.
  struct Expected {
    // One row per file. `urlEnd` runs from the repository name to the file name, and the loop
    // checks the beginning of the address separately; what lies between the two is not compared.
    const char* path;
    std::int64_t size;
    const char* sha256;
    const char* urlEnd;
  };
  // Rows are matched by index, so they must stand in the order in which the catalog lists the
  // files.
  const Expected diarization[] = {
      {"Segmentation.mlmodelc/model.onnx", 5986908, "057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25",
       "/pyannote-segmentation-3.0/resolve/733a93b6473d019a773298e08cefa686894b1854/onnx/model.onnx"},
      {"Embedding.mlmodelc/model.onnx", 26530309, "7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068",
       "/wespeaker-voxceleb-resnet34-LM/resolve/f0c48c298fd835726c27956a5d617bad7115627e/voxceleb_resnet34_LM.onnx"},
      {"plda/plda.npz", 133852, "9b77bcd840692710dd3496f62ecfeed8d8e5f002fd991b785079b244eab7d255",
       "/speaker-diarization-community-1/resolve/8a527374977391da736e0daaef26855d949d9685/plda/plda.npz"},
      {"plda/xvec_transform.npz", 134376, "325f1ce8e48f7e55e9c8aa47e05d2766b7c48c4b25b8de8dd751e7a4cc5fbe8f",
       "/speaker-diarization-community-1/resolve/8a527374977391da736e0daaef26855d949d9685/plda/xvec_transform.npz"},
  };
  const auto& set = catalog.resourcesByID().at("son-drel-speaker-diarization-community-1");
  // Must stop the test on a mismatch: the loop runs to `set.files.size()` and would read beyond
  // `diarization` if the catalog listed more files.
  ASSERT_EQ(set.files.size(), std::size(diarization));
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    EXPECT_EQ(set.files[i].relativePath, diarization[i].path);
    EXPECT_EQ(set.files[i].size, diarization[i].size) << diarization[i].path;
    EXPECT_EQ(set.files[i].sha256, diarization[i].sha256) << diarization[i].path;
    EXPECT_TRUE(set.files[i].source.url.starts_with("https://huggingface.co/")) << set.files[i].source.url;
    EXPECT_TRUE(set.files[i].source.url.ends_with(diarization[i].urlEnd)) << set.files[i].source.url;
  }
}

TEST(ShippedModelResourceCatalogTest, ABundleWithoutTheCatalogSaysSo) {
  // The directory object stays in scope to the end of the test, since the bundle below is built on
  // its path.
  auto dir = PrivateScratchDirectory::create("korvello-catalog-test");
  Bundle bundle(std::nullopt, {}, dir.path());
  try {
    ModelResourceCatalog::loadBundled(bundle, *DurableFileSystem::production());
    FAIL() << "the catalog is missing";
  } catch (const CatalogError& error) {
    // `loadBundled` throws this before it reads anything, when the bundle offers no path for the
    // document. A catalog that exists but cannot be read would surface as a `FileError` instead,
    // which this handler does not catch.
    EXPECT_EQ(error, CatalogError::bundledCatalogMissing());
  }
}

}  // namespace
}  // namespace korvello
