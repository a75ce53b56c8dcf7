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

void useSingleThreadedBlas() { openblas_set_num_threads(1); }

}  // namespace korvello::accelerate
