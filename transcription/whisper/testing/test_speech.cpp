/*
 * Turns lists of sentences into 16 kHz mono float samples by running command-line tools.
 * `speakScripts` writes the text to a scratch file, has espeak-ng or piper make a WAV from it,
 * converts that with sox and reads the samples back. `speakScriptsApart` calls it with a long
 * pause and cuts the result at the silences. Both signal failure by an empty result with a message
 * in `error`. The scratch file names are fixed, so calls that overlap in time need separate
 * directories.
 */
#include "transcription/whisper/testing/test_speech.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvello::testing {

namespace {

// Shell quoting: a single quote can't be escaped inside single quotes, so it closes the string,
// adds an escaped quote and reopens it. it's becomes 'it'\''s'.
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
    // Closed, and so flushed, at the end of this block, before the command reads the file.
    std::ofstream out(text);
    if (voice.kind == TestVoice::Kind::piper) {
      for (const std::string& s : scripts) out << s << '\n';
      command << quoted(piperPython) << ' ' << quoted(piperSpeaker) << ' ' << quoted(voice.voice) << ' '
              << quoted(text) << ' ' << pauseSeconds << ' ' << quoted(wav);
    } else {
      out << "<speak>";
      // `-m` makes espeak-ng read the text as markup, so a script must not contain `<` or `&`. The
      // break also follows the last script.
      for (const std::string& s : scripts) out << s << " <break time=\"" << pause << "ms\"/> ";
      out << "</speak>\n";
      command << "espeak-ng -m -v " << quoted(voice.voice) << " -s 150 -w " << quoted(wav) << " -f " << quoted(text);
    }
  }
  // Raw output has no header, so the file is nothing but 32-bit floats. `&&` skips sox when the
  // synthesizer fails.
  command << " && sox " << quoted(wav) << " -r 16000 -c 1 -e floating-point -b 32 -t raw " << quoted(raw)
          << " pad 0.5 0.5";
  if (std::system((command.str() + " >/dev/null 2>&1").c_str()) != 0) {
    error = "cannot make speech: " + command.str();
    return {};
  }
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  // Opened at its end, the file gives its size as the position: 64000 bytes are 16000 samples, one
  // second.
  std::vector<float> samples(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  if (samples.empty()) error = "no speech came of: " + command.str();
  return samples;
}

std::vector<std::vector<float>> speakScriptsApart(const TestVoice& voice, const std::vector<std::string>& scripts,
                                                  const std::string& scratchDirectory, const std::string& piperPython,
                                                  const std::string& piperSpeaker, std::string& error) {
  const std::vector<float> all = speakScripts(voice, scripts, 1.5, scratchDirectory, piperPython, piperSpeaker, error);
  if (all.empty()) return {};
  // Resampling rings a little into the silence: "zero" allows for it.
  const auto zero = [](float x) { return std::fabs(x) < 1e-4f; };
  // Has to stay below the 1.5 s pause requested above and above any pause within a line.
  const std::size_t gap = 16000;  // a second of it parts two lines
  std::vector<std::vector<float>> clips;
  std::size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && zero(all[i])) ++i;
    std::size_t end = i, quiet = 0;
    // Runs until a full gap of silence or the end of the audio. Speech from 8000 to 40000 stops
    // the scan at 56000 with `quiet` at 16000, and the clip is 8000 to 40000.
    for (; end < all.size() && quiet < gap; ++end) quiet = zero(all[end]) ? quiet + 1 : 0;
    // False only when silence ran to the end of the audio and no speech was left to start a clip.
    if (end > i + quiet) clips.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                                            all.begin() + static_cast<std::ptrdiff_t>(end - quiet));
    i = end;
  }
  // Callers match clips to scripts by index, so a differing count makes the whole result unusable.
  if (clips.size() != scripts.size()) {
    error = "the speech of " + voice.voice + " split into " + std::to_string(clips.size()) + " clips for " +
            std::to_string(scripts.size()) + " scripts";
    return {};
  }
  return clips;
}

const std::vector<std::string>& englishTestScripts() {
  // Built on the first call, so other files may use it while initializing their own globals.
  static const std::vector<std::string> scripts = {
      "Please send the report to Anna before Friday.",
      "We sold fifteen new cars in March.",
      "How many people will join the call tomorrow?",
      "The train leaves from platform seven at noon.",
      "David and Maria moved to London in the spring.",
      "Can you book a table for twenty four people?",
      "The budget grew by thirty percent this quarter.",
      "Where did you park the blue car?",
      "The meeting starts at nine thirty on Monday.",
      "Peter called twice while you were out.",
      "Our office is on the fourth floor.",
      "Is the workshop on the twelfth of June?",
      "Thomas will present the sales figures next week.",
      "We need three hundred chairs for the event.",
      "What time does the store open on Sunday?",
      "Emma has worked here for eleven years.",
      "The flight to Paris was delayed by two hours.",
      "Could you call me back after lunch?",
      "The new version ships on the first of October.",
      "Michael and Sarah are leading the project.",
      "Who is responsible for the marketing plan?",
      "The room holds about fifty people.",
      "Please review the contract before Thursday.",
      "Sales rose by eight percent in April.",
      "Why did the server stop last night?",
      "The library closes at six in the evening.",
      "Lisa sent us two thousand new photos.",
      "Did you finish the report for the board?",
      "The conference ends on the twenty first of May.",
      "See you again in two weeks.",
  };
  return scripts;
}

}  // namespace korvello::testing
