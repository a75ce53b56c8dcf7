// An audio file open for writing: buffers in its processing format are
// appended and converted to the file's stored format.
//
// Thread rule: one thread at a time. Ownership rule: owns the open file;
// `close()` reports a failed finish, the destructor closes quietly.
#pragma once

#include "platform/media/audio_format.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class AudioOutputFile {
public:
  virtual ~AudioOutputFile() = default;
  virtual const AudioFormat& processingFormat() const = 0;
  // Appends the buffer's frames. Throws `MediaError`.
  virtual void write(const AudioPCMBuffer& buffer) = 0;
  // Completes the file and closes it. Throws `MediaError`.
  virtual void close() = 0;
};

}  // namespace korvello
