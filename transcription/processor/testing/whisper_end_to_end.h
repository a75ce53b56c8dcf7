// The real recognition path of end-to-end tests: the whisper.cpp engine with
// Silero speech detection and the Sondrel diarizer over the tiny
// random-weight test models, the real mono normalizer, and spoken audio made
// with espeak-ng and ffmpeg.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/main_actor.h"
#include "model_resources/model_installer.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/whisper/testing/whisper_test_models.h"

namespace korvello::testing {

// Installs the models into "<dataRoot>/models" and makes every job of
// `harness` run the real engine (with `dataRoot` as its data root) and the
// real normalizer; call before `makeProcessor`. A failed installation fails
// the calling test.
std::shared_ptr<ModelInstaller> useWhisperTestEngine(ProcessorTestHarness& harness,
                                                      const WhisperTestModelSources& sources,
                                                      const FileURL& dataRoot, TestMainLoop& loop);

// A spoken sentence with a second of silence before and after it, as a
// 48 kHz stereo AAC m4a at `audioURL`; the intermediate files go to
// `workDirectory`. False when a tool failed.
bool writeSpeechRecording(const FileURL& audioURL, const FileURL& workDirectory);

}  // namespace korvello::testing
