// How a process that runs the application begins, before Qt and before any
// thread allocates: `korvello` and the tests' shell host begin alike, so the
// window tests and any measurement on the host run the shipped program's
// heap policy and refusals.
#pragma once

namespace korvello {

// Bounds what the heap keeps of freed memory, then ends the process with
// the refusal's line (status 1) when a background probe is asked for.
void beginApplicationProcess();

}  // namespace korvello
