// Test speech made at run time, offline: espeak-ng voices and the natural
// piper voices that the test set-up installs (setup/hooks/test/test_voices.sh).
#pragma once

#include <string>
#include <vector>

namespace korvello::testing {

struct TestVoice {
  enum class Kind { espeak, piper };
  Kind kind = Kind::espeak;
  // espeak-ng: a voice name ("en-us", "de"); piper: the voice's .onnx file.
  std::string voice;
};

// Thirty short English scripts, numbers, names, dates and questions among
// them, for the recognition tests to speak.
const std::vector<std::string>& englishTestScripts();

// `scripts` spoken one after another with `pauseSeconds` of silence between
// them and half a second around the whole, as 16 kHz mono floats; piper
// voices through `piperSpeaker` (tools/test_speech/speak_piper.py) on
// `piperPython`. An empty result comes with the failing command in `error`.
std::vector<float> speakScripts(const TestVoice& voice, const std::vector<std::string>& scripts,
                                double pauseSeconds, const std::string& scratchDirectory,
                                const std::string& piperPython, const std::string& piperSpeaker,
                                std::string& error);

// Each of `scripts` spoken by a piper voice as its own clip, from one run of
// the synthesizer (which writes exact zeros between lines, a run no speech
// has): the clips hold the speech without silence around it. Empty, with
// `error` set, when the speech does not come or does not split.
std::vector<std::vector<float>> speakScriptsApart(const TestVoice& voice, const std::vector<std::string>& scripts,
                                                  const std::string& scratchDirectory, const std::string& piperPython,
                                                  const std::string& piperSpeaker, std::string& error);

}  // namespace korvello::testing
