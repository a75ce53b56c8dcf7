/*
 * Answers questions about a model repository from one constant table with a row per repository.
 * Lookups by Repo use the enumerator's number as the row index, so the rows must stand in the
 * order of the enumerators; a row out of place would silently give another repository's strings.
 * Lookup by text goes the other way and scans the names. The last functions handle the Parakeet
 * encoder precision and the encoder file it selects.
 */
#include "libs/sondrel/hub/repo.h"

namespace sondrel {
namespace {

// Includes the slash, so that a name can be appended or cut off directly.
constexpr std::string_view kOwner = "Quenmoor/";

// The name identifies a row and need not match the place on the hub. nemotronStreaming560 has a
// name ending in "/560ms", but its subPath is "nemotron_coreml_560ms" and its folder
// "nemotron-streaming/560ms", so none of the three can be derived from another.
struct RepoRow {
  Repo repo;
  std::string_view name;
  std::string_view hubRepository;
  std::string_view subPath;     // empty: none
  std::string_view folderName;  // empty: the name without "-coreml"
};

// clang-format off
constexpr std::array<RepoRow, kRepoCount> kRows = {{
    {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", "", ""},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "", ""},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "", ""},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small-coreml", "", ""},
    {Repo::campPlus, "campplus-coreml", "campplus-coreml", "", ""},
    {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad-coreml", "", ""},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "", ""},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "", "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", "", ""},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", "", ""},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro-82m-coreml", "", "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "", "sortformer"},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", "", ""},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "", ""},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "", "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2-coreml", "", ""},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3-coreml", "", "supertonic-3"},
    {Repo::neuTts, "neutts-2e-coreml", "neutts-2e-coreml", "", ""},
    {Repo::luxtts, "luxtts-coreml", "luxtts-coreml", "", ""},
    {Repo::riririzMicro, "riririz-v2-coreml/micro", "riririz-v2-coreml", "micro", "riririz-v2-coreml/micro"},
    {Repo::riririzNano, "riririz-v2-coreml/nano", "riririz-v2-coreml", "nano", "riririz-v2-coreml/nano"},
}};
// clang-format on

const RepoRow& row(Repo repo) { return kRows[static_cast<std::size_t>(repo)]; }

// Removes every occurrence, not just one at the end: "a-coreml/b" becomes "a/b". The match is
// case-sensitive, so "-CoreML" would stay. For "silero-vad-coreml" the marker is found at 10,
// "silero-vad" is kept and start moves to 17.
std::string withoutCoreml(std::string_view text) {
  constexpr std::string_view marker = "-coreml";
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, start)) {
    out.append(text.substr(start, at - start));
    start = at + marker.size();
  }
  // When the text ends with the marker, start equals its size, for which substr gives an empty
  // view rather than throwing.
  out.append(text.substr(start));
  return out;
}

}  // namespace

// Filled from the table on the first call, so the order is that of the rows. The table is
// constexpr, which makes this usable even while other static objects are being initialised.
const std::array<Repo, kRepoCount>& allRepos() {
  static const std::array<Repo, kRepoCount> all = [] {
    std::array<Repo, kRepoCount> out{};
    for (std::size_t i = 0; i < kRepoCount; ++i) out[i] = kRows[i].repo;
    return out;
  }();
  return all;
}

std::string rawValue(Repo repo) { return std::string(kOwner) + std::string(row(repo).name); }

// The inverse of rawValue, by exact match on the part after the owner. Names must therefore be
// unique, or the first row would win. A remotePath does not always lead back to its repository:
// that of kokoroAne is "Quenmoor/kokoro-82m-coreml", which parses as Repo::kokoro, and that of the
// LS-EEND rows matches no name at all.
std::optional<Repo> repoFromRawValue(std::string_view text) {
  if (!text.starts_with(kOwner)) return std::nullopt;
  const std::string_view rest = text.substr(kOwner.size());
  for (const auto& r : kRows) {
    if (r.name == rest) return r.repo;
  }
  return std::nullopt;
}

std::string_view name(Repo repo) { return row(repo).name; }

// Leaves out the subPath, so repositories that share one hub repository, such as the three
// parakeetEou rows, return the same text here and differ only in subPath.
std::string remotePath(Repo repo) { return std::string(kOwner) + std::string(row(repo).hubRepository); }

// Turns the table's empty marker into an absent value, so a caller that gets a path can rely on it
// being non-empty.
std::optional<std::string_view> subPath(Repo repo) {
  if (row(repo).subPath.empty()) return std::nullopt;
  return row(repo).subPath;
}

// An explicit folder is used untouched, which is how parakeetCtc110m keeps its "-coreml" ending.
// Every row with a subPath has one, so the shortening applies only to names of whole hub
// repositories.
std::string folderName(Repo repo) {
  const RepoRow& r = row(repo);
  if (!r.folderName.empty()) return std::string(r.folderName);
  return withoutCoreml(r.name);
}

const std::array<ParakeetEncoderPrecision, 2>& allParakeetEncoderPrecisions() {
  static constexpr std::array<ParakeetEncoderPrecision, 2> all = {ParakeetEncoderPrecision::int8,
                                                                  ParakeetEncoderPrecision::int4};
  return all;
}

// Anything other than int4 reads as "int8", so a new precision needs its own branch here, or it
// would share that text and parsing would return int8 for it.
std::string_view rawValue(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int4 ? "int4" : "int8";
}

// Exact and case-sensitive: "INT4" gives none, and the choice of a fallback is left to the caller.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
  for (auto p : allParakeetEncoderPrecisions()) {
    if (rawValue(p) == text) return p;
  }
  return std::nullopt;
}

// The int8 encoder has the plain name without a suffix; only int4 has a file of its own.
std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int4 ? "EncoderInt4.mlmodelc" : "Encoder.mlmodelc";
}

}  // namespace sondrel
