/*
 * Turns an audio file into a mono float source backed by a scratch file. The reader is opened
 * first, then a private scratch file is created, and blocks pass through mixdown and resampler
 * into it; the finished file is reopened, mapped and handed to a shared backing. A guard object
 * owns the file and its directory until the source is complete, so an exception at any step in
 * between removes both. Failures reach the caller as AudioSourceError, with reader, converter and
 * file errors translated on the way.
 */
#include "libs/sondrel/audio/audio_source_factory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "libs/sondrel/audio/disk_backed_source_backing.h"
#include "libs/sondrel/audio/mono_mixdown.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/number_text.h"
#include "libs/sondrel/runtime/user_directories.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"

namespace sondrel {
namespace {

using korvello::AudioFormat;
using korvello::AudioPCMBuffer;

// Frames read per block. It also sets the size of the output buffer, so raising it enlarges both.
constexpr std::uint32_t kInputFrames = 16384;

// Gives text such as "<2 ch, 44100.0 Hz, Float32, deinterleaved>", which becomes part of an error
// message that the tests compare word for word.
std::string formatDescription(const AudioFormat& format) {
  const char* type = "Float32";
  switch (format.commonFormat) {
    case korvello::AudioCommonFormat::float32: type = "Float32"; break;
    case korvello::AudioCommonFormat::float64: type = "Float64"; break;
    case korvello::AudioCommonFormat::int16: type = "Int16"; break;
    case korvello::AudioCommonFormat::int32: type = "Int32"; break;
  }
  return fmt::format("<{} ch, {} Hz, {}, {}>", format.channelCount, shortestDoubleText(format.sampleRate), type,
                     format.interleaved ? "interleaved" : "deinterleaved");
}

// The scratch files of one call; removed unless the source took them over.
class ScratchFiles {
public:
  ScratchFiles(std::filesystem::path directory, std::filesystem::path file, const AppLogger& logger)
      : directory_(std::move(directory)), file_(std::move(file)), logger_(logger) {}
  ~ScratchFiles() {
    // Also runs while an exception unwinds. That works because removeScratchFiles logs a failed
    // removal instead of throwing.
    if (!kept_) removeScratchFiles(file_, directory_, logger_);
  }
  // A copy would remove the same files a second time, or remove them after the other had been told
  // to keep them.
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& file() const { return file_; }
  void keep() { kept_ = true; }

private:
  std::filesystem::path directory_;
  std::filesystem::path file_;
  // Held by reference, so the logger must outlive this object; here it is the factory's own
  // member.
  const AppLogger& logger_;
  bool kept_ = false;
};

// A new 0700 directory under the base, then "sondrel-streaming-<UUID>.raw" in
// it, created exclusively (an existing name or a planted link fails) with mode 0600.
std::pair<std::unique_ptr<ScratchFiles>, korvello::UniqueFd> createScratchFile(const std::filesystem::path& base,
                                                                              const AppLogger& logger) {
  const std::filesystem::path file =
      std::filesystem::path("sondrel-streaming-" + korvello::Uuid::random().uuidString() + ".raw");
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and afterwards
  // `pattern` holds the real directory name. The base directory must already exist.
  std::string pattern = (base / "sondrel-audio.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + (base / file).string());
  }
  // Made before the open, so that a failed open still removes the new directory. The missing file
  // is no problem then, since the removal ignores ENOENT.
  auto scratch = std::make_unique<ScratchFiles>(pattern, std::filesystem::path(pattern) / file, logger);
  const int fd = ::open(scratch->file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + scratch->file().string());
  }
  return {std::move(scratch), korvello::UniqueFd(fd)};
}

// Converts the whole file into the descriptor; returns the samples written.
std::int64_t streamConvert(korvello::AudioFileReader& reader, audio_internal::MonoResampler& resampler,
                           double outputRate, int fd, const std::string& path) {
  const AudioFormat& format = reader.processingFormat();
  std::optional<AudioPCMBuffer> input = AudioPCMBuffer::create(format, kInputFrames);
  if (!input) throw AudioSourceError::processingFailed(AudioSourceFactory::allocationFailureMessage("Input", kInputFrames));
  // The most samples one block should yield: from 44100 Hz to 16000 Hz, 16000 × 16384 / 44100 =
  // 5944.3, so 5945.
  const double wanted = std::ceil(outputRate * kInputFrames / format.sampleRate);
  // Limits a huge or infinite quotient first, because converting a double that does not fit an
  // integer type is undefined.
  const auto ceiling = static_cast<std::uint64_t>(std::min(wanted, 4294967295.0));
  // At least 1024 samples, even where a low output rate needs fewer. The failure message below
  // still reports the unraised figure.
  const std::int64_t capacity = std::max<std::int64_t>(1024, static_cast<std::int64_t>(ceiling));
  std::vector<float> output;
  try {
    output.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw AudioSourceError::processingFailed(AudioSourceFactory::allocationFailureMessage("Output", ceiling));
  }

  std::int64_t written = 0;
  // Empties the buffer after each write. clear() keeps the reserved memory, so later blocks reuse
  // it, and `written` counts samples, not bytes, and grows after the write has succeeded.
  auto writeOut = [&] {
    if (output.empty()) return;
    korvello::writeAll(fd, std::string_view(reinterpret_cast<const char*>(output.data()), output.size() * sizeof(float)),
                       path);
    written += static_cast<std::int64_t>(output.size());
    output.clear();
  };
  // Runs one converter step and returns its result, giving converter errors their own prefix.
  // Exceptions of other types pass through.
  auto converting = [&](auto&& step) {
    try {
      return step();
    } catch (const korvello::MediaError& e) {
      throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + e.what());
    }
  };

  for (;;) {
    const std::int64_t remaining = reader.length() - reader.framePosition();
    // A file of 40000 frames is read as 16384, 16384 and 7232. The clamp comes before the
    // narrowing cast, so a position past the length gives 0 and ends the loop.
    const auto frames = static_cast<std::uint32_t>(std::clamp<std::int64_t>(remaining, 0, kInputFrames));
    if (frames == 0) break;
    try {
      reader.read(*input, frames);
    } catch (const korvello::MediaError& e) {
      throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") + e.what());
    }
    // Ends the loop as well when the reader delivers nothing although its length promised more;
    // otherwise it could repeat forever.
    if (input->frameLength() == 0) break;
    const std::vector<float> mono = audio_internal::mixToMono(*input);
    std::int64_t produced = converting([&] {
      return resampler.convert(mono.data(), static_cast<std::int64_t>(mono.size()), capacity, output);
    });
    writeOut();
    // The output buffer filled up: the converter may hold more for this input.
    while (produced == capacity) {
      // No new input, just a request for output still held back. A result shorter than the
      // capacity shows that this block is used up.
      produced = converting([&] { return resampler.convert(nullptr, 0, capacity, output); });
      writeOut();
    }
  }
  while (converting([&] { return resampler.flush(capacity, output); }) == capacity) writeOut();
  // The flush loop stops on the first short result without writing it, so that remainder is
  // written here.
  writeOut();
  return written;
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : AudioSourceFactory(temporaryDirectory()) {}

AudioSourceFactory::AudioSourceFactory(std::filesystem::path scratchBase)
    : logger_("AudioSourceFactory"), scratchBase_(std::move(scratchBase)) {}

std::string AudioSourceFactory::allocationFailureMessage(const std::string& kind, std::uint64_t frames) {
  std::string lower = kind;
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fmt::format("Failed to allocate {} buffer ({} frames)", lower, frames);
}

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& audioFile,
                                                                int targetSampleRate) const {
  const auto started = std::chrono::steady_clock::now();
  try {
    // Opened before any scratch file exists, so an unreadable input fails without touching the
    // scratch base.
    std::unique_ptr<korvello::AudioFileReader> reader = korvello::AudioFileReader::open(audioFile.string());
    const AudioFormat source = reader->processingFormat();
    const AudioFormat target = AudioFormat::float32NonInterleaved(targetSampleRate, 1);

    auto [scratch, fd] = createScratchFile(scratchBase_, logger_);
    const std::string path = scratch->file().string();

    // An optional lets the converter be built inside the try block and used after it. A failure
    // here comes after the file was created, and the guard removes it.
    std::optional<audio_internal::MonoResampler> resampler;
    try {
      resampler.emplace(source.sampleRate, target.sampleRate);
    } catch (const korvello::MediaError&) {
      throw AudioSourceError::processingFailed("Unsupported audio format " + formatDescription(source) +
                                               "; failed to create converter");
    }
    logger_.debug(fmt::format("Streaming conversion {}Hz\u00d7{}ch \u2192 {}Hz\u00d7{}ch",
                              shortestDoubleText(source.sampleRate), source.channelCount,
                              shortestDoubleText(target.sampleRate), target.channelCount));

    std::int64_t written = 0;
    try {
      written = streamConvert(*reader, *resampler, target.sampleRate, fd.get(), path);
    } catch (const std::exception& e) {
      logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
      fd.reset();
      // Rethrows the same exception, so the outer handlers still see its real type.
      throw;
    }
    korvello::fsyncFd(fd.get(), path);
    fd.close(path);

    const auto status = korvello::lstatPath(path);
    if (!status) korvello::throwFileError("stat", path, ENOENT);
    logger_.debug(fmt::format("Streaming audio temp file size={} bytes", status->st_size));
    logger_.debug(fmt::format("Streaming audio total samples={}", written));

    auto backing = std::make_shared<DiskBackedAudioSampleSource::Backing>();
    {
      // A second descriptor is needed because the first was opened for writing alone, and neither
      // pread nor a readable mapping works on such a descriptor.
      korvello::UniqueFd readFd = korvello::openFile(path, O_RDONLY | O_NOFOLLOW);
      struct stat mapped {};
      if (::fstat(readFd.get(), &mapped) != 0) korvello::throwFileError("fstat", path, errno);
      backing->size = static_cast<std::size_t>(mapped.st_size);
      // mmap rejects a length of 0. An empty file therefore keeps a null mapping, which
      // mappedData() reports as an empty span.
      if (backing->size > 0) {
        void* mapping = ::mmap(nullptr, backing->size, PROT_READ, MAP_PRIVATE, readFd.get(), 0);
        if (mapping == MAP_FAILED) korvello::throwFileError("mmap", path, errno);
        // Stored after the check, because the backing's destructor unmaps whatever is not null and
        // MAP_FAILED is not null.
        backing->mapping = mapping;
      }
      // Ownership passes to the backing, which closes the descriptor in its destructor; release()
      // keeps it from being closed twice.
      backing->fd = readFd.release();
    }
    backing->file = scratch->file();
    backing->directory = scratch->directory();
    DiskBackedAudioSampleSource diskSource(backing);
    // The source derives its count from the file size divided by 4. A difference is logged and the
    // file's figure stands.
    if (diskSource.sampleCount() != written) {
      logger_.warning(fmt::format("Mapped sample count mismatch (reported={}, tracked={}); continuing",
                                  diskSource.sampleCount(), written));
    }
    // From here the files stay until cleanup() is called on the source, so this must follow the
    // steps that can throw.
    scratch->keep();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return DiskBackedSourceResult{std::move(diskSource), seconds};
  } catch (const AudioSourceError&) {
    // Passes unchanged, without the prefix and the log line that the next handler adds.
    throw;
  } catch (const std::exception& e) {
    const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
    logger_.error(text);
    throw AudioSourceError::processingFailed(text);
  }
}

}  // namespace sondrel
