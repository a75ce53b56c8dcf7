/* Generic agglomerative clustering for centroid linkage on vectors, with a
 * new id for every merged cluster. Instead of a distance matrix each id keeps
 * one lower bound on the distance to its nearest active lower id, and a
 * binary min-heap over these bounds finds the closest pair; a bound whose
 * candidate has been merged away is recomputed only when it reaches the top.
 * Distances stay squared until the linkage rows are written. */
#include "libs/sondrel/diarization/offline/cluster_kernel.h"

#include <math.h>
#include <stdlib.h>

enum {
  kStatusOk = 0,
  kStatusInvalidArgument = 1,
  kStatusTooLarge = 2,
  kStatusCapacity = 3,
  kStatusNoMemory = 4,
  kStatusNotANumber = 5,
};

typedef struct {
  const double* data;
  double* centroids; /* row id - n for cluster id >= n */
  size_t n;
  size_t dim;
} Points;

typedef struct {
  uint32_t* ids;       /* position -> id */
  uint32_t* position;  /* id -> position */
  const double* key;   /* id -> lower bound */
  size_t size;
} Heap;

static const double* vectorOf(const Points* p, size_t id) {
  return id < p->n ? p->data + id * p->dim : p->centroids + (id - p->n) * p->dim;
}

/* Squared distances from id x to up to four ids, each summed over the
 * components in index order with a fused multiply-add. Four independent sums
 * run side by side, which hides the latency of each sum's chain of
 * dependent steps without changing any result. Where the processor has FMA
 * instructions a clone uses them instead of the library's fma. Not under the
 * thread sanitizer: the clone's resolver runs during relocation, before the
 * sanitizer's runtime exists, and its instrumented code crashes there. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
static void distances(const Points* p, size_t x, const uint32_t* ids, int count, double* out) {
  const double* v = vectorOf(p, x);
  if (count == 4) {
    const double* a = vectorOf(p, ids[0]);
    const double* b = vectorOf(p, ids[1]);
    const double* c = vectorOf(p, ids[2]);
    const double* e = vectorOf(p, ids[3]);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t k = 0; k < p->dim; ++k) {
      const double d0 = v[k] - a[k];
      const double d1 = v[k] - b[k];
      const double d2 = v[k] - c[k];
      const double d3 = v[k] - e[k];
      s0 = fma(d0, d0, s0);
      s1 = fma(d1, d1, s1);
      s2 = fma(d2, d2, s2);
      s3 = fma(d3, d3, s3);
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double* y = vectorOf(p, ids[i]);
    double sum = 0.0;
    for (size_t k = 0; k < p->dim; ++k) {
      const double d = v[k] - y[k];
      sum = fma(d, d, sum);
    }
    out[i] = sum;
  }
}

/* The nearest active id to x among those from `first` below `limit`, in
 * list order: the first strictly smaller distance wins, starting from
 * +infinity with `first` as the candidate. False when a distance is NaN. */
static int nearestBelow(const Points* p, size_t x, uint32_t first, const uint32_t* successor, size_t limit,
                        uint32_t* nearest, double* best) {
  uint32_t chosen = first;
  double smallest = INFINITY;
  uint32_t ids[4];
  double d[4];
  uint32_t j = first;
  while (j < limit) {
    int count = 0;
    while (count < 4 && j < limit) {
      ids[count++] = j;
      j = successor[j];
    }
    distances(p, x, ids, count, d);
    for (int k = 0; k < count; ++k) {
      if (isnan(d[k])) return 0;
      if (d[k] < smallest) {
        smallest = d[k];
        chosen = ids[k];
      }
    }
  }
  *nearest = chosen;
  *best = smallest;
  return 1;
}

static double keyAt(const Heap* h, size_t position) { return h->key[h->ids[position]]; }

static void heapSwap(Heap* h, size_t i, size_t j) {
  const uint32_t a = h->ids[i];
  const uint32_t b = h->ids[j];
  h->ids[i] = b;
  h->ids[j] = a;
  h->position[a] = (uint32_t)j;
  h->position[b] = (uint32_t)i;
}

static void siftDown(Heap* h, size_t k) {
  size_t j = 2 * k + 1;
  while (j < h->size) {
    if (keyAt(h, j) >= keyAt(h, k)) {
      j = 2 * k + 2;
      if (!(j < h->size && keyAt(h, j) < keyAt(h, k))) return;
    } else if (2 * k + 2 < h->size && keyAt(h, 2 * k + 2) < keyAt(h, 2 * k + 1)) {
      j = 2 * k + 2;
    }
    heapSwap(h, k, j);
    k = j;
    j = 2 * k + 1;
  }
}

static void siftUp(Heap* h, size_t k) {
  while (k > 0) {
    const size_t parent = (k - 1) / 2;
    if (!(keyAt(h, k) < keyAt(h, parent))) return;
    heapSwap(h, k, parent);
    k = parent;
  }
}

static void heapRemove(Heap* h, uint32_t x) {
  const size_t at = h->position[x];
  h->size -= 1;
  if (at == h->size) return; /* x held the last position: nothing moves */
  const uint32_t moved = h->ids[h->size];
  h->ids[at] = moved;
  h->position[moved] = (uint32_t)at;
  if (h->key[moved] <= h->key[x]) {
    siftUp(h, at);
  } else {
    siftDown(h, at);
  }
}

/* y takes x's place with key v; `key` must be writable for y. */
static void heapReplace(Heap* h, double* key, uint32_t x, uint32_t y, double v) {
  const size_t at = h->position[x];
  const int smaller = v <= key[x];
  h->ids[at] = y;
  h->position[y] = (uint32_t)at;
  key[y] = v;
  if (smaller) {
    siftUp(h, at);
  } else {
    siftDown(h, at);
  }
}

int32_t clusterkernel_compute_centroid_linkage(const double* data, size_t n, size_t dim, double* out,
                                               size_t outCapacity) {
  if (data == NULL || out == NULL) return kStatusInvalidArgument;
  if (n == 0) return kStatusOk;
  if (dim == 0) return kStatusInvalidArgument;
  const size_t limit = (size_t)1 << 31;
  if (n >= limit || dim >= limit) return kStatusTooLarge;
  if (outCapacity < 4 * n - 4) return kStatusCapacity;
  if (n == 1) return kStatusOk;

  /* Below 2^31 each count fits, but (n - 1) * dim doubles need not fit a
   * size_t: such an input can never be given its memory. */
  size_t centroidValues = 0;
  size_t centroidBytes = 0;
  if (__builtin_mul_overflow(n - 1, dim, &centroidValues) ||
      __builtin_mul_overflow(centroidValues, sizeof(double), &centroidBytes)) {
    return kStatusNoMemory;
  }
  const size_t ids = 2 * n - 1; /* 0 ... 2n - 2 */

  int32_t status = kStatusOk;
  double* centroids = calloc(centroidValues, sizeof(double));
  uint32_t* members = malloc(ids * sizeof(uint32_t));
  uint32_t* mergeFirst = malloc((n - 1) * sizeof(uint32_t));
  uint32_t* mergeSecond = malloc((n - 1) * sizeof(uint32_t));
  double* mergeDistance = malloc((n - 1) * sizeof(double));
  uint32_t* candidate = malloc((ids - 1) * sizeof(uint32_t));
  double* bound = malloc((ids - 1) * sizeof(double));
  uint32_t* successor = malloc((ids + 1) * sizeof(uint32_t));
  uint32_t* predecessor = malloc((ids + 1) * sizeof(uint32_t));
  uint32_t* heapIds = malloc((n - 1) * sizeof(uint32_t));
  uint32_t* heapPosition = malloc((ids - 1) * sizeof(uint32_t));
  if (centroids == NULL || members == NULL || mergeFirst == NULL || mergeSecond == NULL || mergeDistance == NULL ||
      candidate == NULL || bound == NULL || successor == NULL || predecessor == NULL || heapIds == NULL ||
      heapPosition == NULL) {
    status = kStatusNoMemory;
    goto done;
  }

  const Points points = {data, centroids, n, dim};
  for (size_t id = 0; id < ids; ++id) members[id] = id < n ? 1u : 0u;

  /* Active ids as a linked list in increasing order; successor 0 marks an
   * id as inactive. Ids not created yet are linked but never reached: every
   * scan stops below the id it looks for. */
  uint32_t start = 0;
  for (size_t id = 0; id < ids; ++id) {
    successor[id] = (uint32_t)(id + 1);
    predecessor[id + 1] = (uint32_t)id;
  }

  /* Every id starts active and linked to the next, so the scan below i
   * visits 0 ... i - 1. */
  for (size_t i = 1; i < n; ++i) {
    if (!nearestBelow(&points, i, 0, successor, i, &candidate[i], &bound[i])) {
      status = kStatusNotANumber;
      goto done;
    }
  }

  Heap heap = {heapIds, heapPosition, bound, n - 1};
  for (size_t p = 0; p < n - 1; ++p) {
    heapIds[p] = (uint32_t)(p + 1);
    heapPosition[p + 1] = (uint32_t)p;
  }
  for (size_t p = (n - 1) / 2; p-- > 0;) siftDown(&heap, p);

  for (size_t i = n; i <= 2 * n - 2; ++i) {
    uint32_t first = heapIds[0];
    while (successor[candidate[first]] == 0) {
      /* The stored candidate was merged away: find the nearest again. Its
       * distance can only have grown, so the heap key moves down. */
      if (!nearestBelow(&points, first, start, successor, first, &candidate[first], &bound[first])) {
        status = kStatusNotANumber;
        goto done;
      }
      siftDown(&heap, heapPosition[first]);
      first = heapIds[0];
    }

    const uint32_t second = candidate[first];
    const uint32_t removed[2] = {first, second};
    for (int r = 0; r < 2; ++r) {
      const uint32_t x = removed[r];
      if (x == start) {
        start = successor[x];
      } else {
        successor[predecessor[x]] = successor[x];
        predecessor[successor[x]] = predecessor[x];
      }
      successor[x] = 0;
    }
    mergeFirst[i - n] = first;
    mergeSecond[i - n] = second;
    mergeDistance[i - n] = bound[first];
    if (i == 2 * n - 2) break;

    const double m1 = (double)members[first];
    const double m2 = (double)members[second];
    const double* x1 = vectorOf(&points, first);
    const double* x2 = vectorOf(&points, second);
    double* merged = centroids + (i - n) * dim;
    for (size_t k = 0; k < dim; ++k) merged[k] = fma(x1[k], m1, x2[k] * m2) / (m1 + m2);
    members[i] = members[first] + members[second];

    double best = 0.0;
    if (!nearestBelow(&points, i, start, successor, i, &candidate[i], &best)) {
      status = kStatusNotANumber;
      goto done;
    }
    heapRemove(&heap, second > start ? second : start);
    heapReplace(&heap, bound, first, (uint32_t)i, best);
  }

  for (size_t r = 0; r + 1 < n; ++r) {
    const double a = (double)(mergeFirst[r] < mergeSecond[r] ? mergeFirst[r] : mergeSecond[r]);
    const double b = (double)(mergeFirst[r] < mergeSecond[r] ? mergeSecond[r] : mergeFirst[r]);
    const size_t sizeA = (size_t)a < n ? 1 : (size_t)out[((size_t)a - n) * 4 + 3];
    const size_t sizeB = (size_t)b < n ? 1 : (size_t)out[((size_t)b - n) * 4 + 3];
    out[r * 4 + 0] = a;
    out[r * 4 + 1] = b;
    out[r * 4 + 2] = sqrt(mergeDistance[r]);
    out[r * 4 + 3] = (double)(sizeA + sizeB);
  }

done:
  free(centroids);
  free(members);
  free(mergeFirst);
  free(mergeSecond);
  free(mergeDistance);
  free(candidate);
  free(bound);
  free(successor);
  free(predecessor);
  free(heapIds);
  free(heapPosition);
  return status;
}
