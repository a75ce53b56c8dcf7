// Internal to the store: the values of one loaded row in one piece of memory
// (a fixed payload per property, then the bytes of its texts and UUIDs), read
// from the statement without a `Value` or a string per column. An object
// keeps its row image and decodes a property into a `Value` when it is first
// read; the images of a context's fetches are carved out of shared blocks, so
// fetching a whole library costs one allocation per object and a few blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/store/persistent_model.h"
#include "platform/store/value.h"

namespace korvello::store::detail {

class Statement;

// A value to compare without copying it: texts are viewed, other kinds are
// held in `scalar` (which then never holds a text).
struct ValueView {
  Value scalar;
  std::string_view text;
  bool isText = false;
};

ValueView viewOf(const Value& value);
// The order of `compareValues`.
int compareViews(const ValueView& a, const ValueView& b);

// A block of row images; freed when its last image and its arena let go of
// it (images may go on any thread).
struct RowBlock {
  std::atomic<std::size_t> references{1};
  std::size_t used = 0;
  std::size_t capacity = 0;
};

// Hands out row image memory from the current block of one context. Used on
// the context's thread. A block is small (a few dozen rows), so that an object
// that outlives its fetch companions keeps little memory alive.
class RowArena {
public:
  RowArena() = default;
  ~RowArena();
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;
  // `block` receives the block that now holds a reference for the memory,
  // or null for memory of its own (freed with `operator delete`).
  void* allocate(std::size_t size, RowBlock*& block);

private:
  RowBlock* current_ = nullptr;
};

class RowImage {
public:
  // Columns `firstColumn`... of the statement's current row, read as the
  // entity's properties in order.
  static RowImagePtr read(const Statement& row, int firstColumn, const Entity& entity, RowArena& arena);

  std::size_t size() const { return count_; }
  // Absent where the row has none (the declared default is the object's business).
  Value value(std::size_t property) const;
  ValueView view(std::size_t property) const;

private:
  friend struct RowImageDeleter;
  // Laid out after the header: `count_` payloads, `count_` kinds (the index
  // of the `Value` alternative; 0: absent), then the bytes of texts and UUIDs.
  // Kept small so that a typical row stays within the allocator's fast sizes.
  union Payload {
    std::int64_t integer;  // int64, boolean, date (clock ticks)
    double number;
    struct {
      std::uint32_t offset;  // in the byte area
      std::uint32_t size;
    } text;  // a text or a UUID (16 bytes)
  };
  RowImage(RowBlock* block, std::uint32_t count) : block_(block), count_(count) {}
  static std::size_t bytesOffset(std::size_t count) { return sizeof(RowImage) + count * (sizeof(Payload) + 1); }
  const Payload* payloads() const { return reinterpret_cast<const Payload*>(this + 1); }
  const std::uint8_t* kinds() const { return reinterpret_cast<const std::uint8_t*>(payloads() + count_); }
  const char* bytes() const { return reinterpret_cast<const char*>(this) + bytesOffset(count_); }

  RowBlock* block_;  // null: memory of its own
  std::uint32_t count_;
  std::uint32_t unused_ = 0;  // keeps the payloads that follow aligned
};

}  // namespace korvello::store::detail
