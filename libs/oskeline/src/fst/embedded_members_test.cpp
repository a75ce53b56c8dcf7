/*
 * Walks the member table and the manifest in step, checks each member's gzip header bytes, then
 * loads it and compares the resulting grammar with its manifest row.
 */
#include "libs/oskeline/src/fst/embedded_members.h"

#include "libs/oskeline/src/fst/loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace oskeline::fst {
namespace {

TEST(EmbeddedMembers, EveryMemberLoadsMatchesTheManifestAndKeepsTheBindingRules) {
  // These five must start at state 1 and all other members at 0, the ja and zh verbalizers
  // included.
  const std::set<std::string> startAtOne = {"hi_verbalize.fst", "fr_verbalize.fst", "de_verbalize.fst",
                                            "en_verbalize.fst", "es_verbalize.fst"};
  std::set<std::string> names;
  for (std::size_t i = 0; i < embedded::kMemberCount; ++i) {
    const EmbeddedMember& member = embedded::kMembers[i];
    const embedded::ManifestEntry& manifest = embedded::kManifest[i];
    SCOPED_TRACE(member.name);
    names.insert(member.name);
    // Rows are paired by index alone, so a name mismatch stops the test before counts are compared
    // with another member's.
    ASSERT_STREQ(manifest.name, member.name);

    // One gzip member: only FNAME set, mtime 0, extra flags 0, Unix, its name.
    ASSERT_GT(member.size, 18u);
    EXPECT_EQ(member.data[0], 0x1F);
    EXPECT_EQ(member.data[1], 0x8B);
    EXPECT_EQ(member.data[3], 0x08);
    EXPECT_EQ(member.data[4] | member.data[5] | member.data[6] | member.data[7], 0);
    EXPECT_EQ(member.data[8], 0);
    EXPECT_EQ(member.data[9], 3);
    // With FNAME the only flag, the zero-terminated name directly follows the ten-byte fixed
    // header.
    EXPECT_STREQ(reinterpret_cast<const char*>(member.data + 10), member.name);

    const LoadedGrammar loaded = load_grammar(member.data, member.size);
    ASSERT_TRUE(loaded.has_value());
    // The first star unwraps the expected, the second the shared pointer; loaded must outlive this
    // reference.
    const Grammar& grammar = **loaded;
    EXPECT_EQ(grammar.stateCount(), manifest.states);
    EXPECT_EQ(grammar.transitionCount(), manifest.transitions);
    EXPECT_EQ(grammar.start(), manifest.start);
    EXPECT_EQ(grammar.finalStateCount(), manifest.finalStates);
    EXPECT_EQ(grammar.start(), startAtOne.contains(member.name) ? 1 : 0);
    EXPECT_FALSE(grammar.hasInputSymbols());
    EXPECT_FALSE(grammar.hasOutputSymbols());
    EXPECT_TRUE(grammar.keepsBindingRules());
  }
  const std::set<std::string> expected = {
      "hi_classify.fst", "hi_verbalize.fst", "hi_postprocess.fst", "ja_classify.fst", "ja_verbalize.fst",
      "fr_classify.fst", "fr_verbalize.fst", "zh_classify.fst",    "zh_verbalize.fst", "de_classify.fst",
      "de_verbalize.fst", "en_classify.fst", "en_verbalize.fst",   "en_postprocess.fst", "es_classify.fst",
      "es_verbalize.fst"};
  // A duplicate name collapses in the set, so 16 members with one repeated give at most 15 names
  // and fail here.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace oskeline::fst
