/*
 * Keeps all floats in one vector with a read position, and hands out views into it instead of
 * copies. Appending moves unread floats to the front only when room runs out, which is what
 * invalidates earlier views.
 */
#include "libs/sondrel/diarization/lseend/streaming_chunk_queue.h"

#include <algorithm>

namespace sondrel {

// For lengths 800, 128, 48 and stride 1 the context is 176 and a padded chunk 976. The 128 leading
// zeros make the first chunk ready after 848 samples. Negative sizes are clamped before the
// unsigned conversion.
StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride),
      paddedChunkFloats(chunkLength * stride + (leftContextLength + rightContextLength) * stride),
      leftContextFloats(leftContextLength * stride) {
  buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
  buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

// With 1776 unread floats, (1776 − 176) / 800 gives 2 chunks.
std::int64_t StreamingChunkQueue::readyChunks() const {
  if (chunkFloats < 1) return 0;
  return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::makeRoomFor(std::int64_t count) {
  if (static_cast<std::int64_t>(buffer.capacity()) < static_cast<std::int64_t>(buffer.size()) + count && head > 0) {
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
  }
}

// The values must not point into this queue's own buffer, which may move here.
void StreamingChunkQueue::append(std::span<const float> values) {
  makeRoomFor(static_cast<std::int64_t>(values.size()));
  buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::appendRepeated(float value, std::int64_t count) {
  if (count < 1) return;
  makeRoomFor(count);
  buffer.insert(buffer.end(), static_cast<std::size_t>(count), value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
  if (unreadFloats() < paddedChunkFloats) return std::nullopt;
  const std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
  // The context stays unread: after floats 0 to 975, the next chunk starts at 800.
  head += chunkFloats;
  return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (unreadFloats() < paddedChunkFloats || chunkFloats < 1) return std::nullopt;
  const std::int64_t chunks = (unreadFloats() - contextFloats) / chunkFloats;
  const std::span<const float> all(buffer.data() + head, static_cast<std::size_t>(chunks * chunkFloats + contextFloats));
  // For 1776 unread floats the view holds all of them, and the last 176 remain unread as context.
  head += chunks * chunkFloats;
  return all;
}

void StreamingChunkQueue::reset() {
  head = 0;
  buffer.clear();
  buffer.insert(buffer.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

}  // namespace sondrel
