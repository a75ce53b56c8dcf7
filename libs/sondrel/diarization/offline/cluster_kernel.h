/* The centroid-linkage kernel of the agglomerative clustering: merges n rows
 * of dim doubles bottom-up by the Euclidean distance between cluster
 * centroids and writes the linkage matrix, n - 1 rows of four doubles in
 * merge order: smaller id, larger id, distance, rows in the merged cluster.
 * Ids 0 ... n-1 are the input rows; id n + r is the cluster of row r.
 *
 * Plain C. The kernel keeps no state between calls: calls on different
 * inputs may run on any threads at once. It allocates its work memory itself
 * and releases it on every path. Memory linear in n * dim; no n x n matrix.
 *
 * Status (the result):
 *   0   success; also for n = 0 and n = 1, writing nothing
 *   1   data or out missing, or dim = 0 with n >= 1
 *   2   n or dim is 2^31 or more
 *   3   outCapacity below 4 * (n - 1) doubles
 *   4   work memory cannot be had (also when its size cannot even be counted)
 *   5   a distance came out not-a-number
 *   255 any other failure
 * On a non-zero status the contents of out are undefined.
 *
 * The symbol is hidden: it serves the clustering code of this library and is
 * not exported from the program. */
#ifndef SONDREL_DIARIZATION_OFFLINE_CLUSTER_KERNEL_H
#define SONDREL_DIARIZATION_OFFLINE_CLUSTER_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("hidden"))) int32_t clusterkernel_compute_centroid_linkage(const double* data, size_t n,
                                                                                      size_t dim, double* out,
                                                                                      size_t outCapacity);

#ifdef __cplusplus
}
#endif

#endif
