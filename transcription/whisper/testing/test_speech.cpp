#include "transcription/whisper/testing/test_speech.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvello::testing {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<float> speakScripts(const TestVoice& voice, const std::vector<std::string>& scripts,
                                double pauseSeconds, const std::string& scratchDirectory,
                                const std::string& piperPython, const std::string& piperSpeaker,
                                std::string& error) {
  const std::string text = scratchDirectory + "/scripts.txt";
  const std::string wav = scratchDirectory + "/speech.wav";
  const std::string raw = scratchDirectory + "/speech.raw";
  const std::string pause = std::to_string(static_cast<int>(pauseSeconds * 1000));
  std::ostringstream command;
  {
    std::ofstream out(text);
    if (voice.kind == TestVoice::Kind::piper) {
      for (const std::string& s : scripts) out << s << '\n';
      command << quoted(piperPython) << ' ' << quoted(piperSpeaker) << ' ' << quoted(voice.voice) << ' '
              << quoted(text) << ' ' << pauseSeconds << ' ' << quoted(wav);
    } else {
      out << "<speak>";
      for (const std::string& s : scripts) out << s << " <break time=\"" << pause << "ms\"/> ";
      out << "</speak>\n";
      command << "espeak-ng -m -v " << quoted(voice.voice) << " -s 150 -w " << quoted(wav) << " -f " << quoted(text);
    }
  }
  command << " && sox " << quoted(wav) << " -r 16000 -c 1 -e floating-point -b 32 -t raw " << quoted(raw)
          << " pad 0.5 0.5";
  if (std::system((command.str() + " >/dev/null 2>&1").c_str()) != 0) {
    error = "cannot make speech: " + command.str();
    return {};
  }
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  std::vector<float> samples(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  if (samples.empty()) error = "no speech came of: " + command.str();
  return samples;
}

}  // namespace korvello::testing
