// The Pocket downloader against the loopback fake hub serving
// "Quenmoor/pocket-tts-coreml": pack downloads with the skip rule, cached
// packs with their repairs, the Mimi encoder and snapshot voices.
#include "libs/sondrel/tts/pocket/pocket_tts_resource_downloader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/home_directory_override.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// The tests serve every file and folder listing under this repository name, and the request counts
// are looked up by it too.
constexpr const char* kPocketHubRepo = "Quenmoor/pocket-tts-coreml";

// Builds `count` floats of value zero at four bytes each, so 32768 floats give 131072 bytes, the
// size that the backfill log line must report later.
std::string pocketHubFloats(std::size_t count) { return std::string(count * 4, '\0'); }

// A one-layer snapshot voice of one position.
std::string pocketHubVoice() {
  // The offsets follow from the shapes: 2*1*1*16*64 is 2048 floats, or 8192 bytes, and the single
  // I64 takes the next 8, ending at 8200. A change to a shape needs new offsets and a new payload
  // length.
  const std::string header =
      "{\"transformer.layers.0.self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1,1,16,64],\"data_offsets\":[0,8192]},"
      "\"transformer.layers.0.self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[8192,8200]}}";
  // A safetensors file opens with the header length as eight little-endian bytes. The memcpy
  // writes host order, which matches on a little-endian machine.
  std::string file(8, '\0');
  const std::uint64_t length = header.size();
  std::memcpy(file.data(), &length, 8);
  // The payload is exactly the 8200 bytes that the header promises. The fill byte is not zero, so
  // a file that was only allocated would not compare equal to this voice.
  return file + header + std::string(8200, '\1');
}

// Gives each test its own scratch folder, fake hub, home directory and log capture. A test first
// serves files, then calls `ensure` or the downloader directly, and judges the outcome by the
// files under the scratch home, the hub's request counts and the captured log. The request counts
// add up over the whole test, so a test that checks for new traffic takes a count before the call
// and compares it afterwards.
class PocketDownloaderTest : public ::testing::Test {
protected:
  // Members are initialised in the order of their declaration: `hub_` needs the path of
  // `scratch_`, and `environment_` needs `hub_`. The log level is saved here, before the body
  // changes it.
  PocketDownloaderTest()
      : scratch_(korvello::PrivateScratchDirectory::create("pocket-downloader")),
        hub_(makeHubFolder(scratch_.path())),
        environment_(hub_),
        home_(fs::path(scratch_.path()) / "home"),
        previousLevel_(korvello::minimumLogLevel()) {
    // `home_` was given this path before the folder existed, so it is created now, ahead of the
    // first download.
    fs::create_directories(fs::path(scratch_.path()) / "home");
    korvello::setStandardErrorLogging(false);
    // With the threshold at debug, messages of the lower levels are let through as well, and the
    // tests can look for their text.
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  }
  // The body runs before the members are destroyed, so the level is put back while the log sink
  // still exists. The level outlives the fixture, and later tests would otherwise inherit debug.
  ~PocketDownloaderTest() override {
    korvello::setMinimumLogLevel(previousLevel_);
    korvello::setStandardErrorLogging(true);
  }

  // Called while `hub_` is being initialised, when most members do not exist yet. Being static, it
  // can use only the path it is given.
  static std::string makeHubFolder(const std::string& scratch) {
    fs::create_directories(fs::path(scratch) / "hub");
    return (fs::path(scratch) / "hub").string();
  }

  // Serves the files and a tree page for every folder above them.
  void serve(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      hub_.addFile(kPocketHubRepo, path, korvello::testing::ServedFile{.content = content});
      // `served_` keeps the files of earlier calls, so a second call builds its listings from the
      // old and the new files together instead of dropping the old ones.
      served_[path] = content;
    }
    // Maps a folder to its direct children as (type, path) pairs. The set merges repeats, since
    // many files share the same parent folders.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> children;
    for (const auto& [path, content] : served_) {
      std::string child = path;
      bool isFile = true;
      // Climbs from the file to the root. "v2.1/english/verify.wav" is recorded as a file under
      // "v2.1/english", then "v2.1/english" as a directory under "v2.1", then "v2.1" as a
      // directory under "", the root. Only the first step is a file.
      while (true) {
        const std::size_t slash = child.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : child.substr(0, slash);
        children[parent].insert({isFile ? "file" : "directory", child});
        // The test comes after the insert, so a path without a slash is still listed in the root
        // folder.
        if (slash == std::string::npos) break;
        child = parent;
        isFile = false;
      }
    }
    for (const auto& [folder, entries] : children) {
      nlohmann::json page = nlohmann::json::array();
      for (const auto& [type, path] : entries) {
        nlohmann::json entry{{"type", type}, {"path", path}};
        // Only files carry a size, taken from the content that is really served, so the listing
        // and the download agree.
        if (type == "file") entry["size"] = served_[path].size();
        page.push_back(entry);
      }
      // Each folder is answered with a single page holding all its entries.
      hub_.setTree(kPocketHubRepo, folder, {page.dump()});
    }
  }

  // Every placement's bundles, "constants_bin" with a voice, and the files
  // a pack download must leave alone.
  void servePack(const std::string& language, bool withProjection) {
    const std::string pack = "v2.1/" + language + "/";
    std::map<std::string, std::string> files;
    // The list covers more bundles than one placement and precision needs, so a download that
    // ignores the skip rule shows up as requests for the surplus ones.
    for (const char* bundle : {"cond_step.mlmodelc", "cond_prefill.mlmodelc", "cond_prefill_ane.mlmodelc",
                               "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc", "flowlm_step_ane.mlmodelc",
                               "flow_decoder.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"}) {
      // Two files per bundle are enough for the downloader to accept it as complete; their content
      // is never run as a model.
      files[pack + bundle + "/model.onnx"] = "onnx";
      files[pack + bundle + "/coremldata.bin"] = "cm";
    }
    // The sizes count floats: 32 give 128 bytes and 1024 give 4096 bytes. The table therefore
    // holds a single row of 1024 values.
    files[pack + "constants_bin/bos_emb.bin"] = pocketHubFloats(32);
    files[pack + "constants_bin/text_embed_table.bin"] = pocketHubFloats(1024);
    files[pack + "constants_bin/tokenizer.model"] = "tok";
    files[pack + "constants_bin/bos_before_voice.bin"] = pocketHubFloats(1024);
    files[pack + "constants_bin/alba.safetensors"] = pocketHubVoice();
    // Left out on request, so that a test can also serve a pack that does not have the projection
    // file.
    if (withProjection) files[pack + "constants_bin/speaker_proj_weight.bin"] = pocketHubFloats(32768);
    // Each of these four meets a different part of the skip rule: the "constants" folder, the two
    // file names and the inside of a source package.
    files[pack + "constants/bos_emb.bin"] = "x";
    files[pack + "verify.wav"] = "x";
    files[pack + ".DS_Store"] = "x";
    files[pack + "flowlm_step.mlpackage/Data/model.mlmodel"] = "x";
    serve(files);
  }

  // Counts requests for one file by the same path the hub serves it under, whether or not the
  // request succeeded.
  int fileRequests(const std::string& path) const {
    return hub_.requestCount(testing::FakeHubServer::filePath(kPocketHubRepo, path));
  }

  // Runs the coroutine to its end on the calling thread's behalf, so the captured references stay
  // valid and the result can be checked at once. The nullopt names no folder of its own, and the
  // files then land under the overridden home, at the path that `languageFolder` spells out.
  fs::path ensure(PocketTtsLanguage language, PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                  PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu, ProgressHandler progress = {}) {
    return blockingWait([&]() -> Task<fs::path> {
      Task<fs::path> ensuring =
          PocketTtsResourceDownloader::ensureModels(language, std::nullopt, precision, placement, progress);
      co_return co_await std::move(ensuring);
    });
  }

  // Written out by hand rather than taken from the layout functions, so a change of the cache
  // layout makes these tests fail.
  fs::path languageFolder(const std::string& language) const {
    return fs::path(scratch_.path()) / "home/.cache/sondrel/Models/pocket-tts/v2.1" / language;
  }

  // The order of the members matters: later ones are built from earlier ones and destroyed before
  // them, so the scratch folder outlives the hub and the home override that point into it.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::HomeDirectoryOverride home_;
  korvello::LogLevel previousLevel_;
  korvello::testing::CapturingLogSink log_;
  // Every file served so far, by repository path; both the folder listings and the first test's
  // request check go through it.
  std::map<std::string, std::string> served_;
};

// Downloads into an empty cache and compares the requests with the required names, then calls
// again to show that a complete pack needs no network.
TEST_F(PocketDownloaderTest, APackDownloadFetchesOnlyWhatThePlacementNeeds) {
  servePack("english", false);
  double lastProgress = 0;
  const fs::path language = ensure(PocketTtsLanguage::english, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu,
                                   [&](const DownloadProgress& progress) { lastProgress = progress.fractionCompleted; });
  EXPECT_EQ(language, languageFolder("english"));
  EXPECT_DOUBLE_EQ(lastProgress, 1.0);
  const auto required = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  for (const auto& [path, content] : served_) {
    // Cuts "v2.1/english/cond_step.mlmodelc/model.onnx" down to "cond_step.mlmodelc". A name
    // without a slash, such as "verify.wav", stays whole because `find` returns npos.
    const std::string inPack = path.substr(std::string("v2.1/english/").size());
    const std::string top = inPack.substr(0, inPack.find('/'));
    // Comparing the two truth values checks both directions: a required file that was not fetched
    // fails, and so does a fetched file that was not required.
    EXPECT_EQ(fileRequests(path) > 0, required.contains(top)) << path;
  }
  EXPECT_TRUE(fs::exists(language / "constants_bin/alba.safetensors"));
  EXPECT_FALSE(fs::exists(language / "verify.wav"));
  // This file belongs to the deeper packs only, so an English download must not even ask for it.
  EXPECT_EQ(fileRequests("encoder_recover_pinv.bin"), 0);

  // The total over all paths is compared, so a repeated folder listing would be noticed as well as
  // a repeated file.
  const std::size_t before = hub_.requests().size();
  EXPECT_EQ(ensure(PocketTtsLanguage::english), language);
  EXPECT_EQ(hub_.requests().size(), before);
  EXPECT_TRUE(log_.contains("PocketTTS english (fp16) models found in cache", korvello::LogLevel::info));
}

// Walks through three states of a cached pack: complete but short of an optional constant,
// interrupted in the middle of a file, and unable to get the optional constant at all.
TEST_F(PocketDownloaderTest, CachedPacksAreRepairedAndLoseTheOtherPrecision) {
  servePack("english", false);
  const fs::path language = ensure(PocketTtsLanguage::english);
  // An empty folder is enough to stand for the bundle of the other precision, since removal goes
  // by the name.
  fs::create_directories(language / "flowlm_stepv2.mlmodelc");
  // The completeness test does not look for this file, so the pack still counts as cached and the
  // file has to come back through the separate backfill.
  fs::remove(language / "constants_bin/bos_before_voice.bin");
  const int bosRequests = fileRequests("v2.1/english/constants_bin/bos_before_voice.bin");
  EXPECT_EQ(ensure(PocketTtsLanguage::english), language);
  EXPECT_FALSE(fs::exists(language / "flowlm_stepv2.mlmodelc"));
  EXPECT_TRUE(log_.contains("Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"));
  EXPECT_GT(fileRequests("v2.1/english/constants_bin/bos_before_voice.bin"), bosRequests);
  EXPECT_TRUE(fs::exists(language / "constants_bin/bos_before_voice.bin"));

  // A half-written constants folder is completed by the next call.
  fs::remove(language / "constants_bin/alba.safetensors");
  // The missing voice alone would not make the pack incomplete; the ".partial" file does. Its 16
  // bytes are a true beginning of the voice, so the comparison below holds whether the download
  // resumes or starts over.
  korvello::writeFileContents((language / "constants_bin/alba.safetensors.partial").string(),
                              pocketHubVoice().substr(0, 16));
  ensure(PocketTtsLanguage::english);
  EXPECT_EQ(korvello::readFileContents((language / "constants_bin/alba.safetensors").string()), pocketHubVoice());
  EXPECT_FALSE(fs::exists(language / "constants_bin/alba.safetensors.partial"));
  EXPECT_TRUE(log_.contains("Downloading PocketTTS english (fp16) language pack from ModelHub (v2.1/english)..."));

  // A 404 for the backfill warns, and the pack is still returned.
  hub_.queueAnswer(kPocketHubRepo, "v2.1/english/constants_bin/bos_before_voice.bin", {.status = 404});
  // The file has to be missing again, or the call would have no reason to send the request that
  // the queued 404 answers.
  fs::remove(language / "constants_bin/bos_before_voice.bin");
  // Cleared so that the message can only come from the next call.
  log_.clear();
  EXPECT_EQ(ensure(PocketTtsLanguage::english), language);
  EXPECT_TRUE(log_.contains("Failed to backfill bos_before_voice.bin for english: Unexpected response (status 404) "
                            "while downloading bos_before_voice.bin (english). Cloned-voice v1 prefill will fail "
                            "until this file is available; shipped snapshot voices are unaffected.",
                            korvello::LogLevel::error));
}

// Checks the two files that the deeper packs need beyond the bundles, and that the plain Spanish
// pack asks for neither of them.
TEST_F(PocketDownloaderTest, TwentyFourLayerPacksFetchTheProjectionFiles) {
  servePack("spanish_24l", true);
  servePack("spanish", false);
  // This file sits at the root of the repository rather than in a language folder, so `servePack`
  // does not provide it.
  serve({{"encoder_recover_pinv.bin", pocketHubFloats(32768)}});
  const fs::path deep = ensure(PocketTtsLanguage::spanish24L, PocketTtsPrecision::int8);
  const int pinvRequests = fileRequests("encoder_recover_pinv.bin");
  EXPECT_GT(pinvRequests, 0);
  // Two steps up from "pocket-tts/v2.1/spanish_24l" is "pocket-tts", so the file is kept once,
  // beside the version folder, and not per language.
  EXPECT_TRUE(fs::exists(deep.parent_path().parent_path() / "encoder_recover_pinv.bin"));
  // Removing it does not make the pack incomplete, so the next call takes the backfill path and
  // logs 32768 * 4 = 131072 bytes.
  fs::remove(deep / "constants_bin/speaker_proj_weight.bin");
  const int projectionRequests = fileRequests("v2.1/spanish_24l/constants_bin/speaker_proj_weight.bin");
  ensure(PocketTtsLanguage::spanish24L, PocketTtsPrecision::int8);
  EXPECT_GT(fileRequests("v2.1/spanish_24l/constants_bin/speaker_proj_weight.bin"), projectionRequests);
  EXPECT_TRUE(log_.contains("Backfilled speaker_proj_weight.bin for spanish_24l (131072 bytes)"));

  // The first call downloads and the second finds the pack in the cache; neither path may ask for
  // the projection files.
  ensure(PocketTtsLanguage::spanish);
  ensure(PocketTtsLanguage::spanish);
  EXPECT_EQ(fileRequests("v2.1/spanish/constants_bin/speaker_proj_weight.bin"), 0);
  // The count was taken after the first call, so this also shows that the repair of the other file
  // did not fetch this one again.
  EXPECT_EQ(fileRequests("encoder_recover_pinv.bin"), pinvRequests);
}

// The pack served here lacks the bundle that this placement requires, as `servePack` never lists
// it. The error must therefore carry the full local path where the user has to put it.
TEST_F(PocketDownloaderTest, TheStatePlacementNamesTheFileToInstallByHand) {
  servePack("english", false);
  try {
    ensure(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    // Reached only when nothing was thrown. It records a failure without throwing, so it cannot
    // end up in the catch below.
    ADD_FAILURE() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Model pocket_state.mlmodelc: the .aneState placement requires it, and it is not published with the "
              "language packs; install it by hand at " +
                  (languageFolder("english") / "pocket_state.mlmodelc").string() + ". not found");
  }
  // The error comes after the download, so the published bundles are already in place and only the
  // one file is left to install.
  EXPECT_TRUE(fs::exists(languageFolder("english") / "mimi_decoder.mlmodelc/model.onnx"));
}

TEST_F(PocketDownloaderTest, TheMimiEncoderIsCachedOrFetchedOrMissing) {
  const auto ensureEncoder = [&] {
    return blockingWait([&]() -> Task<fs::path> {
      Task<fs::path> ensuring = PocketTtsResourceDownloader::ensureMimiEncoder(std::nullopt);
      co_return co_await std::move(ensuring);
    });
  };
  // Serving an unrelated file gives the hub a root listing that does not mention the encoder.
  serve({{"other.bin", "x"}});
  // An empty page makes the listing itself succeed with no files in it, so the failure comes from
  // the missing encoder and not from a failed request.
  hub_.setTree(kPocketHubRepo, "mimi_encoderv2.mlmodelc", {"[]"});
  try {
    ensureEncoder();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("Failed to download Mimi encoder model"), std::string::npos)
        << error.what();
  }
  // Serving the two files also builds a new listing for the encoder's folder, which takes the
  // place of the empty page.
  serve({{"mimi_encoderv2.mlmodelc/model.onnx", "onnx"}, {"mimi_encoderv2.mlmodelc/coremldata.bin", "cm"}});
  const fs::path encoder = ensureEncoder();
  EXPECT_TRUE(fs::exists(encoder / "model.onnx"));
  const std::size_t before = hub_.requests().size();
  EXPECT_EQ(ensureEncoder(), encoder);
  EXPECT_EQ(hub_.requests().size(), before);
  EXPECT_TRUE(log_.contains("Mimi encoder found in cache"));
}

// Covers the sources of a voice in turn: a file already in the cache, a name with nothing usable
// in it, a download, and a voice that the hub does not have.
TEST_F(PocketDownloaderTest, VoicesAreReadFromTheCacheOrFetchedFromTheirPack) {
  const fs::path language = languageFolder("english");
  fs::create_directories(language / "constants_bin");
  korvello::writeFileContents((language / "constants_bin/alba.safetensors").string(), pocketHubVoice());
  const auto voice = [&](const std::string& name) {
    return blockingWait([&]() -> Task<PocketTtsVoiceData> {
      Task<PocketTtsVoiceData> ensuring =
          PocketTtsResourceDownloader::ensureVoice(name, PocketTtsLanguage::english, language);
      co_return co_await std::move(ensuring);
    });
  };
  // The stray "!" is dropped from the name, so this finds "alba.safetensors". The connection count
  // then proves that the hub was not contacted.
  EXPECT_TRUE(voice("alba!").cacheSnapshot.has_value());
  EXPECT_EQ(hub_.connectionCount(), 0);
  try {
    // Nothing is left of this name once the unusable characters are gone. The message quotes it as
    // the caller wrote it.
    voice("!!!");
    ADD_FAILURE() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_STREQ(error.what(), "Processing failed: Invalid voice name: !!!");
  }

  serve({{"v2.1/english/constants_bin/marius.safetensors", pocketHubVoice()}});
  EXPECT_TRUE(voice("marius").cacheSnapshot.has_value());
  // The served voice is the 8200 payload bytes plus a short header, which the log gives as 8 KB.
  EXPECT_TRUE(log_.contains("Downloaded voice 'marius' (8 KB)", korvello::LogLevel::info));
  try {
    voice("javert");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading javert voice prompt (english)");
  }
  // A failed download must leave no file under the final name, since the next call would read it
  // as a cached voice.
  EXPECT_FALSE(fs::exists(language / "constants_bin/javert.safetensors"));
}

}  // namespace
}  // namespace sondrel
