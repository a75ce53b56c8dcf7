/*
 * Records the decoding steps of a whisper_full call to a binary file and runs a script over them
 * through the shell. A failed write does not stop the decoding; it clears a flag that `finish()`
 * returns. Call that before running the script, since closing also flushes the file.
 */
#include "platform/whisper/testing/whisper_logits_reference.h"

#include <sys/wait.h>

#include <array>

namespace korvello::whisper::test {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

LogitsRecorder::LogitsRecorder(const std::string& path, int nVocab)
    : file_(std::fopen(path.c_str(), "wb")), nVocab_(nVocab), ok_(file_ != nullptr) {
  if (ok_) ok_ = std::fwrite(&nVocab_, sizeof nVocab_, 1, file_) == 1;
}

LogitsRecorder::~LogitsRecorder() { finish(); }

void LogitsRecorder::attach(whisper_full_params& params) {
  params.logits_filter_callback = &LogitsRecorder::record;
  params.logits_filter_callback_user_data = this;
}

bool LogitsRecorder::finish() {
  if (file_) {
    // fclose stands first so the file is closed even after a failed write; its own failure counts
    // too, as buffered data may reach the disk only here.
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
  }
  return ok_;
}

void LogitsRecorder::record(whisper_context*, whisper_state*, const whisper_token_data* tokens, int n, float* logits,
                            void* self) {
  auto& r = *static_cast<LogitsRecorder*>(self);
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = tokens[i].id;
  if (!r.file_) return;
  // After one failure the && chain writes nothing more, yet the step is still counted.
  r.ok_ = r.ok_ && std::fwrite(&n, sizeof n, 1, r.file_) == 1 &&
          (n == 0 || std::fwrite(ids.data(), sizeof(int32_t), ids.size(), r.file_) == ids.size()) &&
          std::fwrite(logits, sizeof(float), static_cast<size_t>(r.nVocab_), r.file_) == static_cast<size_t>(r.nVocab_);
  ++r.steps_;
}

int runLogitsReference(const ReferenceRun& run, std::string& output) {
  std::string command = quoted(run.python) + " " + quoted(run.script) + " --checkpoint " + quoted(run.checkpoint) +
                        " --audio " + quoted(run.audio) + " --steps " + quoted(run.steps) + " --report " +
                        quoted(run.report);
  for (const std::string& option : run.options) command += " " + quoted(option);
  command += " 2>&1";
  output.clear();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  // Also -1 when the shell did not exit normally, for instance when a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvello::whisper::test
