#include "platform/accelerate/openblas_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/out_of_memory.h"
#include "platform/accelerate/blas_kernels.h"

namespace korvello::accelerate::internal {

namespace {

// The library's versioned name, as the linker would have recorded it.
constexpr const char* kLibrary = "libopenblas.so.0";

template <typename Function>
void bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (!function) throw std::runtime_error(std::string(kLibrary) + ": no function " + name);
}

OpenBlas open() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    const std::string message = std::string("cannot open ") + kLibrary + ": " + (reason ? reason : "unknown reason");
    // The loader's text does not tell a library without room from a broken
    // one ("failed to map segment"): the room it takes mapped (about 40 MiB
    // with its tables) does.
    if (!korvello::mappingFits(std::size_t{64} << 20)) throw std::system_error(ENOMEM, std::generic_category(), message);
    throw std::runtime_error(message);
  }
  // Kept open for the life of the process, as a linked library would be.
  OpenBlas blas;
  bind(library, "cblas_sgemm", blas.sgemm);
  bind(library, "cblas_sgemv", blas.sgemv);
  bind(library, "cblas_dgemm", blas.dgemm);
  bind(library, "cblas_dgemv", blas.dgemv);
  bind(library, "cblas_scopy", blas.scopy);
  bind(library, "openblas_set_num_threads", blas.setNumThreads);
  bind(library, "openblas_get_corename", blas.coreName);
  bind(library, "dgesv_", blas.dgesv);
  bind(library, "dsygv_", blas.dsygv);
  return blas;
}

// Before main, while the program has one thread: setting the environment
// later could race with threads reading it. Library constructors have run
// by then, but OpenBLAS is not one of them any more.
//
// Single-threaded unless the environment asks otherwise: our callers run
// their own threads, and OpenBLAS starts its workers as it opens, each of
// which takes a work buffer of 128 MiB at the first product, whatever thread
// count is set later (two gigabytes on 15 cores).
[[gnu::constructor]] void chooseKernelsAtStart() {
  chooseBlasKernelsBeforeLoading();
  ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

}  // namespace

const OpenBlas& openBlas() {
  static const OpenBlas blas = open();
  return blas;
}

}  // namespace korvello::accelerate::internal
