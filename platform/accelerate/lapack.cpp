/*
 * Inverts matrices and solves symmetric eigenproblems by handing row-major data to column-major
 * LAPACK and transposing the result on the way back. Each function holds a `BlasBuffers` lane from
 * before its first LAPACK call until it returns.
 */
#include "platform/accelerate/lapack.h"

#include <algorithm>

#include "platform/accelerate/blas_buffers.h"
#include "platform/accelerate/openblas_library.h"

namespace korvello::accelerate {

bool invert(std::vector<double>& matrix, int n) {
  // LAPACK is column-major: it solves Aᵀ X = I on our row-major A, and Xᵀ is A⁻¹.
  std::vector<double> inverse(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) inverse[static_cast<std::size_t>(i) * n + i] = 1.0;
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  // A throw here leaves `matrix` as it was.
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  internal::openBlas().dgesv(&n, &n, matrix.data(), &n, pivots.data(), inverse.data(), &n, &info);
  // dgesv has overwritten `matrix` with its factors, so the input is gone even when this returns
  // false.
  if (info != 0) return false;
  for (int i = 0; i < n; ++i) {
    // For n = 2, matrix[1] (row 0, column 1) comes from inverse[2].
    for (int j = 0; j < n; ++j) matrix[static_cast<std::size_t>(i) * n + j] = inverse[static_cast<std::size_t>(j) * n + i];
  }
  return true;
}

bool generalizedSymmetricEigen(const std::vector<double>& a, const std::vector<double>& b, int n,
                               std::vector<double>& values, std::vector<double>& vectors) {
  // Copies, because dsygv overwrites both matrices.
  std::vector<double> left = a, right = b;  // symmetric: either storage order reads the same
  values.assign(static_cast<std::size_t>(n), 0.0);
  const int itype = 1;
  const char jobz = 'V', uplo = 'U';
  // An `lwork` of -1 makes the first call only report the best workspace size in `optimal`; the
  // second call solves.
  int lwork = -1, info = 0;
  double optimal = 0;
  const internal::OpenBlas& lapack = internal::openBlas();
  const internal::BlasBuffers::Lane lane(internal::blasBuffers());
  lapack.dsygv(&itype, &jobz, &uplo, &n, left.data(), &n, right.data(), &n, values.data(), &optimal, &lwork, &info);
  if (info != 0) return false;
  lwork = std::max(1, static_cast<int>(optimal));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  lapack.dsygv(&itype, &jobz, &uplo, &n, left.data(), &n, right.data(), &n, values.data(), work.data(), &lwork, &info);
  if (info != 0) return false;
  vectors.resize(static_cast<std::size_t>(n) * n);
  for (int k = 0; k < n; ++k) {
    // Eigenvector k lies contiguous from left[k * n] and becomes column k of `vectors`.
    for (int j = 0; j < n; ++j) vectors[static_cast<std::size_t>(j) * n + k] = left[static_cast<std::size_t>(k) * n + j];
  }
  return true;
}

}  // namespace korvello::accelerate
