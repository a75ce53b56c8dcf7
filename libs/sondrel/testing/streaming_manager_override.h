// Test support: `ScopedStreamingManagerMaker` puts a test's maker in one
// kind's place in the streaming manager registry and puts the earlier one
// back when it goes.
//
// Thread rule: one override per kind at a time; make and drop it on one
// thread. Ownership rule: scoped.
#pragma once

#include "libs/sondrel/streaming/streaming_manager_factory.h"

namespace sondrel::testing {

class ScopedStreamingManagerMaker {
public:
  ScopedStreamingManagerMaker(StreamingManagerKind kind, StreamingManagerMaker maker)
      : kind_(kind), previous_(detail::exchangeStreamingManagerMaker(kind, std::move(maker))) {}
  ~ScopedStreamingManagerMaker() { detail::exchangeStreamingManagerMaker(kind_, std::move(previous_)); }
  ScopedStreamingManagerMaker(const ScopedStreamingManagerMaker&) = delete;
  ScopedStreamingManagerMaker& operator=(const ScopedStreamingManagerMaker&) = delete;

private:
  StreamingManagerKind kind_;
  StreamingManagerMaker previous_;
};

}  // namespace sondrel::testing
