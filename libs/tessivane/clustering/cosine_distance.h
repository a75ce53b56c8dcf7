// Cosine distances between embeddings: 1 − a·b / (|a| |b|), clamped to
// [0, 2], and 1 when the vectors cannot be compared (empty, of different
// lengths, or one of them without length). Pure functions; any thread.
#pragma once

#include "libs/tessivane/clustering/float_matrix.h"

namespace tessivane {

float cosineDistance(const FloatVector& a, const FloatVector& b);
// Entry [i][j] compares row i of `a` with row j of `b`; empty when either
// has no rows.
FloatMatrix cosineDistanceMatrix(const FloatMatrix& a, const FloatMatrix& b);

}  // namespace tessivane
