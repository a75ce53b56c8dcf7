/*
 * Exercises both evaluations and the values derived from a selection state against a small fixture
 * catalog and a fake checker. A test sets the fake's answer per resource ID, runs the coroutine to
 * its end through blockingWait and compares the result. The fake also records its queries, which
 * shows the IDs asked for and their order. The fixture sizes are A 15, B 20, C 30 and D 40, and no
 * two selections of them have the same sum, so a total tells which resources were counted.
 */
#include "model_resources/model_resource_availability.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "model_resources/testing/fake_model_resource_checker.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::FakeModelResourceChecker;
using Availability = ModelResourceAvailability;
using Readiness = ModelResourceReadiness;
using Problem = ModelResourceProblem;

// The digest of 64 lower-case hex digits and the https URL satisfy the catalog's file rules; the
// caller has to supply a valid relative path and a size of at least 1.
Json file(const std::string& relativePath, std::int64_t size) {
  return {{"relativePath", relativePath},
          {"size", size},
          {"sha256", std::string(64, 'b')},
          {"source", {{"sourceId", "s"}, {"sourcePath", relativePath}, {"url", "https://example.test/x"}}}};
}

// For kind "file" the catalog demands that the last component of finalRelativePath equals the
// single file's name, so the path is taken from files[0], which must exist. A directory resource
// ends up under its ID.
Json resource(const std::string& id, const std::string& kind, Json files, Json optionalFiles = Json::array()) {
  return {{"id", id},           {"displayName", "Name of " + id},
          {"kind", kind},       {"artifactRevision", "1"},
          {"finalRelativePath", kind == "file" ? files[0]["relativePath"].get<std::string>() : id},
          {"supportedPlatforms", Json::array()},
          {"expectedAbsentPaths", Json::array()},
          {"files", files},     {"optionalFiles", optionalFiles}};
}

// The q5_0 configuration requires A, B and C and offers D; q8_0 requires A
// only; f16 has no set at all.
ModelResourceCatalog fixtureCatalog() {
  // The optional file of A is far larger than the rest, so counting it by mistake would give 1015
  // instead of 15.
  Json resources = Json::array({
      resource("A", "directory", Json::array({file("x.bin", 10), file("y/z.bin", 5)}),
               Json::array({file("opt.bin", 1000)})),
      resource("B", "file", Json::array({file("b.bin", 20)})),
      resource("C", "directory", Json::array({file("c.bin", 30)})),
      resource("D", "directory", Json::array({file("d.bin", 40)})),
  });
  // These IDs have to equal the strings that configurationSetIDs() yields for the configurations
  // built by whisper(), since the catalog looks them up by exact match.
  Json sets = Json::array({
      {{"id", "final.whispercpp-son-drel.q5_0"}, {"requiredResourceIDs", {"A", "B", "C"}},
       {"optionalResourceIDs", {"D"}}},
      {{"id", "final.whispercpp-son-drel.q8_0"}, {"requiredResourceIDs", {"A"}}, {"optionalResourceIDs", Json::array()}},
  });
  // The fixture goes through the real decoder and its validation, so a fixture that breaks a
  // catalog rule throws here before a test body runs.
  return ModelResourceCatalog::decode(
      Json{{"schemaVersion", 1}, {"resources", resources}, {"configurationSets", sets}}.dump());
}

// Only the model argument varies between tests, and it decides which fixture set is looked up.
ModelResourceConfiguration whisper(WhisperModel model) {
  return {FullAudioTranscriptionEngineID::whisperCppSondrel, model, LomarindModel::largeV3TurboF16};
}

class ModelResourceAvailabilityTest : public ::testing::Test {
protected:
  // Must be declared before availability_: members are initialized in declaration order, and
  // availability_ takes its own shared pointer to this checker.
  std::shared_ptr<FakeModelResourceChecker> checker_ = std::make_shared<FakeModelResourceChecker>();
  Availability availability_{fixtureCatalog(), checker_, FileURL::directory("/data/models")};
  const ModelResourceConfiguration q5_ = whisper(WhisperModel::largeV3TurboQ5_0);

  Readiness ready(const std::string& id) { return Readiness::ready({id, FileURL::directory("/data/models/" + id), {}}); }
  Readiness missing(const std::string& id) { return Readiness::missing(FileURL::directory("/data/models/" + id)); }
  // A hash mismatch counts as damage, so a resource with this answer still contributes its bytes
  // to missingInstallationBytes().
  Readiness invalid(const std::string& id) {
    return Readiness::invalid(Problem::hashMismatch(id, "/data/models/" + id + "/x"));
  }

  Availability::RequiredReadiness required(const ModelResourceConfiguration& configuration) {
    // Blocking until the result is there keeps availability_ alive and unchanged for the whole
    // evaluation, as the coroutine needs.
    return blockingWait([&] { return availability_.requiredReadiness(configuration); });
  }
  Availability::SelectionState selection(const ModelResourceConfiguration& configuration) {
    return blockingWait([&] { return availability_.selectionState(configuration); });
  }
};

TEST_F(ModelResourceAvailabilityTest, RequiredReadinessRanksInvalidOverMissingOverReady) {
  using RR = Availability::RequiredReadiness;
  struct Case {
    const char* name;
    std::map<std::string, std::optional<Readiness>> answers;  // nullopt: the checker omits it
    RR expected;
  };
  // The resource order is A, B, C. In the first case D is invalid, yet the verdict is Ready
  // because an optional resource is not asked about. The mixed cases put a missing resource on
  // both sides of B, so neither the first nor the last answer can hide the invalid one.
  const Case cases[] = {
      {"all ready, optional invalid", {{"A", ready("A")}, {"B", ready("B")}, {"C", ready("C")}, {"D", invalid("D")}},
       RR{RR::Ready{}}},
      {"missing, ready, missing", {{"A", missing("A")}, {"B", ready("B")}, {"C", missing("C")}},
       RR{RR::Missing{{"A", "C"}}}},
      {"missing, invalid, missing", {{"A", missing("A")}, {"B", invalid("B")}, {"C", missing("C")}},
       RR{RR::Invalid{Availability::Problem::resource(Problem::hashMismatch("B", "/data/models/B/x"))}}},
      {"first invalid wins", {{"A", ready("A")}, {"B", invalid("B")}, {"C", invalid("C")}},
       RR{RR::Invalid{Availability::Problem::resource(Problem::hashMismatch("B", "/data/models/B/x"))}}},
      {"omitted after missing", {{"A", missing("A")}, {"B", std::nullopt}, {"C", missing("C")}},
       RR{RR::Invalid{Availability::Problem::resource(Problem::unknownResource("B"))}}},
  };
  for (const Case& c : cases) {
    checker_ = std::make_shared<FakeModelResourceChecker>();
    // A fresh fake drops the answers and recorded queries of the previous case. It has to be
    // assigned here too, because availability_ would otherwise keep asking the old one.
    availability_.checker = checker_;
    for (const auto& [id, answer] : c.answers) {
      // Skipping nullopt leaves the ID without an answer in the fake, which is what the "omitted"
      // case needs.
      if (answer) checker_->setReadiness(id, *answer);
    }
    EXPECT_EQ(required(q5_), c.expected) << c.name;
    // One query, for the required resources only, in resource order.
    EXPECT_EQ(checker_->askedIDs(), (std::vector<std::vector<std::string>>{{"A", "B", "C"}})) << c.name;
  }
}

TEST_F(ModelResourceAvailabilityTest, AnUnresolvableConfigurationIsACatalogProblemAndAsksNothing) {
  auto f16 = whisper(WhisperModel::largeV3TurboF16);
  auto expectedError = ModelResourceCatalogError::unknownConfigurationSetID("final.whispercpp-son-drel.f16");
  using RR = Availability::RequiredReadiness;
  EXPECT_EQ(required(f16), RR{RR::Invalid{Availability::Problem::catalog(expectedError)}});

  Availability::SelectionState state = selection(f16);
  EXPECT_TRUE(state.resources.empty());
  EXPECT_EQ(state.selectionFailure, expectedError);
  EXPECT_FALSE(state.isCheckingReadiness);
  EXPECT_FALSE(state.isReady());
  EXPECT_FALSE(state.missingInstallationBytes().has_value());
  // Checked after both evaluations, so it shows that neither of them reaches the checker when
  // resolution fails.
  EXPECT_TRUE(checker_->askedIDs().empty());
}

TEST_F(ModelResourceAvailabilityTest, SelectionRowsDescribeEveryResource) {
  checker_->setReadiness("A", ready("A"));
  checker_->setReadiness("B", missing("B"));
  checker_->setReadiness("C", invalid("C"));
  // D gets no answer.
  Availability::SelectionState state = selection(q5_);
  // One query covers both groups, with the optional D after the required resources.
  EXPECT_EQ(checker_->askedIDs(), (std::vector<std::vector<std::string>>{{"A", "B", "C", "D"}}));
  ASSERT_EQ(state.resources.size(), 4u);
  const auto& a = state.resources[0];
  EXPECT_EQ(a.displayName, "Name of A");
  EXPECT_EQ(a.installationBytes, 15) << "optional files never count";
  EXPECT_EQ(a.destinationURL, FileURL::directory("/data/models/A"));
  EXPECT_FALSE(a.isOptional);
  EXPECT_EQ(a.readiness, Availability::ResourceReadiness::from(ready("A")));
  // B is of kind "file", so its destination is the file itself, taken from finalRelativePath, and
  // not a directory named after the ID.
  EXPECT_EQ(state.resources[1].destinationURL, FileURL::file("/data/models/b.bin"));
  // The expected URL is the one the checker reported, here deliberately different from
  // destinationURL, so mixing up the two would be noticed.
  EXPECT_EQ(state.resources[1].readiness,
            Availability::ResourceReadiness{Availability::ResourceReadiness::Missing{FileURL::directory("/data/models/B")}});
  EXPECT_EQ(state.resources[2].readiness,
            Availability::ResourceReadiness{Availability::ResourceReadiness::Invalid{Problem::hashMismatch("C", "/data/models/C/x")}});
  EXPECT_TRUE(state.resources[3].isOptional);
  // The unanswered D still gets a row, in last place, with the problem made by selectionState
  // itself.
  EXPECT_EQ(state.resources[3].readiness,
            Availability::ResourceReadiness{Availability::ResourceReadiness::Invalid{Problem::unknownResource("D")}});
  EXPECT_FALSE(state.selectionFailure.has_value());
  EXPECT_FALSE(state.isCheckingReadiness);
}

TEST_F(ModelResourceAvailabilityTest, OptionalResourcesCountForTheSelectionButNotForTheVerdict) {
  using RR = Availability::RequiredReadiness;
  for (const char* id : {"A", "B", "C"}) checker_->setReadiness(id, ready(id));

  checker_->setReadiness("D", missing("D"));
  EXPECT_EQ(required(q5_), RR{RR::Ready{}});
  Availability::SelectionState withMissing = selection(q5_);
  EXPECT_FALSE(withMissing.isReady());
  // Only D is missing, so the total is its single file of 40 bytes.
  EXPECT_EQ(withMissing.missingInstallationBytes(), 40);

  // A file system problem is not damage, so the total becomes absent although the required verdict
  // stays Ready.
  checker_->setReadiness("D", Readiness::invalid(Problem::fileSystem("D", "lstat", EACCES)));
  EXPECT_EQ(required(q5_), RR{RR::Ready{}});
  Availability::SelectionState withInvalid = selection(q5_);
  EXPECT_FALSE(withInvalid.isReady());
  EXPECT_FALSE(withInvalid.missingInstallationBytes().has_value());

  checker_->setReadiness("D", ready("D"));
  Availability::SelectionState allReady = selection(q5_);
  EXPECT_TRUE(allReady.isReady());
  // Zero is a real total meaning nothing is left to install, unlike an absent value, which means
  // the total cannot be told.
  EXPECT_EQ(allReady.missingInstallationBytes(), 0);

  // D stays ready from above, so only A and C count: 10 + 5 for A and 30 for C.
  checker_->setReadiness("A", missing("A"));
  checker_->setReadiness("C", missing("C"));
  EXPECT_EQ(selection(q5_).missingInstallationBytes(), 15 + 30);
}

// The installer replaces a damaged resource, so Install stays offered for
// it; a problem it cannot mend leaves no size to install.
TEST_F(ModelResourceAvailabilityTest, ADamagedResourceCostsItsBytesLikeAMissingOne) {
  const std::string path = "/data/models/C/c.bin";
  // B is missing throughout and gives 20; a damaged C adds its full declared 30. The sizes carried
  // by the sizeMismatch problem do not enter the sum.
  const std::pair<Problem, std::optional<std::int64_t>> cases[] = {
      {Problem::hashMismatch("C", path), 20 + 30},
      {Problem::sizeMismatch("C", path, 30, 29), 20 + 30},
      {Problem::incompleteResource("C", path), 20 + 30},
      {Problem::invalidObjectType("C", path), 20 + 30},
      {Problem::conflictingObject("C", path), 20 + 30},
      {Problem::forbiddenPathExists("C", "/data/models/legacy"), std::nullopt},
      {Problem::fileSystem("C", "lstat", EIO), std::nullopt},
      {Problem::unknownResource("C"), std::nullopt},
  };
  for (const char* id : {"A", "D"}) checker_->setReadiness(id, ready(id));
  checker_->setReadiness("B", missing("B"));
  for (const auto& [problem, bytes] : cases) {
    // Setting C again replaces its previous answer, so the one fake serves all the cases.
    checker_->setReadiness("C", Readiness::invalid(problem));
    Availability::SelectionState state = selection(q5_);
    EXPECT_FALSE(state.isReady()) << problem.what();
    EXPECT_EQ(state.missingInstallationBytes(), bytes) << problem.what();
  }
}

TEST_F(ModelResourceAvailabilityTest, DerivedValuesTreatCheckingAsUndecided) {
  using SS = Availability::SelectionState;
  using RRd = Availability::ResourceReadiness;
  // The braces fill Resource in declaration order: ID, display name, 7 bytes, destination, not
  // optional, readiness. Reordering those fields would break this helper.
  auto row = [](const char* id, RRd readiness) {
    return Availability::Resource{id, id, 7, FileURL::directory(std::string("/m/") + id), false, readiness};
  };
  RRd readyRow{RRd::Ready{{"x", FileURL::directory("/m/x"), {}}}};
  RRd missingRow{RRd::Missing{FileURL::directory("/m/y")}};

  SS empty;
  EXPECT_FALSE(empty.isReady());
  // No rows leave the sum at 0, yet the state is not ready: the two values are not opposites.
  EXPECT_EQ(empty.missingInstallationBytes(), 0);

  // The single row is ready, so only the isCheckingReadiness flag can account for both results.
  SS beingChecked{{row("x", readyRow)}, std::nullopt, true};
  EXPECT_FALSE(beingChecked.isReady());
  EXPECT_FALSE(beingChecked.missingInstallationBytes().has_value());

  // Row y has already added its 7 bytes when the undecided z is reached, and the partial sum must
  // be dropped rather than returned.
  SS undecided{{row("x", readyRow), row("y", missingRow), row("z", RRd{RRd::Checking{}})}, std::nullopt, false};
  EXPECT_FALSE(undecided.isReady());
  EXPECT_FALSE(undecided.missingInstallationBytes().has_value());

  SS settled{{row("x", readyRow), row("y", missingRow)}, std::nullopt, false};
  // Only the missing row counts, hence 7 and not 14.
  EXPECT_EQ(settled.missingInstallationBytes(), 7);
  SS flagged = settled;
  flagged.isCheckingReadiness = true;
  // The flag takes part in equality, so a holder comparing states sees that a new check has begun.
  EXPECT_NE(settled, flagged);
}

}  // namespace
}  // namespace korvello
