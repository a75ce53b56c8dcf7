/*
 * Opens a file, checks its type and size on the descriptor, and hands the mapped region to a
 * move-only owner. A null address stands for "nothing to unmap": empty files, moved-from objects
 * and unmapped ones share that state, and `unmap` relies on it.
 */
#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello {

MappedFile MappedFile::open(const std::string& path) {
  UniqueFd fd = openFile(path, O_RDONLY);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwFileError("stat", path, errno);
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) throwFileError("map", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throwFileError("map", path, ENODEV);
  // mmap refuses a length of 0.
  if (st.st_size == 0) return MappedFile();
  const size_t size = static_cast<size_t>(st.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) throwFileError("map", path, errno);
  // The mapping keeps its own reference to the file: the descriptor closes here.
  return MappedFile(address, size);
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // A self-move would otherwise unmap the region and keep nothing.
  if (this != &other) {
    unmap();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::unmap() {
  if (address_) ::munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}

}  // namespace korvello
