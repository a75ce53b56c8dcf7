/*
 * Checks that receipts and packages survive encoding followed by decoding, that extra keys are
 * ignored, and that incomplete or wrongly typed receipts decode to nothing.
 */
#include "services/codex/codex_plugin_records.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

const CodexPluginReceipt kReceipt{{"korvello@korvello-local", "/data/CodexIntegration/marketplace", "1.2.0"},
                                  {"1.2.0", std::string(64, 'a'), std::string(40, 'b'), 1}};

TEST(CodexPluginRecordsTest, ReceiptRoundTripsAndIgnoresUnknownKeys) {
  EXPECT_EQ(decodeCodexPluginReceipt(encodeCodexPluginReceipt(kReceipt)), kReceipt);
  EXPECT_EQ(decodeCodexPluginPackage(encodeCodexPluginPackage(kReceipt.package)), kReceipt.package);
  // Empty strings are valid values here: only presence and type are checked, and "extra" is
  // skipped.
  EXPECT_EQ(decodeCodexPluginIdentity(R"({"pluginID":"p","source":"","version":"","extra":[1]})"),
            (CodexPluginIdentity{"p", "", ""}));
}

TEST(CodexPluginRecordsTest, MissingKeysAndWrongTypesDoNotDecode) {
  // The first five texts each hold one defect in an otherwise complete receipt, so a single check
  // decides each refusal; the last is valid JSON that is not an object.
  const char* refused[] = {
      R"({"identity":{"pluginID":"p","source":"s","version":"v"},"package":{"version":"1","sha256":"x","schemaMajor":1}})",
      R"({"identity":{"pluginID":"p","source":"s","version":"v"},"package":{"version":"1","sha256":"x","sourceRevision":"r","schemaMajor":"1"}})",
      R"({"identity":{"pluginID":"p","source":"s","version":"v"},"package":{"version":"1","sha256":"x","sourceRevision":"r","schemaMajor":1.5}})",
      R"({"identity":{"pluginID":"p","source":null,"version":"v"},"package":{"version":"1","sha256":"x","sourceRevision":"r","schemaMajor":1}})",
      R"({"package":{"version":"1","sha256":"x","sourceRevision":"r","schemaMajor":1}})",
      R"([])",
  };
  for (const char* json : refused) EXPECT_FALSE(decodeCodexPluginReceipt(json)) << json;
}

TEST(CodexPluginRecordsTest, ReceiptsDifferingOnlyInTheInstalledVersionDiffer) {
  CodexPluginReceipt other = kReceipt;
  // Only the identity's version changes; the package still says 1.2.0, so equality has to compare
  // the nested identity as well.
  other.identity.version = "1.2.1";
  EXPECT_NE(other, kReceipt);
}

}  // namespace
}  // namespace korvello
