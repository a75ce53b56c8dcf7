/* Compiles the kernel's interface as C and calls it once from C. */
#include "libs/sondrel/diarization/offline/cluster_kernel.h"

int sondrel_cluster_kernel_header_compiles_as_c(void);

int sondrel_cluster_kernel_header_compiles_as_c(void) {
  const double points[3] = {0.0, 1.0, 3.0};
  double linkage[8];
  return clusterkernel_compute_centroid_linkage(points, 3, 1, linkage, 8) == 0 && linkage[6] == 2.5;
}
