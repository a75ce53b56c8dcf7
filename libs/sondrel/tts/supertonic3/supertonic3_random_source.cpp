/*
 * Fills a span with uniform floats made from kernel random bytes, three per value: all bytes are
 * gathered first, then each triple is scaled.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace sondrel {

void Supertonic3SystemRandomSource::fill(std::span<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 3);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May return fewer bytes than asked, so the loop resumes at the offset reached; a signal
    // (EINTR) just retries.
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(got);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Bytes 0, 0, 128 give 8388608, hence 0.5; the largest sum, 16777215, is still exact as a
    // float.
    const std::uint32_t bits = std::uint32_t{bytes[3 * i]} | (std::uint32_t{bytes[3 * i + 1]} << 8) |
                               (std::uint32_t{bytes[3 * i + 2]} << 16);
    values[i] = static_cast<float>(bits) * (1.0f / 16777216.0f);
  }
}

}  // namespace sondrel
