#include "platform/accelerate/blas.h"

#include <cblas.h>

extern "C" void openblas_set_num_threads(int);

namespace korvello::accelerate {

void sgemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha,
           const float* a, int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  cblas_sgemm(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans,
              transB == Transpose::yes ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
              beta, c, ldc);
}

void sgemv(Transpose transA, int m, int n, float alpha, const float* a, int lda, const float* x, float beta,
           float* y) {
  cblas_sgemv(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans, m, n, alpha, a, lda, x, 1, beta,
              y, 1);
}

void dgemm(Transpose transA, Transpose transB, int m, int n, int k, double alpha,
           const double* a, int lda, const double* b, int ldb, double beta, double* c, int ldc) {
  cblas_dgemm(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans,
              transB == Transpose::yes ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
              beta, c, ldc);
}

void dgemv(Transpose transA, int m, int n, double alpha, const double* a, int lda, const double* x, double beta,
           double* y) {
  cblas_dgemv(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans, m, n, alpha, a, lda, x, 1, beta,
              y, 1);
}

void scopy(int n, const float* x, int incx, float* y, int incy) { cblas_scopy(n, x, incx, y, incy); }

void useSingleThreadedBlas() { openblas_set_num_threads(1); }

}  // namespace korvello::accelerate
