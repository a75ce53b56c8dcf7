// `StreamingChunkQueue`: a buffer of frames (`stride` floats each) handed
// out as overlapping chunks: each chunk carries its left and right context,
// and the read position advances by the chunk alone, so consecutive chunks
// share the context. A new or reset queue starts with its left context as
// zeros. A negative right context shortens the context arithmetically.
//
//   StreamingChunkQueue audio(800, 128, 48, 1);
//   audio.append(samples);
//   while (auto chunk = audio.popNextChunk()) use(*chunk);  // 976 floats each
//
// A plain value, not synchronized. A popped span stays valid until the next
// change of the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sondrel {

struct StreamingChunkQueue {
  std::int64_t stride = 1;
  std::int64_t contextFloats = 0;      // (left + right context) × stride
  std::int64_t chunkFloats = 0;        // how far a chunk advances the head
  std::int64_t paddedChunkFloats = 0;  // floats handed out per chunk
  std::int64_t leftContextFloats = 0;
  std::int64_t head = 0;               // read position; floats before it are consumed
  std::vector<float> buffer;

  // Lengths in frames.
  StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                      std::int64_t stride);

  std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
  // Whole chunks waiting, never negative.
  std::int64_t readyChunks() const;
  bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
  // No float at all, consumed ones included.
  bool isEmpty() const { return buffer.empty(); }

  // Consumed floats are dropped only when the buffer would otherwise grow.
  void append(std::span<const float> values);
  void appendRepeated(float value, std::int64_t count);
  std::optional<std::span<const float>> popNextChunk();
  // Every whole chunk at once, overlapping context included.
  std::optional<std::span<const float>> popAllChunks();
  // Only the left-context zeros again; the capacity stays.
  void reset();

private:
  void makeRoomFor(std::int64_t count);
};

}  // namespace sondrel
