// The stage a post-recording job has last reached. Plain value.
#pragma once

namespace korvello {

enum class PostRecordingProcessingStage { preparing, recognizing, diarizing, saving };

}  // namespace korvello
