// A whole file mapped read-only into memory: the owner of one mmap(2)
// region, unmapped by its destructor. Used where a large file (a model's
// weights) is read in place instead of copied.
//
// Move-only. The bytes stay valid while the object lives; the object is used
// by one thread at a time, the bytes may be read by many. Failures throw
// `FileError` (core/file_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvello {

class MappedFile {
public:
  // Maps the regular file at `path`; an empty file gives an empty mapping.
  // A directory fails as `isDirectory`, any other file that is not regular
  // as `io` (ENODEV).
  static MappedFile open(const std::string& path);

  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return static_cast<const uint8_t*>(address_); }
  size_t size() const { return size_; }

private:
  MappedFile(void* address, size_t size) : address_(address), size_(size) {}
  void unmap();

  void* address_ = nullptr;
  size_t size_ = 0;
};

}  // namespace korvello
