// Matrix products on 32-bit floats through OpenBLAS (row-major, CBLAS
// conventions). Thread-safe: calls may run on any number of threads at once.
//
// OpenBLAS runs each call on its caller's thread (the program opens it
// single-threaded unless OPENBLAS_NUM_THREADS says otherwise): callers split
// work across their own threads. A product, and a LAPACK call, for which the
// process has no memory left throws `std::bad_alloc` (blas_buffers.h);
// `scopy` needs none.
#pragma once

#include <string>

namespace korvello::accelerate {

enum class Transpose { no, yes };

// C[m×n] = alpha · op(A)[m×k] · op(B)[k×n] + beta · C, row-major, with leading
// dimensions lda, ldb, ldc.
void sgemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha,
           const float* a, int lda, const float* b, int ldb, float beta, float* c, int ldc);

// y[m or n] = alpha · op(A) · x + beta · y with A m×n, row-major, leading
// dimension lda; op(A) is A (y has m entries) or Aᵀ (y has n entries). Reads A
// once without the packing a product does: the form for a single row.
void sgemv(Transpose transA, int m, int n, float alpha, const float* a, int lda, const float* x, float beta,
           float* y);

// The same two products on 64-bit floats.
void dgemm(Transpose transA, Transpose transB, int m, int n, int k, double alpha,
           const double* a, int lda, const double* b, int ldb, double beta, double* c, int ldc);
void dgemv(Transpose transA, int m, int n, double alpha, const double* a, int lda, const double* x, double beta,
           double* y);

// y[i · incy] = x[i · incx] for i < n: a strided copy of n floats.
void scopy(int n, const float* x, int incx, float* y, int incy);

// OpenBLAS's thread count is process-wide; this sets it to one (for a
// process started with OPENBLAS_NUM_THREADS above one).
void useSingleThreadedBlas();

// The kernel family OpenBLAS runs ("Haswell", "SkylakeX", ...).
std::string blasCoreName();

}  // namespace korvello::accelerate
