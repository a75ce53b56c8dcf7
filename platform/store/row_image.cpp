/*
 * Packs a loaded row into one run of memory and reads it back one property at a time. `read`
 * copies the columns in, `value` builds an owned `Value`, and `view` exposes text in place for
 * comparing. Small images share the reference-counted blocks of a `RowArena`, while large ones get
 * their own allocation; `RowImageDeleter` tells them apart by the block pointer.
 */
#include "platform/store/row_image.h"

#include <array>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/store/schema.h"
#include "platform/store/sqlite_support.h"

namespace korvello::store::detail {

namespace {

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// The rank of `compareValues` for a value that is not a text.
int rankOfScalar(const Value& v) {
  switch (v.index()) {
    case 0: return 0;
    case 1: return 3;  // uuid
    default: return 1;  // numbers
  }
}

}  // namespace

// A text is not copied: the view points into `value`, which must outlive it.
ValueView viewOf(const Value& value) {
  if (auto text = std::get_if<std::string>(&value)) return {{}, *text, true};
  return {value, {}, false};
}

int compareViews(const ValueView& a, const ValueView& b) {
  if (a.isText && b.isText) return sign(a.text.compare(b.text));
  if (a.isText || b.isText) {
    // Text alone has rank 2, between numbers (1) and uuids (3), so the ranks cannot tie here. A
    // number against a text compares 1 with 2 and gives -1.
    int ra = a.isText ? 2 : rankOfScalar(a.scalar);
    int rb = b.isText ? 2 : rankOfScalar(b.scalar);
    return ra < rb ? -1 : 1;
  }
  return compareValues(a.scalar, b.scalar);
}

namespace {

constexpr std::size_t kBlockSize = 16 * 1024;

void release(RowBlock* block) {
  // The last holder frees the block; the acquire-release order makes the other holders' use of it,
  // on whatever thread, come before that.
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~RowBlock();
    ::operator delete(block);
  }
}

}  // namespace

RowArena::~RowArena() {
  // Drops only the arena's own reference; images still in the block keep it alive.
  if (current_) release(current_);
}

void* RowArena::allocate(std::size_t size, RowBlock*& block) {
  // Rounding up to a multiple of 8 keeps the next image aligned: 21 becomes 24.
  size = (size + 7) & ~std::size_t{7};
  // Requests above 4096 bytes get their own memory and a null block. A block is therefore left
  // behind with less than 4096 bytes unused.
  if (size > kBlockSize / 4) {
    block = nullptr;
    return ::operator new(size);
  }
  if (!current_ || current_->used + size > current_->capacity) {
    void* memory = ::operator new(sizeof(RowBlock) + kBlockSize);
    auto* fresh = new (memory) RowBlock;
    fresh->capacity = kBlockSize;
    if (current_) release(current_);
    current_ = fresh;
  }
  current_->references.fetch_add(1, std::memory_order_relaxed);
  block = current_;
  void* memory = reinterpret_cast<char*>(current_ + 1) + current_->used;
  current_->used += size;
  return memory;
}

void RowImageDeleter::operator()(const RowImage* row) const noexcept {
  static_assert(std::is_trivially_destructible_v<RowImage>);
  if (RowBlock* block = row->block_) {
    release(block);
  } else {
    ::operator delete(const_cast<RowImage*>(row));
  }
}

RowImagePtr RowImage::read(const Statement& row, int firstColumn, const Entity& entity, RowArena& arena) {
  const std::size_t count = entity.properties().size();
  // The cells are kept because the row is passed over twice: once to add up the bytes, once to
  // copy them into memory of that size.
  ColumnCell columns[64];  // an entity has at most 64 properties
  std::size_t byteCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    columns[i] = row.columnCell(firstColumn + static_cast<int>(i), entity.property(i).type);
    if (columns[i].kind == 1) byteCount += 16;
    if (columns[i].kind == 2) byteCount += columns[i].text.size();
  }
  // Offsets and sizes in a payload are 32 bits wide.
  if (byteCount > UINT32_MAX) throw std::bad_alloc();
  static_assert(sizeof(RowImage) % alignof(Payload) == 0 && sizeof(RowBlock) % alignof(RowImage) == 0);
  RowBlock* block = nullptr;
  char* memory = static_cast<char*>(arena.allocate(bytesOffset(count) + byteCount, block));
  // From here the image owns the memory, laid out as header, payloads, kind bytes, then the uuid
  // and text bytes.
  RowImagePtr image(new (memory) RowImage(block, static_cast<std::uint32_t>(count)));
  auto* payloads = reinterpret_cast<Payload*>(memory + sizeof(RowImage));
  auto* kinds = reinterpret_cast<std::uint8_t*>(payloads + count);
  char* bytes = memory + bytesOffset(count);
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ColumnCell& column = columns[i];
    Payload& payload = payloads[i];
    kinds[i] = static_cast<std::uint8_t>(column.kind);
    // Gives kinds that store nothing a defined payload.
    payload.integer = 0;
    switch (column.kind) {
      case 1:
        payload.text = {offset, 16};
        std::memcpy(bytes + offset, column.uuid.data(), 16);
        offset += 16;
        break;
      case 2:
        // A uuid followed by a five-byte text puts the text at offset 16 and the next bytes at 21.
        payload.text = {offset, static_cast<std::uint32_t>(column.text.size())};
        if (!column.text.empty()) std::memcpy(bytes + offset, column.text.data(), column.text.size());
        offset += payload.text.size;
        break;
      case 4: payload.number = column.number; break;
      // These three share the integer payload; the kind byte lets `value` turn it back into a
      // date, a boolean or an integer.
      case 3:
      case 5:
      case 6: payload.integer = column.integer; break;
      default: break;
    }
  }
  return image;
}

Value RowImage::value(std::size_t property) const {
  const Payload& payload = payloads()[property];
  switch (kinds()[property]) {
    case 1: {
      std::array<std::uint8_t, 16> uuid;
      std::memcpy(uuid.data(), bytes() + payload.text.offset, 16);
      return Uuid(uuid);
    }
    // Copies the text, so the result outlives the image.
    case 2: return std::string(bytes() + payload.text.offset, payload.text.size);
    case 3: return Date(Date::duration(payload.integer));
    case 4: return payload.number;
    case 5: return payload.integer != 0;
    case 6: return payload.integer;
    default: return {};
  }
}

// A text view points into the image and ends with it.
ValueView RowImage::view(std::size_t property) const {
  if (kinds()[property] == 2) {
    const Payload& payload = payloads()[property];
    return {{}, std::string_view(bytes() + payload.text.offset, payload.text.size), true};
  }
  return {value(property), {}, false};
}

}  // namespace korvello::store::detail
