// The stream that joins the offline diarizer's segmentation (producer) to
// its embedding stage (consumer): unbounded, so the producer never waits;
// a producer that fails yields its error as the last element and finishes.
// A yield that reports `terminated` tells the producer the consumer is gone.
#pragma once

#include <exception>
#include <variant>

#include "core/concurrency/async_stream.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"

namespace sondrel {

using SegmentationChunkEvent = std::variant<SegmentationChunk, std::exception_ptr>;
using SegmentationChunkStream = korvello::AsyncStream<SegmentationChunkEvent>;

}  // namespace sondrel
