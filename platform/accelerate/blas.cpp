/*
 * Forwards matrix products to the loaded OpenBLAS with row-major order fixed. Each product first
 * takes a lane from the process-wide buffer pool, which bounds how many run at once, and keeps it
 * until the call returns; the copy and the two settings calls go straight to the library.
 */
#include "platform/accelerate/blas.h"

#include <string>

#include "platform/accelerate/blas_buffers.h"
#include "platform/accelerate/openblas_library.h"

namespace korvello::accelerate {

namespace {

CBLAS_TRANSPOSE cblasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }

}  // namespace

void sgemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha,
           const float* a, int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  // Taking a lane can wait for another product to finish or throw std::bad_alloc, in both cases
  // before c is touched.
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  internal::openBlas().sgemm(CblasRowMajor, cblasTranspose(transA), cblasTranspose(transB), m, n, k, alpha, a, lda, b,
                             ldb, beta, c, ldc);
}

void sgemv(Transpose transA, int m, int n, float alpha, const float* a, int lda, const float* x, float beta,
           float* y) {
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  // Both strides are fixed at 1, so x and y must be contiguous. Untransposed, a 2×3 matrix reads 3
  // entries of x and updates 2 of y.
  internal::openBlas().sgemv(CblasRowMajor, cblasTranspose(transA), m, n, alpha, a, lda, x, 1, beta, y, 1);
}

void dgemm(Transpose transA, Transpose transB, int m, int n, int k, double alpha,
           const double* a, int lda, const double* b, int ldb, double beta, double* c, int ldc) {
  // The same pool as for the 32-bit products, so both precisions count against one limit.
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  internal::openBlas().dgemm(CblasRowMajor, cblasTranspose(transA), cblasTranspose(transB), m, n, k, alpha, a, lda, b,
                             ldb, beta, c, ldc);
}

void dgemv(Transpose transA, int m, int n, double alpha, const double* a, int lda, const double* x, double beta,
           double* y) {
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  internal::openBlas().dgemv(CblasRowMajor, cblasTranspose(transA), m, n, alpha, a, lda, x, 1, beta, y, 1);
}

void scopy(int n, const float* x, int incx, float* y, int incy) { internal::openBlas().scopy(n, x, incx, y, incy); }

void useSingleThreadedBlas() { internal::openBlas().setNumThreads(1); }

std::string blasCoreName() { return internal::openBlas().coreName(); }

}  // namespace korvello::accelerate
