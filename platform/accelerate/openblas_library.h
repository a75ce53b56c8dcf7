// OpenBLAS, opened at the first matrix product instead of by the dynamic
// loader at start: its kernels are chosen while it initialises, from
// OPENBLAS_CORETYPE, which the program can only set once its own start-up
// code runs (blas_kernels.h). Used by the BLAS and LAPACK wrappers only.
#pragma once

#include <cblas.h>

namespace korvello::accelerate::internal {

struct OpenBlas {
  decltype(&::cblas_sgemm) sgemm = nullptr;
  decltype(&::cblas_sgemv) sgemv = nullptr;
  decltype(&::cblas_dgemm) dgemm = nullptr;
  decltype(&::cblas_dgemv) dgemv = nullptr;
  decltype(&::cblas_scopy) scopy = nullptr;
  void (*setNumThreads)(int) = nullptr;
  const char* (*coreName)() = nullptr;
  void (*dgesv)(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                int* info) = nullptr;
  void (*dsygv)(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                double* b, const int* ldb, double* w, double* work, const int* lwork, int* info) = nullptr;
};

// Opens the library on the first call (thread-safe); throws std::runtime_error
// naming the library and the loader's reason when it or a function is missing,
// a std::system_error of ENOMEM when there was no memory to map it.
const OpenBlas& openBlas();

}  // namespace korvello::accelerate::internal
