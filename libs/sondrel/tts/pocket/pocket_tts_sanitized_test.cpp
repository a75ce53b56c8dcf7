// Under the address sanitizer: every prefix of a snapshot voice and seeded
// changes of its header bytes load or fail with a `LoadError`, never read
// outside the file. Under the thread sanitizer: eight threads make the
// first calls of the constants loader and the cloner at once and each gets
// the single-thread result.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"
#include "libs/sondrel/tts/pocket/pocket_tts_voice_cloner.h"

namespace sondrel {
namespace {

std::string sanitizedVoiceEntry(const std::string& key, const std::string& dtype, const std::string& shape,
                                std::size_t start, std::size_t end) {
  return "\"" + key + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":[" +
         std::to_string(start) + "," + std::to_string(end) + "]}";
}

// Two layers of two positions.
std::string sanitizedVoiceFile() {
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::string data;
  for (int i = 0; i < 2; ++i) {
    const std::string layer = "transformer.layers." + std::to_string(i) + ".self_attn/";
    const std::size_t cacheStart = data.size();
    std::vector<float> cache(2 * 2048, static_cast<float>(i) + 0.5f);
    data.append(reinterpret_cast<const char*>(cache.data()), cache.size() * 4);
    const std::int64_t offset = 2;
    const std::size_t offsetStart = data.size();
    data.append(reinterpret_cast<const char*>(&offset), 8);
    header += "," + sanitizedVoiceEntry(layer + "cache", "F32", "[2,1,2,16,64]", cacheStart, offsetStart);
    header += "," + sanitizedVoiceEntry(layer + "offset", "I64", "[1]", offsetStart, offsetStart + 8);
  }
  header += "}";
  std::string file(8, '\0');
  const std::uint64_t length = header.size();
  std::memcpy(file.data(), &length, 8);
  return file + header + data;
}

// Loads or fails as the loader says; anything else fails the test.
void sanitizedParse(const std::string& bytes) {
  try {
    PocketTtsConstantsLoader::parseVoiceCacheSnapshot(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "v");
  } catch (const PocketTtsConstantsLoader::LoadError&) {
  }
}

TEST(PocketTtsSanitizedTest, DamagedVoiceFilesNeverReadOutsideTheirBytes) {
#if defined(__SANITIZE_THREAD__)
  // One thread and no shared state: the thread sanitizer would spend half a
  // minute here and can see nothing that the main build's run does not.
  GTEST_SKIP() << "single-threaded; the main build runs it";
#endif
  const std::string voice = sanitizedVoiceFile();
  for (std::size_t length = 0; length <= voice.size(); ++length) {
    // A copy of exactly that size, so a read past its end is caught.
    sanitizedParse(std::string(voice.data(), length));
  }
  std::uint64_t headerLength = 0;
  std::memcpy(&headerLength, voice.data(), 8);
  const std::uint32_t seed = std::random_device{}();
  std::cout << "header-change seed " << seed << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> position(0, 8 + headerLength - 1);
  const std::string alphabet = "0123456789-.,[]{}\":eE+ aIF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string changed = voice;
    for (int k = 0; k < 1 + round % 3; ++k) changed[position(random)] = alphabet[pick(random)];
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    sanitizedParse(changed);
  }
}

TEST(PocketTtsSanitizedTest, FirstCallsFromEightThreadsAgreeWithOneThread) {
  const auto scratch = korvello::PrivateScratchDirectory::create("pocket-threads");
  const std::filesystem::path language = std::filesystem::path(scratch.path()) / "english";
  const std::filesystem::path constants = language / "constants_bin";
  std::filesystem::create_directories(constants);
  const std::vector<float> bos(32, 0.25f);
  const std::vector<float> table(1024, 0.5f);
  korvello::writeFileContents((constants / "bos_emb.bin").string(),
                              std::string_view(reinterpret_cast<const char*>(bos.data()), bos.size() * 4));
  korvello::writeFileContents((constants / "text_embed_table.bin").string(),
                              std::string_view(reinterpret_cast<const char*>(table.data()), table.size() * 4));
  korvello::writeFileContents((constants / "tokenizer.model").string(), "");
  korvello::writeFileContents((constants / "alba.safetensors").string(), sanitizedVoiceFile());
  const std::vector<float> prompt(2 * 1024, 0.75f);
  const std::filesystem::path clone = std::filesystem::path(scratch.path()) / "me.voice";
  korvello::writeFileContents(clone.string(),
                              std::string_view(reinterpret_cast<const char*>(prompt.data()), prompt.size() * 4));

  struct PocketFirstUse {
    std::vector<float> textEmbedTable;
    PocketTtsVoiceData snapshot;
    PocketTtsVoiceData cloned;
    bool operator==(const PocketFirstUse&) const = default;
  };
  std::vector<PocketFirstUse> results(8);
  std::latch start(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = {PocketTtsConstantsLoader::load(language).textEmbedTable,
                    PocketTtsConstantsLoader::loadVoice("alba", language), PocketTtsVoiceCloner::loadVoice(clone)};
    });
  }
  for (std::thread& thread : threads) thread.join();
  const PocketFirstUse single{PocketTtsConstantsLoader::load(language).textEmbedTable,
                              PocketTtsConstantsLoader::loadVoice("alba", language),
                              PocketTtsVoiceCloner::loadVoice(clone)};
  EXPECT_EQ(single.cloned.promptLength, 2);
  EXPECT_EQ(single.snapshot.cacheSnapshot->layers.size(), 2u);
  for (const PocketFirstUse& result : results) EXPECT_EQ(result, single);
}

}  // namespace
}  // namespace sondrel
