// Dense linear algebra on 64-bit floats through OpenBLAS's LAPACK.
// Thread-safe: calls may run on any number of threads at once. Without the
// memory for OpenBLAS's work buffer a call throws `std::bad_alloc` (blas.h).
#pragma once

#include <vector>

namespace korvello::accelerate {

// The inverse of the n×n matrix (row-major); false when it is singular.
bool invert(std::vector<double>& matrix, int n);

// The generalized symmetric-definite eigenproblem A v = λ B v for n×n
// symmetric A and positive-definite B: eigenvalues ascending, eigenvectors
// as columns of `vectors` (row-major n×n), normalised so that Vᵀ B V = I.
// False when B is not positive definite or the solver fails.
bool generalizedSymmetricEigen(const std::vector<double>& a, const std::vector<double>& b, int n,
                               std::vector<double>& values, std::vector<double>& vectors);

}  // namespace korvello::accelerate
