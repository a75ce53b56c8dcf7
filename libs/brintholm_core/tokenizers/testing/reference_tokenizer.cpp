/*
 * Obtains expected tokenizer results from outside programs and loads the matching tokenizer of
 * this library for comparison. A call writes a JSON request into the caller's folder, starts a
 * script as a child process, waits for it, and parses the JSON response into ReferenceFile
 * records. Answers take one Node run; timings take two runs, where the file list from Node becomes
 * the input of the Python script. Callers are expected to check the installed and missing-file
 * functions first, since the run functions throw when a program cannot start or fails. No state is
 * kept between calls except the files in the folder, which are named by mode.
 */
#include "libs/brintholm_core/tokenizers/testing/reference_tokenizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/file_io.h"
#include "core/json.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/language_model_configuration.h"
#include "platform/process/child_process.h"

namespace brintholm::testing {

namespace {

const std::string kNode = "/usr/bin/node";
const std::string kReferenceDirectory = KORVELLO_TOKENIZER_REFERENCE_DIR;
// The Python binding, which times the library without a round trip per line.
const std::string kTimingPython = KORVELLO_TOKENIZER_REFERENCE_VENV "/bin/python";

// The environment is read on each call, so the check, the skip message and the run follow the same
// setting. A variable that is set but empty counts as unset.
std::string timingPython() {
  const char* chosen = std::getenv("KORVELLO_TOKENIZER_TIMING_PYTHON");
  return chosen && *chosen ? std::string(chosen) : kTimingPython;
}
const std::string kCorpus = KORVELLO_TOKENIZER_CONFORMANCE_CORPUS;
const std::string kModels = KORVELLO_TOKENIZER_MODELS_DIR;

// Files of model repositories that the test set-up fetches, pinned, into
// .deps/models/<repo> (setup/hooks/test/real_models.sh): name, repository,
// and the configuration beside "tokenizer.json" ("config.json" for a
// repository without a tokenizer configuration).
struct Downloaded {
  std::string_view name;
  std::string_view repository;
  std::string_view configuration = "tokenizer_config.json";
};
// Rows without a third value take "tokenizer_config.json". A name must be spelled here exactly as
// in `referenceFileNames`, because a name not found here is treated as one that needs no download.
constexpr Downloaded kDownloaded[] = {
    {"bert_base_uncased", "google-bert/bert-base-uncased"},
    {"xlm_roberta_base", "FacebookAI/xlm-roberta-base"},
    {"t5_small", "google-t5/t5-small"},
    {"gpt2", "openai-community/gpt2"},
    {"whisper_base", "openai/whisper-base"},
    // A Unigram under the generic class "PreTrainedTokenizerFast".
    {"paraphrase_multilingual_minilm", "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2"},
    {"bart_large_cnn", "facebook/bart-large-cnn", "config.json"},
    // Byte-level, with no unknown token in its model section.
    {"smollm2_135m_instruct", "HuggingFaceTB/SmolLM2-135M-Instruct"},
};

// The pointer leads into the constant table and stays valid; null means the name is not a
// downloaded one.
const Downloaded* downloaded(const std::string& name) {
  for (const Downloaded& file : kDownloaded) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::string downloadedFolder(const Downloaded& file) {
  // Keeps what follows the slash: "openai-community/gpt2" gives "gpt2". Without a slash, find
  // returns npos, adding one wraps to 0, and the whole name is kept.
  const std::string_view repository = file.repository.substr(file.repository.find('/') + 1);
  return kModels + "/" + std::string(repository);
}

// The request's map from each downloaded name to its folder.
korvello::Json downloadedFolders(const std::vector<std::string>& names) {
  // Starts as an object so that a list with no downloaded name still sends an empty map.
  korvello::Json folders = korvello::Json::object();
  for (const std::string& name : names) {
    if (const Downloaded* file = downloaded(name)) folders[name] = downloadedFolder(*file);
  }
  return folders;
}

// Runs `program script [mode] REQUEST RESPONSE` and reads RESPONSE; the
// files are named after `mode`, which is passed on unless `passMode` is false.
korvello::Json runScript(const std::string& program, const std::string& script, const std::string& mode,
                         bool passMode, const std::string& folder, const korvello::Json& request) {
  // The mode keeps runs in one folder apart: "files" and "python-timings" can follow each other
  // without overwriting. Two runs at once with the same mode and folder would share these three
  // files.
  const std::string requestPath = folder + "/" + mode + "-request.json";
  const std::string responsePath = folder + "/" + mode + "-response.json";
  const std::string errorPath = folder + "/" + mode + "-output.txt";
  korvello::writeFileContents(requestPath, request.dump());
  // Truncating drops the output of an earlier run, so a failure message quotes this run alone.
  korvello::UniqueFd errors(::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!errors) throw std::runtime_error("cannot create " + errorPath);

  korvello::ChildProcessLaunch launch;
  launch.executablePath = program;
  launch.arguments = {script};
  // The scripts take their arguments by position: for "answers" the order is script, "answers",
  // request path, response path.
  if (passMode) launch.arguments.push_back(mode);
  launch.arguments.insert(launch.arguments.end(), {requestPath, responsePath});
  launch.environment = {"RAYON_NUM_THREADS=1", "TOKENIZERS_PARALLELISM=false"};  // one thread, as ours
  // Both streams share one descriptor, so the text quoted on failure holds normal output and
  // errors together.
  launch.standardOutput = errors.get();
  launch.standardError = errors.get();
  auto child = korvello::ChildProcess::launch(launch);
  if (!child) throw std::runtime_error("cannot start " + program + ": errno " + std::to_string(child.error()));
  const std::optional<int> status = (*child)->waitForTermination();
  // An empty optional also compares unequal to 0, so a child that yields no exit status is handled
  // as a failure, like a nonzero one.
  if (status != 0) {
    throw std::runtime_error("the reference (" + mode + ") failed: " + korvello::readFileContents(errorPath));
  }
  return korvello::parseJson(korvello::readFileContents(responsePath));
}

korvello::Json runReference(const std::string& mode, const std::string& folder, const korvello::Json& request) {
  return runScript(kNode, kReferenceDirectory + "/reference.js", mode, true, folder, request);
}

std::vector<std::int64_t> ids(const korvello::Json& values) {
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (const auto& value : values) out.push_back(value.get<std::int64_t>());
  return out;
}

std::vector<ReferenceFile> files(const korvello::Json& response) {
  std::vector<ReferenceFile> out;
  for (const auto& file : response.at("files")) {
    // The values are matched to the fields of ReferenceFile by position, with {} standing for
    // `answers`. The two figures are neighbours of the same type, so swapping them would still
    // compile. They fall back to 0 when the response has none.
    ReferenceFile entry{file.at("name").get<std::string>(), file.at("tokenizer").get<std::string>(),
                        file.at("configuration").get<std::string>(), {}, file.value("loadSeconds", 0.0),
                        file.value("bytesPerSecond", 0.0)};
    // A response without lines leaves `answers` empty.
    if (file.contains("lines")) {
      for (const auto& line : file.at("lines")) {
        // Also positional: `ids` and `plainIds` share a type, as do the two decoded texts, so
        // their order here must follow the struct.
        entry.answers.push_back(ReferenceAnswer{ids(line.at("ids")), ids(line.at("plainIds")),
                                                line.at("decoded").get<std::string>(),
                                                line.at("decodedSkipping").get<std::string>()});
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& referenceFileNames() {
  static const std::vector<std::string> names = {
      "llama2",         "llama3",      "gemma3",        "qwen3",           "gpt4o",           "deepseek_v3",
      "whisper_layout", "roberta_layout", "bert_layout", "t5_older_layout", "t5_current_layout",
      "gpt35_class_layout", "claude_class_layout", "unigram_flags_layout", "unigram_double_scores_layout",
      "bert_base_uncased", "xlm_roberta_base", "t5_small", "gpt2", "whisper_base",
      "paraphrase_multilingual_minilm", "bart_large_cnn", "smollm2_135m_instruct",
  };
  return names;
}

std::optional<std::string> missingFileReason(const std::string& name) {
  const Downloaded* file = downloaded(name);
  if (!file) return std::nullopt;
  // Stops at the first file that cannot be read. For "bart_large_cnn" the pair is "tokenizer.json"
  // and "config.json".
  for (const std::string_view part : {std::string_view("tokenizer.json"), file->configuration}) {
    const std::string path = downloadedFolder(*file) + "/" + std::string(part);
    if (::access(path.c_str(), R_OK) != 0) {
      return path + " (" + std::string(file->repository) + ") is missing: the test set-up fetches it " +
             "(bash setup/setup.sh test, or only bash setup/hooks/test/real_models.sh)";
    }
  }
  return std::nullopt;
}

bool referenceInstalled() {
  // npm writes this hidden lock file into node_modules when it installs, so its presence stands
  // for a completed install; its content is not compared.
  return ::access(kNode.c_str(), X_OK) == 0 &&
         ::access((kReferenceDirectory + "/node_modules/.package-lock.json").c_str(), F_OK) == 0;
}

std::string referenceMissingReason() {
  return "the reference tokenizer library is not installed in " + kReferenceDirectory +
         " (run setup/hooks/test/tokenizer_reference.sh)";
}

std::vector<std::string> conformanceCorpus() {
  return korvello::parseJson(korvello::readFileContents(kCorpus)).get<std::vector<std::string>>();
}

// `folder` is used twice: for the request and response files, and inside the request as the place
// for written layouts.
std::vector<ReferenceFile> referenceAnswers(const std::vector<std::string>& names, const std::string& folder,
                                            const std::vector<std::string>& lines) {
  return files(runReference(
      "answers", folder,
      {{"names", names}, {"folder", folder}, {"lines", lines}, {"downloaded", downloadedFolders(names)}}));
}

// Node is required as well, because `referenceTimings` first asks it for the file paths.
bool timingReferenceInstalled() { return referenceInstalled() && ::access(timingPython().c_str(), X_OK) == 0; }

std::string timingReferenceMissingReason() {
  return "the reference tokenizer library's Python binding is not installed: " + timingPython() +
         " (run setup/hooks/test/tokenizer_reference.sh)";
}

std::vector<ReferenceFile> referenceTimings(const std::vector<std::string>& names, const std::string& folder,
                                            const std::vector<std::string>& lines, double seconds, bool once) {
  // The Node binding writes the layouts and names the paths; the Python one times them.
  korvello::Json paths = runReference(
      "files", folder, {{"names", names}, {"folder", folder}, {"downloaded", downloadedFolders(names)}});
  const korvello::Json timed =
      runScript(timingPython(), kReferenceDirectory + "/timings.py", "python-timings", false, folder,
                {{"files", paths.at("files")}, {"lines", lines}, {"seconds", seconds}, {"once", once}});
  std::vector<ReferenceFile> out = files(paths);
  const auto& figures = timed.at("files");
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Figures are joined to records by index and names are not compared, so the Python script must
    // answer in the order of the list it was given.
    out[i].loadSeconds = figures.at(i).at("loadSeconds").get<double>();
    out[i].bytesPerSecond = figures.at(i).at("bytesPerSecond").get<double>();
    out[i].processorBytesPerSecond = figures.at(i).at("processorBytesPerSecond").get<double>();
    // One version holds for the whole run and is copied into each record.
    out[i].timingVersion = timed.value("version", "");
    out[i].timingReturns = figures.at(i).value("returns", "");
  }
  return out;
}

// Strict loading makes an unknown class whose data names no model throw, where lenient loading
// would fall back to BPE and compare the wrong model.
std::unique_ptr<Tokenizer> loadTokenizer(const ReferenceFile& file) {
  if (::access(file.configuration.c_str(), F_OK) != 0) {
    // No tokenizer configuration: the class comes from the folder's model
    // configuration, as the hub loaders take it.
    const auto folder = std::filesystem::path(file.tokenizer).parent_path();
    // The result is kept in a variable because both the configuration and `tokenizerData` are
    // taken from this one load.
    const auto configurations = LanguageModelConfigurationFromHub::loadFolder(folder);
    const std::optional<Config> configuration = LanguageModelConfigurationFromHub::tokenizerConfigWithClass(configurations);
    if (!configuration) throw std::runtime_error(folder.string() + " holds neither configuration");
    return makeTokenizer(*configuration, configurations.tokenizerData, /*strict=*/true);
  }
  return makeTokenizer(LanguageModelConfigurationFromHub::readJSONConfig(file.configuration),
                       LanguageModelConfigurationFromHub::readJSONConfig(file.tokenizer), /*strict=*/true);
}

}  // namespace brintholm::testing
