// The model repositories of the library on the model hub (owner "Quenmoor"),
// with their hub path, the folder inside the hub repository that holds a
// case's files, and the local folder under the models directory; and the
// Parakeet encoder-precision selector. Constant data, any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel {

enum class Repo {
  vad,
  parakeetV3,
  parakeetV2,
  parakeetCtc110m,
  parakeetCtc06b,
  senseVoiceSmall,
  campPlus,
  fsmnVad,
  paraformerLargeZh,
  parakeetJa,
  parakeetEou160,
  parakeetEou320,
  parakeetEou1280,
  nemotronStreaming2240,
  nemotronStreaming1120,
  nemotronStreaming560,
  parakeetUnified,
  nemotronMultilingual,
  diarizer,
  kokoro,
  kokoroAne,
  kokoroAneZh,
  kokoroAneJa,
  sortformer,
  lseendAmi,
  lseendCallHome,
  lseendDihard2,
  lseendDihard3,
  pocketTts,
  multilingualG2p,
  parakeetTdtCtc110m,
  cohereTranscribeCoreml,
  canary1bV2,
  styletts2,
  supertonic3,
  neuTts,
  luxtts,
  riririzMicro,
  riririzNano,
};

inline constexpr std::size_t kRepoCount = 39;

// Every case, in declaration order.
const std::array<Repo, kRepoCount>& allRepos();

// "Quenmoor/" + name.
std::string rawValue(Repo repo);
// Exact match of the raw value (case-sensitive, no trimming); none otherwise.
std::optional<Repo> repoFromRawValue(std::string_view text);

// The repository name; "<hub repository>/<suffix>" for a case whose files lie in a sub-folder.
std::string_view name(Repo repo);
// "Quenmoor/<hub repository>": the repository id the registry and listing use.
std::string remotePath(Repo repo);
// The folder inside the hub repository, for cases that have one.
std::optional<std::string_view> subPath(Repo repo);
// The local folder, relative to the models directory; may hold "/".
std::string folderName(Repo repo);

enum class ParakeetEncoderPrecision { int8, int4 };

const std::array<ParakeetEncoderPrecision, 2>& allParakeetEncoderPrecisions();
std::string_view rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text);
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

}  // namespace sondrel
