// A q8_0 copy of the published base model, quantized here as the published
// quantizer does (every 2-d weight matrix, positional embeddings aside),
// hears a piper voice as the f16 model does: its encoder runs in integers,
// and the words it hears stay within a word or two of the f16 model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/accelerate/half.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_test_support.h"

namespace korvello::whisper {
namespace {

// Builds a quantized model file out of a float one and compares the transcripts of the two on the
// same synthesized speech. Reader walks the source model held in memory, and writeQ8Copy takes its
// fields strictly in file order, writing each to the copy before or after converting it. The test
// then loads the copy directly to look at its first encoder matrix, runs transcribe on both
// models, and reduces the texts with words so that wordErrors can count differing words. Failures
// in the helpers are thrown as exceptions, which end the test.
class Reader {
public:
  explicit Reader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream all;
    all << in.rdbuf();
    data_ = all.str();
  }
  // The pointer goes into data_ without a copy, so it is valid only while the Reader lives. It may
  // have any alignment, hence the memcpy in the callers.
  const char* take(size_t n) {
    // Compared with what is left rather than as pos_ + n, which could wrap: a negative length cast
    // to size_t becomes huge and is refused here.
    if (n > data_.size() - pos_) throw std::runtime_error("the model file ends early");
    const char* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  int32_t int32() {
    int32_t v;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  bool atEnd() const { return pos_ == data_.size(); }

private:
  std::string data_;
  size_t pos_ = 0;
};

// Writes a copy of the f16 or f32 ggml model `from` whose 2-d weight
// matrices are q8_0: per block of 32, d = max |w| / 127 (as float16) and
// q = w / d rounded, the blocks after the scale.
void writeQ8Copy(const std::string& from, const std::string& to) {
  Reader in(from);
  std::ofstream out(to, std::ios::binary);
  const auto put = [&](const void* p, size_t n) { out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); };
  const auto putInt = [&](int32_t v) { put(&v, 4); };
  putInt(in.int32());  // magic
  for (int i = 0; i < 10; ++i) putInt(in.int32());
  // The source's file type is read and dropped, so that the q8_0 one takes its place while all
  // later fields keep their positions.
  in.int32();
  putInt(2000 + 7);  // q8_0, quantization version 2
  const int32_t nMel = in.int32(), nFft = in.int32();
  putInt(nMel);
  putInt(nFft);
  put(in.take(static_cast<size_t>(nMel) * nFft * 4), static_cast<size_t>(nMel) * nFft * 4);
  const int32_t tokens = in.int32();
  putInt(tokens);
  for (int32_t i = 0; i < tokens; ++i) {
    const int32_t length = in.int32();
    putInt(length);
    put(in.take(static_cast<size_t>(length)), static_cast<size_t>(length));
  }
  // No tensor count is read: the records run to the end of the file, and one cut short throws in
  // take.
  while (!in.atEnd()) {
    // The initializers run left to right, so the three reads follow the file's order; as arguments
    // of one call they would have no fixed order.
    const int32_t dims = in.int32(), nameLength = in.int32(), type = in.int32();
    std::vector<int32_t> ne(static_cast<size_t>(dims));
    size_t count = 1;
    for (int32_t& e : ne) count *= static_cast<size_t>(e = in.int32());
    const std::string name(in.take(static_cast<size_t>(nameLength)), static_cast<size_t>(nameLength));
    if (type != 0 && type != 1) throw std::runtime_error(name + " is neither f32 nor f16");
    const char* raw = in.take(count * (type == 0 ? 4 : 2));
    std::vector<float> values(count);
    if (type == 0) {
      std::memcpy(values.data(), raw, count * 4);
    } else {
      std::vector<uint16_t> half(count);
      std::memcpy(half.data(), raw, count * 2);
      accelerate::convertHalfToFloat(half.data(), values.data(), count);
    }
    // ne[0] is the row length, and a multiple of 32 lets no block straddle two rows: a row of 512
    // gives 16 whole blocks. Other tensors keep their type and bytes.
    const bool quantize = dims == 2 && ne[0] % 32 == 0 && name.find("positional_embedding") == std::string::npos;
    putInt(dims);
    putInt(nameLength);
    // The tensor's own type number for q8_0 is 8, unlike the 7 in the header's file type.
    putInt(quantize ? 8 : type);
    for (int32_t e : ne) putInt(e);
    put(name.data(), name.size());
    if (!quantize) {
      put(raw, count * (type == 0 ? 4 : 2));
      continue;
    }
    for (size_t b = 0; b < count; b += 32) {
      float amax = 0;
      for (size_t j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(values[b + j]));
      const uint16_t d = accelerate::floatToHalf(amax / 127.0f);
      // The inverse comes from the scale as stored, after its rounding to float16, since that is
      // what a reader multiplies by. With amax = 1, 1/127 is stored as about 0.0078735, and 1.0
      // becomes 127.008, rounded to 127. A zero scale gives id = 0 and a block of zeros instead of
      // a division by zero.
      const float df = accelerate::halfToFloat(d), id = df > 0 ? 1.0f / df : 0.0f;
      int8_t q[32];
      // A scale rounded down can push the quotient past 127, most of all for tiny weights where
      // float16 is coarse; the clamp keeps the cast within int8_t.
      for (size_t j = 0; j < 32; ++j) q[j] = static_cast<int8_t>(std::clamp(std::nearbyint(values[b + j] * id), -128.0f, 127.0f));
      put(&d, 2);
      put(q, 32);
    }
  }
}

// Case and punctuation are dropped, so they never count as errors. An apostrophe splits a word:
// "don't" gives "don" and "t".
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added space closes the last word, which would otherwise be lost when the text ends in a
  // letter or digit.
  for (const char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Substitutions, insertions and deletions that turn `heard` into `said`.
size_t wordErrors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  // Edit distance with two rows: row[j] is the cost of matching the words of `said` taken so far
  // with the first j of `heard`. For "the printer is" against "the printers" the rows go 0 1 2, 1
  // 0 1, 2 1 1, 3 2 2, and the answer is 2.
  std::vector<size_t> row(heard.size() + 1), next(heard.size() + 1);
  for (size_t j = 0; j <= heard.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= said.size(); ++i) {
    next[0] = i;
    for (size_t j = 1; j <= heard.size(); ++j) {
      // In order: a word of `said` that was not heard, an extra word in `heard`, and a match or
      // substitution.
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (said[i - 1] == heard[j - 1] ? 0 : 1)});
    }
    // The finished row becomes the previous one; the old values left in next are overwritten from
    // index 0 on. After the loop the result is therefore in row, also when `said` is empty.
    std::swap(row, next);
  }
  return row[heard.size()];
}

std::string transcribe(const std::string& model, const std::vector<float>& samples) {
  whisper_context* ctx = whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params());
  if (!ctx) throw std::runtime_error("cannot load " + model);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.language = "en";
  params.n_threads = 2;
  params.no_context = true;
  params.print_progress = false;
  const int status = whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
  std::string heard;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) heard += whisper_full_get_segment_text(ctx, i);
  // The texts are copied into heard before the context goes, and the status is checked only
  // afterwards, so a failed run does not leak the context.
  whisper_free(ctx);
  if (status != WHISPER_FULL_OK) throw std::runtime_error("whisper_full failed");
  return heard;
}

TEST(WhisperQuantizedModel, AQ8CopyOfTheBaseModelHearsSpeechAsTheF16ModelDoes) {
  const std::string voice = std::string(KORVELLO_PIPER_VOICES) + "/en/en_US/john/medium/en_US-john-medium.onnx";
  for (const std::string& path :
       {std::string(KORVELLO_WHISPER_BASE_MODEL), std::string(KORVELLO_PIPER_PYTHON), voice}) {
    if (!std::filesystem::exists(path)) {
      FAIL() << path << " is missing: the test set-up makes it: bash setup/setup.sh test (hooks "
                        "setup/hooks/test/real_models.sh and test_voices.sh)";
    }
  }
  test::TempDir dir;
  const std::string script =
      "The quarterly numbers came in late, so we moved the review to Thursday.\n"
      "Maria will walk us through the new budget before lunch.\n"
      "If you have questions about travel, ask me today.\n"
      "The printer on the third floor is broken again, so please use the one by the kitchen.\n"
      "We should hire two more engineers before the summer.\n";
  std::ofstream(dir.file("lines.txt")) << script;
  test::run("'" + std::string(KORVELLO_PIPER_PYTHON) + "' '" + std::string(KORVELLO_PIPER_SPEAKER) + "' '" + voice +
            "' '" + dir.file("lines.txt") + "' 0.4 '" + dir.file("speech.wav") + "' > /dev/null 2>&1");
  // Raw 32-bit float mono at 16 kHz, which readFloats loads as plain samples with no header to
  // skip.
  test::run("sox '" + dir.file("speech.wav") + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
            dir.file("audio.f32") + "'");
  const std::vector<float> samples = test::readFloats(dir.file("audio.f32"));
  // At least 15 s of sound: with empty audio both transcripts could be empty and agree.
  ASSERT_GT(samples.size(), 15u * 16000u);

  const std::string q8 = dir.file("base-q8_0.bin");
  writeQ8Copy(KORVELLO_WHISPER_BASE_MODEL, q8);
  // Loaded directly as well, because a transcript alone would not show whether the matrix was
  // quantized and given panels.
  auto loaded = WhisperModelFile::load(q8);
  ASSERT_TRUE(loaded) << loaded.error();
  const Matrix& fc1 = (*loaded)->encoder[0].mlp.fc1;
  EXPECT_EQ(fc1.type, GgmlType::q8_0);
  EXPECT_NE(fc1.panels, nullptr) << "the encoder's products would not run in integers";
  // fc1 refers into the model and must not be read after this.
  loaded = {};

  const std::string f16Heard = transcribe(KORVELLO_WHISPER_BASE_MODEL, samples);
  const std::string q8Heard = transcribe(q8, samples);
  // Both are measured against the script, so words that the base model itself mishears count on
  // both sides.
  const size_t f16Errors = wordErrors(words(script), words(f16Heard));
  const size_t q8Errors = wordErrors(words(script), words(q8Heard));
  std::printf("words %zu, f16 errors %zu, q8_0 errors %zu\nf16:  %s\nq8_0: %s\n", words(script).size(), f16Errors,
              q8Errors, f16Heard.c_str(), q8Heard.c_str());
  // The two hear nearly the same words; a product that is wrong rather than
  // rounded hears little of the speech.
  EXPECT_LE(wordErrors(words(f16Heard), words(q8Heard)), 2u) << "f16: " << f16Heard << "\nq8_0: " << q8Heard;
  // Agreement alone does not say which model is right; this bounds the loss against the script:
  // with 3 errors for f16, q8_0 may have 4.
  EXPECT_LE(q8Errors, f16Errors + 1);
}

}  // namespace
}  // namespace korvello::whisper
