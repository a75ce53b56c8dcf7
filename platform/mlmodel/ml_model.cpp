/*
 * Loads ONNX graphs as models that take and give named multi-arrays, and runs predictions on them.
 * Loading turns the graph's tensors into an ordered list of slots plus a description; prediction
 * walks the same slots to check inputs, wrap or convert their memory, run the session and hand the
 * outputs back. A model may instead wrap a computation, which shares the checks and the state
 * handling but has no session. State arrays live in a separate object whose mutex is held for a
 * whole prediction, and they are replaced only at its end. Sessions share one process-wide runtime
 * environment.
 */
#include "platform/mlmodel/ml_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "core/log.h"
#include "core/out_of_memory.h"
#include "core/sha256.h"
#include "platform/mlmodel/ml_model_interfaces.h"
#include "platform/mlmodel/onnx_statistics_pooling.h"
#include "platform/process/running_processes.h"

namespace korvello {

namespace {

// Built on first use, so that code running before main can log as well.
const Logger& log() {
  static const Logger logger("com.korvello.Platform", "MLModel");
  return logger;
}

// Given to the environment as its logging callback. Fatal messages rank above errors and so fall
// under error as well; a warning becomes a notice, and anything lower is debug.
void forwardRuntimeLog(void*, OrtLoggingLevel severity, const char* category, const char*, const char* location,
                       const char* message) {
  const LogLevel level = severity >= ORT_LOGGING_LEVEL_ERROR     ? LogLevel::error
                         : severity == ORT_LOGGING_LEVEL_WARNING ? LogLevel::notice
                                                                 : LogLevel::debug;
  // A null C string cannot be formatted, so absent parts are written as empty text.
  log().log(level, "runtime [{}] {}: {}", category ? category : "", location ? location : "", message ? message : "");
}

// The runtime's interface table is set by a static initializer, whose turn
// among the program's initializers is unspecified: a model loaded by code that
// runs before main (a test's child scenario) sets it first.
void ensureRuntimeApi() {
  static std::once_flag once;
  // The null test keeps a table that the runtime's own initializer has already set, and the
  // once-flag keeps two loading threads from writing it at the same time.
  std::call_once(once, [] {
    if (Ort::Global<void>::api_ == nullptr) Ort::Global<void>::api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  });
}

// The runtime's build reports usage events to its maker's service unless
// this variable says not to, and it reads it when the environment is made:
// nothing leaves this machine unasked. Set before main, while no other thread
// reads the environment, and again before the first environment in case a
// model is loaded before this file's initializers run. A value the user set
// is kept.
void switchRuntimeTelemetryOff() { ::setenv("ORT_DISABLE_TELEMETRY", "1", 0); }
// The comma expression makes the call and yields true: the constant exists for the sake of its
// initializer, which runs before main.
[[maybe_unused]] const bool kRuntimeTelemetryOff = (switchRuntimeTelemetryOff(), true);

// One runtime environment per process, as the runtime requires. Its pool
// serves every session that names no thread count: a pool per session would
// be sized to the machine's cores and pinned one thread to each, whatever
// processors this process may use. It has a thread per processor the process
// may use, and its threads sleep when idle: sessions run at once from several
// tasks, and a thread spinning for one takes a processor from another.
Ort::Env& environment() {
  // If the lambda throws, the static stays unmade and the next call tries again, so a shortage of
  // room for threads at one load does not spoil later ones.
  static Ort::Env env = [] {
    switchRuntimeTelemetryOff();
    // The runtime hangs, joining threads that wait for work, when the system
    // refuses one of its pool's threads: without room for them, this fails.
    if (!threadStacksFit(activeProcessorCount() + 1)) throw std::bad_alloc();
    Ort::ThreadingOptions threading;
    threading.SetGlobalIntraOpNumThreads(activeProcessorCount());
    // Sessions run their graphs in order, so the pool for parallel branches
    // stays idle: the least it can be is one thread.
    threading.SetGlobalInterOpNumThreads(1);
    threading.SetGlobalSpinControl(0);
    Ort::Env made(threading, forwardRuntimeLog, nullptr, ORT_LOGGING_LEVEL_WARNING, "korvello");
    // Called whatever the variable holds, so it also applies where a value set by the user was
    // kept.
    made.DisableTelemetryEvents();
    return made;
  }();
  return env;
}

// Being noreturn, it lets callers end a branch with it and go on to use the value they have just
// tested.
[[noreturn]] void fail(MLModelErrorCode code, std::string message) { throw MLModelError(code, std::move(message)); }

// Multi-arrays have no 64-bit integers, so that callers handle three element
// types only: such tensors are described as Int32 and converted at the border.
std::optional<MLMultiArrayDataType> arrayTypeFor(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return MLMultiArrayDataType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return MLMultiArrayDataType::float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return MLMultiArrayDataType::float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return MLMultiArrayDataType::int32;
    // Loading refuses a model with such a tensor, and a prediction that meets one in an output
    // fails.
    default: return std::nullopt;
  }
}

// For messages: {1, 80, -1} becomes "[1, 80, -1]", where -1 stands for an open dimension.
std::string shapeText(const std::vector<int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Reads shapes such as "1x80x100;1x80x200", which gives {1, 80, 100} and {1, 80, 200}. One
// malformed dimension discards the whole list, and the caller then treats the input as if no
// shapes had been listed.
std::vector<std::vector<int64_t>> parseEnumeratedShapes(const std::string& text) {
  std::vector<std::vector<int64_t>> shapes;
  std::stringstream all(text);
  std::string one;
  while (std::getline(all, one, ';')) {
    std::vector<int64_t> shape;
    std::stringstream dims(one);
    std::string dim;
    while (std::getline(dims, dim, 'x')) {
      int64_t value = 0;
      auto [ptr, ec] = std::from_chars(dim.data(), dim.data() + dim.size(), value);
      // The number must fill the whole piece: "80a" stops before the end, and " 80" fails because
      // from_chars skips no spaces. Zero and negative sizes are refused too.
      if (ec != std::errc() || ptr != dim.data() + dim.size() || value < 1) return {};
      shape.push_back(value);
    }
    // An empty entry, as between two semicolons, has no dimensions and is passed over rather than
    // taken for a scalar's shape.
    if (!shape.empty()) shapes.push_back(std::move(shape));
  }
  return shapes;
}

// One tensor of the graph. Slots stand in the order in which loading met the tensors, and the
// output slots match the values of a run index by index.
struct TensorSlot {
  std::string name;         // in the graph
  std::string featureName;  // in the description; the state's name for a state
  // The graph's own type, which still tells Int64 from Int32 after the description has made both
  // Int32; prediction converts by it.
  ONNXTensorElementDataType elementType;
  bool state = false;       // the state's input S or its successor "S_out"
  bool optional = false;    // an input with an initializer: fed only when given
};

// The names metadata "states" lists, separated by ',' with spaces around allowed.
std::vector<std::string> listedStates(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream all(text);
  std::string one;
  while (std::getline(all, one, ',')) {
    const auto first = one.find_first_not_of(" \t");
    // An entry of spaces alone, or none at all, names no state.
    if (first == std::string::npos) continue;
    // For " h " the first and last letters are both at index 1, so the length is 1 - 1 + 1 = 1 and
    // the name is "h".
    names.push_back(one.substr(first, one.find_last_not_of(" \t") - first + 1));
  }
  return names;
}

// Ties a state's successor to the state: "h" is read from the input "h" and its next value comes
// from "h_out". Sessions and computations follow the same naming.
constexpr std::string_view kStateOutputSuffix = "_out";

// Models and multifunction families draw from this one counter, so a number given to one is not
// given to the other. Relaxed increments are enough, since only uniqueness matters and no other
// data is published through it.
std::atomic<std::uint64_t>& modelIdentities() {
  static std::atomic<std::uint64_t> next{1};
  return next;
}

// The functions of one multifunction model (one folder, or one computation)
// share the identity their states carry, so a state made by one serves the others.
std::uint64_t multifunctionStateIdentity(const std::string& family) {
  static std::mutex mutex;
  // Entries are not removed, so a folder loaded again later in the process gets the same identity,
  // and states made before still match it.
  static std::map<std::string, std::uint64_t, std::less<>> identities;  // guarded by `mutex`
  std::lock_guard lock(mutex);
  const auto [it, added] = identities.try_emplace(family, 0);
  // The 0 stored above is a placeholder; a number is drawn only when the family is new, and the
  // lock keeps another thread from seeing the placeholder.
  if (added) it->second = modelIdentities().fetch_add(1, std::memory_order_relaxed);
  return it->second;
}


// The graph's statistics pooling redone with weights per frame.
struct WeightedPooling {
  detail::StatisticsPoolingGraph graph;
  // An input the graph does not have: it is described to callers and checked like the others, but
  // not fed to the session.
  std::string weightsFeature;
  // The frames in each row of the caller's weights. The pooled tensor may have another count, to
  // which prediction resamples the row.
  std::int64_t weightFrames = 0;
  std::string outputFeature;
};

// Falls back to the graph's name when the file has no table entry or the entry does not mention
// this name.
std::string renamed(const std::optional<MLModelInterface>& interface, const std::string& name) {
  if (!interface) return name;
  const auto it = interface->featureNames.find(name);
  return it == interface->featureNames.end() ? name : it->second;
}

}  // namespace

// What stands behind a model: either a session with its slots, or a computation with the session
// left null. Prediction tests the computation first and uses the session only without one.
struct MLModel::Impl {
  // Run is thread-safe in the runtime, but not declared const.
  mutable Ort::Session session{nullptr};
  std::vector<TensorSlot> inputs;
  std::vector<TensorSlot> outputs;
  std::vector<const char*> inputNames;
  // Pointers into the strings of `outputs`, in the same order. They stay valid only while that
  // vector is left unchanged.
  std::vector<const char*> outputNames;
  // Describes plain CPU memory, so that tensors can be laid over buffers this code or the caller
  // owns without a copy.
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Set when the file's table entry asks for weighted pooling. The session then yields the tensor
  // before pooling, and prediction computes the rest itself.
  std::optional<WeightedPooling> pooling;
  std::shared_ptr<const MLModelComputation> computation;  // instead of a session
};

// Both identities start out equal, so a state fits only the model that made it. For a model loaded
// or computed with a function name, the state identity is then overwritten with the one its family
// shares.
MLModel::MLModel(std::unique_ptr<Impl> impl, MLModelDescription description, MLModelConfiguration configuration)
    : impl_(std::move(impl)),
      description_(std::move(description)),
      configuration_(configuration),
      identity_(modelIdentities().fetch_add(1, std::memory_order_relaxed)),
      stateIdentity_(identity_) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which only this file
// has.
MLModel::~MLModel() = default;

// Converts nothing: it checks that the package is a folder of the right extension with a
// model.onnx inside, and returns the same path. The error-code overloads make an unreadable path
// count as a failed check instead of throwing a filesystem error.
std::filesystem::path MLModel::compileModel(const std::filesystem::path& url) {
  std::error_code ec;
  if (url.extension() != ".mlpackage" || !std::filesystem::is_directory(url, ec) ||
      !std::filesystem::is_regular_file(url / "model.onnx", ec)) {
    fail(MLModelErrorCode::invalidModel, fmt::format("not a model package holding model.onnx: {}", url.string()));
  }
  return url;
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& url, const MLModelConfiguration& configuration,
                                       const std::shared_ptr<DurableFileSystem>& fileSystem) {
  // Must precede the making of Impl, whose memory description already calls the runtime.
  ensureRuntimeApi();
  std::error_code ec;
  std::filesystem::path file = url;
  const bool folder = std::filesystem::is_directory(url, ec);
  // In a folder, the function "encode" is read from encode.onnx, and without a function name the
  // file is model.onnx. A path to a file is taken as it is.
  if (folder) file = url / (configuration.functionName ? *configuration.functionName + ".onnx" : "model.onnx");
  if (!std::filesystem::is_regular_file(file, ec)) {
    if (folder && configuration.functionName) {
      fail(MLModelErrorCode::modelNotFound,
           fmt::format("no function '{}' in the model at {}", *configuration.functionName, url.string()));
    }
    fail(MLModelErrorCode::modelNotFound, fmt::format("no model at {}", file.string()));
  }

  auto impl = std::make_unique<Impl>();
  MLModelDescription description;
  // Only files of a size the table knows are worth hashing.
  std::optional<MLModelInterface> interface;
  std::string contents;
  const auto size = std::filesystem::file_size(file, ec);
  // When the size cannot be read, the table is skipped and the load goes on, leaving it to the
  // runtime to open the file or report why it cannot.
  if (!ec && hasModelInterfaceOfSize(size)) {
    try {
      // Through a link, as the runtime reads it.
      const FileURL model = FileURL::file(fileSystem->resolvingSymbolicLinks(FileURL::file(file.string())));
      contents = readFileContents(*fileSystem, model);
    } catch (const Error& e) {
      fail(MLModelErrorCode::modelNotFound, fmt::format("cannot read model {}: {}", file.string(), e.what()));
    }
    interface = modelInterface(size, sha256Hex(contents));
  }
  try {
    Ort::SessionOptions options;
    if (configuration.threadCount) {
      // On a machine with 8 usable processors a request for 0 threads becomes 1 and a request for
      // 64 becomes 8.
      const int threads = std::clamp(*configuration.threadCount, 1, activeProcessorCount());
      // As for the environment's pool: the session's own would hang.
      if (!threadStacksFit(threads)) throw std::bad_alloc();
      options.SetIntraOpNumThreads(threads);
      options.SetInterOpNumThreads(1);
    } else {
      // Sends the session to the environment's shared pool. This works only because the
      // environment was made with threading options.
      options.DisablePerSessionThreads();
    }
    // The runtime's arena grows by doubling and never gives memory back: one
    // large batch left a model holding twice its working set for the rest of
    // the process. Without it a run's buffers come from the heap and go back
    // when the run ends.
    options.DisableCpuMemArena();
    if (interface && interface->weightedPooling) {
      const auto& pooling = *interface->weightedPooling;
      // Declared outside the try so that only the walk through the graph has its errors reworded.
      std::optional<detail::StatisticsPoolingGraph> exposed;
      try {
        exposed = detail::exposeStatisticsPooling(contents, pooling.graphOutput);
      } catch (const MLModelError& e) {
        // Which node the walk expected and found, and in which file.
        fail(MLModelErrorCode::invalidModel, fmt::format("{}: {}", file.string(), e.message()));
      }
      impl->pooling = WeightedPooling{std::move(*exposed), pooling.weightsInput, pooling.weightFrames, pooling.output};
      // Refers to the graph in its final place in `impl`; the local one has been moved from.
      const std::string& bytes = impl->pooling->graph.modelBytes;
      impl->session = Ort::Session(environment(), bytes.data(), bytes.size(), options);
    } else if (interface) {
      // Made from the very bytes that were hashed, so the interface found for them describes what
      // runs even if the file on disk is replaced in the meantime.
      impl->session = Ort::Session(environment(), contents.data(), contents.size(), options);
    } else {
      // With no table entry the bytes are not needed here, and the runtime reads the file itself.
      impl->session = Ort::Session(environment(), file.c_str(), options);
    }

    Ort::AllocatorWithDefaultOptions allocator;
    Ort::ModelMetadata metadata = impl->session.GetModelMetadata();
    std::vector<std::string> states;
    if (auto listed = metadata.LookupCustomMetadataMapAllocated("states", allocator)) states = listedStates(listed.get());
    // With the state "h" listed, this matches the input "h" and the output "h_out"; an input named
    // "h_out" or an output named "h" remains an ordinary feature.
    auto stateOf = [&](const std::string& name, bool isInput) -> std::optional<std::string> {
      for (const auto& state : states) {
        if (isInput ? name == state : name == state + std::string(kStateOutputSuffix)) return state;
      }
      return std::nullopt;
    };
    // Set aside until the graph's outputs have all been seen, since inputs and outputs are
    // described in separate loops and each pair is compared only afterwards.
    std::map<std::string, MLMultiArrayConstraint, std::less<>> stateOutputs;
    // Takes one graph tensor: appends its slot, then records it as a state or as a feature. The
    // order of calls fixes the order of the slots, which prediction relies on when it matches
    // output values to them.
    auto describe = [&](Ort::TypeInfo info, const std::string& name, bool isInput, bool optional = false) {
      if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
        fail(MLModelErrorCode::invalidModel, fmt::format("{}: feature '{}' is not a tensor", file.string(), name));
      }
      auto tensor = info.GetTensorTypeAndShapeInfo();
      const auto elementType = tensor.GetElementType();
      auto arrayType = arrayTypeFor(elementType);
      if (!arrayType) {
        fail(MLModelErrorCode::invalidModel, fmt::format("{}: feature '{}' has element type {}, which multi-arrays "
                                                         "cannot hold", file.string(), name, static_cast<int>(elementType)));
      }
      MLMultiArrayConstraint constraint;
      constraint.dataType = *arrayType;
      constraint.shape = tensor.GetShape();
      bool open = false;
      for (int64_t& d : constraint.shape) {
        // Brings each negative size to the same value, so that shapes can later be compared with
        // ==.
        if (d < 0) d = -1;
        open = open || d < 0;
        // A fixed 80 gives the range (80, 80) and an open dimension gives (1, -1). The shape check
        // reads a negative upper end as no limit, so an open dimension must still hold at least
        // one element.
        constraint.shapeConstraint.sizeRangeForDimension.emplace_back(d < 0 ? 1 : d, d);
      }
      if (isInput) {
        auto listed = metadata.LookupCustomMetadataMapAllocated((name + ".enumeratedShapes").c_str(), allocator);
        auto shapes = listed ? parseEnumeratedShapes(listed.get()) : std::vector<std::vector<int64_t>>{};
        // A list of shapes takes precedence over open dimensions: the input must then equal one of
        // them, and the ranges above are not consulted.
        if (!shapes.empty()) {
          constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
          constraint.shapeConstraint.enumeratedShapes = std::move(shapes);
        } else if (open) {
          constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
        }
      } else if (open) {
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
      }
      if (const auto state = stateOf(name, isInput)) {
        // A new state's arrays are allocated from this shape before any run, so each size must be
        // known.
        if (open) {
          fail(MLModelErrorCode::invalidModel,
               fmt::format("{}: state '{}' has an open dimension", file.string(), *state));
        }
        (isInput ? impl->inputs : impl->outputs).push_back({name, *state, elementType, true});
        if (isInput) {
          // The fixed shape says everything about a state, so the ranges gathered above are
          // dropped.
          constraint.shapeConstraint = {};
          description.stateDescriptionsByName.emplace(
              *state, MLFeatureDescription{*state, MLFeatureType::multiArray, std::move(constraint)});
        } else {
          stateOutputs.emplace(*state, std::move(constraint));
        }
        // A state is fed and replaced by the prediction itself, so it is listed neither among the
        // inputs nor among the outputs.
        return;
      }
      // Callers see this name; the slot keeps the graph's own name next to it, because the session
      // is still addressed by that one.
      const std::string featureName = renamed(interface, name);
      (isInput ? impl->inputs : impl->outputs).push_back({name, featureName, elementType, false, optional});
      // The pooled tensor is the pooling's business, not a feature.
      if (!isInput && impl->pooling) return;
      MLFeatureDescription feature{featureName, MLFeatureType::multiArray, std::move(constraint), optional};
      (isInput ? description.inputDescriptionsByName : description.outputDescriptionsByName)
          .emplace(featureName, std::move(feature));
    };
    for (const Ort::AllocatedStringPtr& key : metadata.GetCustomMetadataMapKeysAllocated(allocator)) {
      auto value = metadata.LookupCustomMetadataMapAllocated(key.get(), allocator);
      description.creatorDefinedMetadata.emplace(key.get(), value ? value.get() : "");
    }
    for (size_t i = 0; i < impl->session.GetInputCount(); ++i) {
      // The runtime's string is freed at the end of this statement, hence the copy.
      std::string name = impl->session.GetInputNameAllocated(i, allocator).get();
      describe(impl->session.GetInputTypeInfo(i), name, true);
    }
    // The runtime lists inputs that carry an initializer apart from the others.
    for (size_t i = 0; i < impl->session.GetOverridableInitializerCount(); ++i) {
      std::string name = impl->session.GetOverridableInitializerNameAllocated(i, allocator).get();
      describe(impl->session.GetOverridableInitializerTypeInfo(i), name, true, true);
    }
    for (size_t i = 0; i < impl->session.GetOutputCount(); ++i) {
      std::string name = impl->session.GetOutputNameAllocated(i, allocator).get();
      describe(impl->session.GetOutputTypeInfo(i), name, false);
    }
    // Starts from the names listed in the metadata, not from the tensors found, so a listed state
    // that the graph lacks altogether is caught as well.
    for (const auto& state : states) {
      const auto input = description.stateDescriptionsByName.find(state);
      const auto output = stateOutputs.find(state);
      if (input == description.stateDescriptionsByName.end() || output == stateOutputs.end()) {
        fail(MLModelErrorCode::invalidModel, fmt::format("{}: state '{}' needs the input '{}' and the output '{}{}'",
                                                         file.string(), state, state, state, kStateOutputSuffix));
      }
      // The output's array takes the place of the state's after a run, so the two must agree
      // exactly in type and shape.
      const auto& in = *input->second.multiArrayConstraint;
      if (in.dataType != output->second.dataType || in.shape != output->second.shape) {
        fail(MLModelErrorCode::invalidModel,
             fmt::format("{}: state '{}' is {} {} but its output is {} {}", file.string(), state,
                         dataTypeName(in.dataType), shapeText(in.shape), dataTypeName(output->second.dataType),
                         shapeText(output->second.shape)));
      }
    }
  } catch (const Ort::Exception& e) {
    fail(MLModelErrorCode::invalidModel, fmt::format("cannot load model {}: {}", file.string(), e.what()));
  }
  // Describes the two features that exist only outside the graph: the weights going in and the
  // embedding coming out, each with an open batch dimension in front.
  if (impl->pooling) {
    const auto& pooling = *impl->pooling;
    auto described = [](std::string name, std::vector<int64_t> shape) {
      MLMultiArrayConstraint constraint;
      constraint.shape = shape;
      constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
      for (int64_t d : shape) constraint.shapeConstraint.sizeRangeForDimension.emplace_back(d < 0 ? 1 : d, d);
      return MLFeatureDescription{name, MLFeatureType::multiArray, std::move(constraint)};
    };
    description.inputDescriptionsByName.emplace(pooling.weightsFeature,
                                                described(pooling.weightsFeature, {-1, pooling.weightFrames}));
    description.outputDescriptionsByName.emplace(pooling.outputFeature,
                                                 described(pooling.outputFeature, {-1, pooling.graph.outputSize}));
  }
  // Taken only now that the slots are complete: another push_back could move the strings and leave
  // these pointers dangling. Handing `impl` to the model moves the pointer alone, not the slots.
  for (auto& slot : impl->inputs) impl->inputNames.push_back(slot.name.c_str());
  for (auto& slot : impl->outputs) impl->outputNames.push_back(slot.name.c_str());
  auto model = std::shared_ptr<MLModel>(new MLModel(std::move(impl), std::move(description), configuration));
  if (configuration.functionName) {
    std::error_code canonicalError;
    // Different spellings of one folder, relative or through a link, must lead to the same family.
    // If the path cannot be resolved, it is used as given.
    std::filesystem::path folder = std::filesystem::weakly_canonical(url, canonicalError);
    // The prefix keeps folder keys apart from those of computations, which share the same table.
    model->stateIdentity_ = multifunctionStateIdentity("file:" + (canonicalError ? url : folder).string());
  }
  return model;
}

std::shared_ptr<MLModel> MLModel::computed(MLModelDescription description,
                                           std::shared_ptr<const MLModelComputation> computation,
                                           const MLModelConfiguration& configuration) {
  // Needed even without a session, since Impl's memory description is made by the runtime.
  ensureRuntimeApi();
  auto impl = std::make_unique<Impl>();
  // Noted before the move below, which leaves the pointer empty.
  const void* computationAddress = computation.get();
  impl->computation = std::move(computation);
  auto model = std::shared_ptr<MLModel>(new MLModel(std::move(impl), std::move(description), configuration));
  if (configuration.functionName) {
    // Functions built on the same computation object share their states; two equal but separate
    // objects do not.
    model->stateIdentity_ = multifunctionStateIdentity(fmt::format("computed:{}", computationAddress));
  }
  return model;
}

// Runs on a thread of its own, with copies of both arguments. The returned future waits for the
// load in its destructor, so dropping it at once makes the call synchronous.
std::future<std::shared_ptr<MLModel>> MLModel::loadAsync(std::filesystem::path url, MLModelConfiguration configuration) {
  return std::async(std::launch::async, [url = std::move(url), configuration] { return load(url, configuration); });
}

namespace {

// Used for the caller's inputs and also for the output backings it supplies. Nothing is returned:
// a shape that does not fit ends in an exception.
void checkShape(const std::string& name, const MLMultiArrayConstraint& constraint, const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& sc = constraint.shapeConstraint;
  // The rank is compared first; the loop below indexes the ranges by the array's dimensions and
  // relies on this.
  bool matches = shape.size() == constraint.shape.size();
  if (matches && sc.type == MLMultiArrayShapeConstraintType::enumerated) {
    matches = std::find(sc.enumeratedShapes.begin(), sc.enumeratedShapes.end(), shape) != sc.enumeratedShapes.end();
  } else {
    for (size_t i = 0; matches && i < shape.size(); ++i) {
      // Against an expected [1, 80, -1] the ranges are (1, 1), (80, 80) and (1, -1): [1, 80, 300]
      // passes, while [1, 80, 0] fails on the lower end of the last.
      const auto [low, high] = sc.sizeRangeForDimension[i];
      matches = shape[i] >= low && (high < 0 || shape[i] <= high);
    }
  }
  if (!matches) {
    fail(MLModelErrorCode::shapeMismatch, fmt::format("input '{}' has shape {}, the model expects {}", name,
                                                      shapeText(shape), shapeText(constraint.shape)));
  }
}

// Copies any strided array into row-major order.
void gather(const MLMultiArray& array, char* out) {
  const size_t size = elementSize(array.dataType());
  const auto* base = static_cast<const char*>(array.dataPointer());
  // Without gaps memory order is already row-major order, so one copy does; otherwise each element
  // is looked up by its row-major index.
  if (array.isContiguous()) {
    std::memcpy(out, base, static_cast<size_t>(array.count()) * size);
    return;
  }
  for (int64_t i = 0; i < array.count(); ++i) std::memcpy(out + i * size, base + array.byteOffset(i), size);
}

// Copies row-major elements into any strided array, leaving its padding as it was.
void scatter(const char* in, MLMultiArray& array) {
  const size_t size = elementSize(array.dataType());
  if (array.isContiguous()) {
    std::memcpy(array.dataPointer(), in, static_cast<size_t>(array.count()) * size);
    return;
  }
  // Only the addresses of elements are written, one by one, so bytes between them keep their
  // values.
  auto* base = static_cast<char*>(array.dataPointer());
  for (int64_t i = 0; i < array.count(); ++i) std::memcpy(base + array.byteOffset(i), in + i * size, size);
}

// The bytes an array's elements span, padding included.
std::pair<const char*, const char*> byteSpan(const MLMultiArray& array) {
  const auto* base = static_cast<const char*>(array.dataPointer());
  // With a dimension of 0 the sum below would count -1 steps and place the end wrongly.
  if (array.count() == 0) return {base, base};
  int64_t last = 0;
  // Sums the offset of the last element: shape [2, 3] with strides [4, 1] gives 1 · 4 + 2 · 1 = 6,
  // so the span is 7 elements, or 28 bytes for Float32, although only 6 are in use.
  for (size_t d = 0; d < array.shape().size(); ++d) last += (array.shape()[d] - 1) * array.strides()[d];
  return {base, base + (last + 1) * static_cast<int64_t>(elementSize(array.dataType()))};
}

// Compares whole spans, padding included, so two interleaved arrays count as overlapping even if
// they share no element. Spans that merely touch do not overlap, as the end is exclusive.
bool overlaps(const MLMultiArray& a, const MLMultiArray& b) {
  const auto [aBegin, aEnd] = byteSpan(a);
  const auto [bBegin, bEnd] = byteSpan(b);
  return aBegin < bEnd && bBegin < aEnd;
}

}  // namespace

namespace {

// The input, checked against its description.
const std::shared_ptr<MLMultiArray>& checkedInput(const MLFeatureProvider& input, const MLModelDescription& description,
                                                  const std::string& name, std::optional<MLFeatureValue>& holder) {
  // The returned reference points into `holder`, so the caller must keep the holder alive for as
  // long as it uses the array, or copy the shared pointer.
  holder = input.featureValue(name);
  if (!holder || !holder->multiArrayValue()) {
    fail(MLModelErrorCode::missingFeature, fmt::format("input '{}' is missing", name));
  }
  const auto& array = holder->multiArrayValue();
  // The lookup is not tested: callers must pass a name that the description lists among its
  // inputs.
  const auto& constraint = *description.inputDescriptionsByName.find(name)->second.multiArrayConstraint;
  if (array->dataType() != constraint.dataType) {
    fail(MLModelErrorCode::dataTypeMismatch, fmt::format("input '{}' is {}, the model expects {}", name,
                                                         dataTypeName(array->dataType()),
                                                         dataTypeName(constraint.dataType)));
  }
  checkShape(name, constraint, *array);
  return array;
}

// Gives a new array in every case, for callers that must not share memory with the original.
std::shared_ptr<MLMultiArray> copied(const MLMultiArray& array) {
  auto copy = MLMultiArray::make(array.shape(), array.dataType());
  gather(array, static_cast<char*>(copy->dataPointer()));
  return copy;
}

// Returns the same array when it has no gaps, so the result may share memory with the caller's;
// use `copied` where that matters.
std::shared_ptr<MLMultiArray> contiguous(const std::shared_ptr<MLMultiArray>& array) {
  if (array->isContiguous()) return array;
  auto copy = MLMultiArray::make(array->shape(), array->dataType());
  gather(*array, static_cast<char*>(copy->dataPointer()));
  return copy;
}

// Writes a computed output into the caller's backing, or hands it over.
std::shared_ptr<MLMultiArray> delivered(const std::string& name, const MLPredictionOptions& options,
                                        std::shared_ptr<MLMultiArray> array) {
  const auto it = options.outputBackings.find(name);
  // A backing entry that holds null counts as no backing at all.
  if (it == options.outputBackings.end() || !it->second) return array;
  const auto& backing = it->second;
  if (backing->dataType() != array->dataType()) {
    fail(MLModelErrorCode::dataTypeMismatch, fmt::format("output backing '{}' is {}, the model gives {}", name,
                                                         dataTypeName(backing->dataType()),
                                                         dataTypeName(array->dataType())));
  }
  if (backing->shape() != array->shape()) {
    fail(MLModelErrorCode::shapeMismatch, fmt::format("output backing '{}' has shape {}, the output is {}", name,
                                                      shapeText(backing->shape()), shapeText(array->shape())));
  }
  // Reads the source as gapless row-major elements; the backing may have strides of its own.
  scatter(static_cast<const char*>(array->dataPointer()), *backing);
  // The feature then holds the caller's own array, not a second one with the same values.
  return backing;
}

// Brings the weights to the frame count of the pooled tensor, by nearest
// neighbour: target frame t takes source frame floor(t · source / target).
std::vector<float> nearestFrames(const float* weights, int64_t source, int64_t target) {
  std::vector<float> out(static_cast<size_t>(target));
  const float scale = static_cast<float>(source) / static_cast<float>(target);
  for (int64_t t = 0; t < target; ++t) {
    // With 4 source and 8 target frames the scale is 0.5, and the frames taken are 0, 0, 1, 1, 2,
    // 2, 3, 3. The minimum keeps a product that float rounding pushes up to `source` inside the
    // row.
    const auto s = std::min<int64_t>(source - 1, static_cast<int64_t>(std::floor(static_cast<float>(t) * scale)));
    out[static_cast<size_t>(t)] = weights[s];
  }
  return out;
}

}  // namespace

// Raised on entry to each prediction, so those that go on to fail are counted too.
std::atomic<std::int64_t>& MLModel::predictionCounter() {
  static std::atomic<std::int64_t> counter{0};
  return counter;
}

// Joins a cancelling thread to the run it must stop: the runtime's flag can
// only be set on the options of a run under way, so a request that comes
// first is kept and honoured when the run begins.
struct MLModel::RunTermination {
  std::mutex mutex;
  bool requested = false;
  Ort::RunOptions* active = nullptr;

  void request() {
    std::lock_guard lock(mutex);
    requested = true;
    // Called under the lock, so the run cannot detach and destroy its options while they are being
    // used here.
    if (active != nullptr) active->SetTerminate();
  }
  // False when the run must not begin.
  bool attach(Ort::RunOptions& options) {
    std::lock_guard lock(mutex);
    if (requested) return false;
    active = &options;
    return true;
  }
  // Must be called before the run options go out of scope. The answer lets the caller tell a run
  // stopped on request from one that failed by itself.
  bool detach() {
    std::lock_guard lock(mutex);
    active = nullptr;
    return requested;
  }
};

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
  return predict(input, options, nullptr, nullptr);
}

// Called with the state's mutex held.
bool MLModel::stateFits(const MLState& state, const MLModelDescription& description) {
  // With equal counts, finding each described name among the arrays proves that the two sets of
  // names are the same.
  if (state.arrays_.size() != description.stateDescriptionsByName.size()) return false;
  for (const auto& [name, feature] : description.stateDescriptionsByName) {
    const auto it = state.arrays_.find(name);
    if (it == state.arrays_.end() || it->second->shape() != feature.multiArrayConstraint->shape ||
        it->second->dataType() != feature.multiArrayConstraint->dataType) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
  return predict(input, options, nullptr, &state);
}

// The new state carries the shared state identity rather than the model's own, which is what lets
// the other functions of a multifunction model accept it.
std::shared_ptr<MLState> MLModel::makeState() const {
  if (description_.stateDescriptionsByName.empty()) {
    fail(MLModelErrorCode::invalidModel, "the model keeps no state");
  }
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays;
  for (const auto& [name, feature] : description_.stateDescriptionsByName) {
    arrays.emplace(name, MLMultiArray::make(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType));
  }
  return std::shared_ptr<MLState>(new MLState(stateIdentity_, std::move(arrays)));
}

std::vector<std::string> MLState::stateNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, array] : arrays_) names.push_back(name);
  return names;
}

std::shared_ptr<MLMultiArray> MLState::multiArray(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it = arrays_.find(name);
  if (it == arrays_.end()) fail(MLModelErrorCode::missingFeature, fmt::format("no state '{}'", name));
  // The caller may write it: a snapshot that holds it keeps its own values.
  if (const auto held = shared_.find(name); held != shared_.end()) {
    // The state moves on to the copy and the snapshot keeps the original, so arrays are copied
    // only when someone asks for one that is shared.
    it->second = copied(*it->second);
    // The copy belongs to the state alone, so further calls return this same array until another
    // snapshot or restore marks it again.
    shared_.erase(held);
  }
  return it->second;
}

MLState::Snapshot MLState::snapshot() const {
  std::lock_guard lock(mutex_);
  // Taking a snapshot copies pointers only. Marking each name defers the copying of values to the
  // moment a caller asks for the array; predictions need no copy, since they put new arrays in
  // place of the old.
  for (const auto& [name, array] : arrays_) shared_.insert(name);
  return Snapshot{arrays_};
}

void MLState::restore(const Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  // Checks each array before the first is replaced, so a snapshot that does not fit leaves the
  // state as it was.
  for (const auto& [name, array] : arrays_) {
    const auto it = snapshot.arrays.find(name);
    if (it == snapshot.arrays.end() || !it->second || it->second->shape() != array->shape() ||
        it->second->dataType() != array->dataType()) {
      fail(MLModelErrorCode::missingFeature, fmt::format("the snapshot holds no fitting state '{}'", name));
    }
  }
  for (auto& [name, array] : arrays_) {
    array = snapshot.arrays.find(name)->second;
    // The state and the snapshot now hold the same array. Marking it makes the next writer copy
    // first, so one snapshot can be restored repeatedly.
    shared_.insert(name);
  }
}

// Takes the input by reference, so it must live until the task has finished; the options are held
// by the task itself. The same goes for the state in the overload below.
Task<std::unique_ptr<MLFeatureProvider>> MLModel::cancellablePrediction(const MLFeatureProvider& input,
                                                                        MLPredictionOptions options) const {
  co_return co_await cancellableRun(input, std::move(options), nullptr);
}

Task<std::unique_ptr<MLFeatureProvider>> MLModel::cancellablePrediction(const MLFeatureProvider& input, MLState& state,
                                                                        MLPredictionOptions options) const {
  co_return co_await cancellableRun(input, std::move(options), &state);
}

// The termination object lives in this coroutine's frame, so it outlasts both the handler and the
// operation that refer to it. The handler may run on another thread while predict is blocked
// inside the runtime.
Task<std::unique_ptr<MLFeatureProvider>> MLModel::cancellableRun(const MLFeatureProvider& input,
                                                                 MLPredictionOptions options, MLState* state) const {
  RunTermination termination;
  co_return co_await withCancellationHandler(
      [&termination] { termination.request(); },
      [&]() -> Task<std::unique_ptr<MLFeatureProvider>> {
        // Spares the input checks and conversions when the task was cancelled before it started.
        checkCancellation();
        auto output = predict(input, options, &termination, state);
        // A computed model or a run that ended just as the cancel came is still cancelled.
        checkCancellation();
        co_return output;
      });
}

// Common path of the prediction calls. A computation is served first and returns early; otherwise
// the inputs become tensors, fitting output backings are bound, the session runs, and the result
// is either pooled here or turned into features output by output. States are replaced last, so a
// failure on the way leaves them as they were. `termination` may be null for a run that cannot be
// cancelled, and `state` for a model that keeps none.
std::unique_ptr<MLFeatureProvider> MLModel::predict(const MLFeatureProvider& input, const MLPredictionOptions& options,
                                                    RunTermination* termination, MLState* state) const {
  predictionCounter().fetch_add(1, std::memory_order_relaxed);
  const Impl& impl = *impl_;
  const bool stateful = !description_.stateDescriptionsByName.empty();
  if (state == nullptr && stateful) {
    fail(MLModelErrorCode::missingFeature, "the model keeps state: predict with a state it made");
  }
  // One prediction at a time per state, from reading it to replacing it.
  std::unique_lock<std::mutex> stateLock;
  // Taken before the fit is tested, since that test reads the state's arrays, and held until this
  // function returns.
  if (state != nullptr) stateLock = std::unique_lock(state->mutex_);
  // The functions of one multifunction model share their states, as long
  // as the state descriptions are equal.
  if (state != nullptr && (state->modelIdentity_ != stateIdentity_ || !stateFits(*state, description_))) {
    fail(MLModelErrorCode::invalidModel, "the state was made by another model");
  }
  // The state's next arrays, taken over only when the whole run succeeded.
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> nextStates;
  auto replaceStates = [&] {
    // The first pass only checks, so that a mismatch in one array does not leave the state half
    // replaced. For a model without states both loops are empty and `state` is not touched.
    for (auto& [name, array] : nextStates) {
      const auto& constraint = *description_.stateDescriptionsByName.find(name)->second.multiArrayConstraint;
      if (array->shape() != constraint.shape || array->dataType() != constraint.dataType) {
        fail(MLModelErrorCode::predictionFailed, fmt::format("the next state '{}' is {} {}, the state is {} {}", name,
                                                             dataTypeName(array->dataType()), shapeText(array->shape()),
                                                             dataTypeName(constraint.dataType),
                                                             shapeText(constraint.shape)));
      }
    }
    for (auto& [name, array] : nextStates) {
      state->arrays_.find(name)->second = std::move(array);
      // Snapshots hold the old array, not this one, so the next caller may write it without a
      // copy.
      state->shared_.erase(name);
    }
  };
  if (impl.computation) {
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> inputs;
    for (const auto& [name, feature] : description_.inputDescriptionsByName) {
      // An optional input that was not given is left out of the map, and it is for the computation
      // to notice its absence.
      if (feature.isOptional && !input.featureValue(name)) continue;
      std::optional<MLFeatureValue> holder;
      // The computation can rely on inputs without gaps. The map takes a share of the array, so it
      // outlives the holder.
      inputs.emplace(name, contiguous(checkedInput(input, description_, name, holder)));
    }
    if (state != nullptr) {
      // States go in under their plain names; their successors are looked up below with the
      // suffix.
      for (const auto& [name, array] : state->arrays_) inputs.emplace(name, array);
    }
    auto outputs = impl.computation->predict(inputs);
    for (const auto& [name, feature] : description_.stateDescriptionsByName) {
      auto it = outputs.find(name + std::string(kStateOutputSuffix));
      if (it == outputs.end() || !it->second) {
        fail(MLModelErrorCode::predictionFailed, fmt::format("the computation gave no next state '{}'", name));
      }
      // The computation may hand back the array it was given; the old one must stay untouched.
      nextStates.emplace(name, it->second == state->arrays_.find(name)->second ? copied(*it->second) : it->second);
    }
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (const auto& [name, feature] : description_.outputDescriptionsByName) {
      auto it = outputs.find(name);
      if (it == outputs.end() || !it->second) {
        fail(MLModelErrorCode::predictionFailed, fmt::format("the computation gave no output '{}'", name));
      }
      features.emplace(name, MLFeatureValue::multiArray(delivered(name, options, std::move(it->second))));
    }
    // Comes after the outputs have all been found and delivered, so a missing one or an unfit
    // backing leaves the state unchanged.
    replaceStates();
    return std::make_unique<MLDictionaryFeatureProvider>(std::move(features));
  }

  std::vector<Ort::Value> inputValues;
  inputValues.reserve(impl.inputs.size());
  std::vector<std::vector<char>> scratch;  // converted or gathered inputs, alive through Run
  scratch.reserve(impl.inputs.size());
  // Tensors do not own the memory they view, and the holder below ends with each pass of the loop,
  // so the arrays are kept here until the run is over. The list also tells which memory an output
  // backing must not overlap.
  std::vector<std::shared_ptr<MLMultiArray>> keepAlive;

  // Grows in step with `inputValues`, so that a name and its tensor share an index even when
  // optional inputs are skipped.
  std::vector<const char*> fedNames;
  fedNames.reserve(impl.inputs.size());
  for (const TensorSlot& slot : impl.inputs) {
    std::optional<MLFeatureValue> holder;
    if (slot.optional) {
      const auto given = input.featureValue(slot.featureName);
      // Leaves out both name and tensor, and the graph then uses its initializer's value.
      if (!given || !given->multiArrayValue()) continue;
    }
    fedNames.push_back(slot.name.c_str());
    // A state's array needs no check here: its type and shape were compared with the description
    // before the run was set up.
    const auto& array = slot.state ? state->arrays_.find(slot.featureName)->second
                                   : checkedInput(input, description_, slot.featureName, holder);
    const auto& shape = array->shape();
    const size_t count = static_cast<size_t>(array->count());
    if (slot.elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
      auto& buffer = scratch.emplace_back(count * sizeof(int64_t));
      auto* wide = reinterpret_cast<int64_t*>(buffer.data());
      for (size_t i = 0; i < count; ++i) {
        int32_t v;
        // Reading through byteOffset handles strides as well, so Int64 inputs need no separate
        // gathering: each 4-byte element is widened into its 8-byte place.
        std::memcpy(&v, static_cast<const char*>(array->dataPointer()) + array->byteOffset(static_cast<int64_t>(i)), 4);
        wide[i] = v;
      }
      inputValues.push_back(Ort::Value::CreateTensor(impl.memory, buffer.data(), buffer.size(), shape.data(),
                                                     shape.size(), slot.elementType));
      continue;
    }
    // An array without gaps is passed in place, and the runtime reads the caller's memory
    // directly.
    void* data = array->dataPointer();
    const size_t bytes = count * elementSize(array->dataType());
    if (!array->isContiguous()) {
      auto& buffer = scratch.emplace_back(bytes);
      gather(*array, buffer.data());
      data = buffer.data();
    }
    keepAlive.push_back(array);
    inputValues.push_back(Ort::Value::CreateTensor(impl.memory, data, bytes, shape.data(), shape.size(), slot.elementType));
  }
  std::shared_ptr<MLMultiArray> poolingWeights;
  // The weights are no graph input, so they are checked apart from the slots, and before the run,
  // so that wrong weights cost no inference.
  if (impl.pooling) {
    std::optional<MLFeatureValue> holder;
    poolingWeights = contiguous(checkedInput(input, description_, impl.pooling->weightsFeature, holder));
  }

  std::vector<Ort::Value> outputValues;
  outputValues.reserve(impl.outputs.size());
  // Both lists run parallel to the output slots. A backing marked as scattered is not shown to the
  // runtime and gets its values afterwards.
  std::vector<std::shared_ptr<MLMultiArray>> backings(impl.outputs.size());
  std::vector<bool> scattered(impl.outputs.size(), false);
  for (size_t i = 0; i < impl.outputs.size(); ++i) {
    const TensorSlot& slot = impl.outputs[i];
    // The pooled tensor and the next states are not features, so no backing applies to them; the
    // embedding's own backing is filled once it has been computed.
    auto it = impl.pooling || slot.state ? options.outputBackings.end() : options.outputBackings.find(slot.featureName);
    if (it == options.outputBackings.end() || !it->second) {
      // A null value asks the runtime to allocate this output itself.
      outputValues.emplace_back(nullptr);
      continue;
    }
    const auto& backing = it->second;
    const auto& constraint = *description_.outputDescriptionsByName.find(slot.featureName)->second.multiArrayConstraint;
    // An Int64 output is described as Int32, yet the runtime would write 8 bytes for each element,
    // so a backing for it is refused even when the types seem to agree.
    if (backing->dataType() != constraint.dataType || slot.elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
      fail(MLModelErrorCode::dataTypeMismatch,
           fmt::format("output backing '{}' is {}, the model gives {}", slot.featureName, dataTypeName(backing->dataType()),
                       slot.elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ? "Int64" : dataTypeName(constraint.dataType)));
    }
    checkShape(slot.featureName, constraint, *backing);
    backings[i] = backing;
    // The runtime may write an output before it has read every input, and
    // writes rows without gaps: such a backing gets its values after the run.
    const bool aliasesAnInput = std::any_of(keepAlive.begin(), keepAlive.end(),
                                            [&](const auto& in) { return overlaps(*in, *backing); });
    if (!backing->isContiguous() || aliasesAnInput) {
      scattered[i] = true;
      outputValues.emplace_back(nullptr);
      continue;
    }
    const auto& shape = backing->shape();
    // The runtime writes straight into the caller's array, which saves a copy.
    outputValues.push_back(Ort::Value::CreateTensor(
        impl.memory, backing->dataPointer(), static_cast<size_t>(backing->count()) * elementSize(backing->dataType()),
        shape.data(), shape.size(), slot.elementType));
  }

  try {
    Ort::RunOptions runOptions;
    // Nothing is attached when the request came first, so there is nothing to detach on this way
    // out.
    if (termination != nullptr && !termination->attach(runOptions)) throw CancellationError();
    try {
      impl.session.Run(runOptions, fedNames.data(), inputValues.data(), inputValues.size(),
                       impl.outputNames.data(), outputValues.data(), outputValues.size());
    } catch (const Ort::Exception&) {
      // Detaches while the options still exist. An error raised after a cancel request is reported
      // as the cancellation, and any other goes on to the outer handler.
      if (termination != nullptr && termination->detach()) throw CancellationError();
      throw;
    }
    // The answer can be dropped: the cancellable path checks for cancellation again once the
    // prediction returns.
    if (termination != nullptr) termination->detach();
  } catch (const Ort::Exception& e) {
    fail(MLModelErrorCode::predictionFailed, fmt::format("prediction failed: {}", e.what()));
  }

  std::map<std::string, MLFeatureValue, std::less<>> features;
  if (impl.pooling) {
    const auto& pooling = *impl.pooling;
    // In a pooling model the first output is the pooled tensor.
    const auto& pooled = outputValues.front();
    const auto shape = pooled.GetTensorTypeAndShapeInfo().GetShape();
    const int64_t batch = shape.empty() ? 0 : shape.front();
    const int64_t frames = shape.size() < 2 ? 0 : shape.back();
    int64_t rows = 1;
    // Multiplies the dimensions between batch and frames: for [2, 10, 32, 100] that is 10 · 32 =
    // 320 rows of 100 frames each.
    for (size_t d = 1; d + 1 < shape.size(); ++d) rows *= shape[d];
    // Each row yields two statistics, so 320 rows need a linear layer with 640 inputs. The weights
    // must also have one row for each item of the batch.
    if (shape.size() < 3 || 2 * rows != pooling.graph.inputSize || frames < 1 ||
        poolingWeights->shape().front() != batch) {
      fail(MLModelErrorCode::predictionFailed,
           fmt::format("pooled tensor {} does not fit the linear layer or the weights {}", shapeText(shape),
                       shapeText(poolingWeights->shape())));
    }
    auto embedding = MLMultiArray::make({batch, pooling.graph.outputSize}, MLMultiArrayDataType::float32);
    const auto* x = pooled.GetTensorData<float>();
    const auto* w = static_cast<const float*>(poolingWeights->dataPointer());
    auto* out = static_cast<float*>(embedding->dataPointer());
    for (int64_t b = 0; b < batch; ++b) {
      // Each batch item has its own row of weights, brought to the frame count of the pooled
      // tensor before use.
      const auto weights = nearestFrames(w + b * pooling.weightFrames, pooling.weightFrames, frames);
      float* row = out + b * pooling.graph.outputSize;
      // Fewer than two frames have no deviation: the embedding is absent (NaN).
      if (!detail::weightedStatisticsEmbedding(pooling.graph, x + b * rows * frames, rows, frames, weights.data(), row)) {
        std::fill(row, row + pooling.graph.outputSize, std::numeric_limits<float>::quiet_NaN());
      }
    }
    features.emplace(pooling.outputFeature, MLFeatureValue::multiArray(delivered(
                                                pooling.outputFeature, options, std::move(embedding))));
    return std::make_unique<MLDictionaryFeatureProvider>(std::move(features));
  }
  for (size_t i = 0; i < impl.outputs.size(); ++i) {
    const TensorSlot& slot = impl.outputs[i];
    if (!slot.state && backings[i]) {
      if (scattered[i]) {
        // An open dimension accepted any size in the backing before the run, so the true shape can
        // be compared only now.
        const auto shape = outputValues[i].GetTensorTypeAndShapeInfo().GetShape();
        if (shape != backings[i]->shape()) {
          fail(MLModelErrorCode::shapeMismatch, fmt::format("output backing '{}' has shape {}, the output is {}",
                                                            slot.featureName, shapeText(backings[i]->shape()),
                                                            shapeText(shape)));
        }
        scatter(static_cast<const char*>(outputValues[i].GetTensorRawData()), *backings[i]);
      }
      features.emplace(slot.featureName, MLFeatureValue::multiArray(backings[i]));
      continue;
    }
    // Shared ownership lets the array's release function hold the tensor after this loop has moved
    // on.
    auto value = std::make_shared<Ort::Value>(std::move(outputValues[i]));
    auto info = value->GetTensorTypeAndShapeInfo();
    const auto shape = info.GetShape();
    const auto elementType = info.GetElementType();
    auto arrayType = arrayTypeFor(elementType);
    if (!arrayType) {
      fail(MLModelErrorCode::predictionFailed, fmt::format("output '{}' has an unsupported element type", slot.featureName));
    }
    std::shared_ptr<MLMultiArray> array;
    // The narrowed values need an array of their own, and the runtime's tensor is released at the
    // end of this pass.
    if (elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
      array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
      const auto* wide = value->GetTensorData<int64_t>();
      auto* narrow = static_cast<int32_t*>(array->dataPointer());
      for (int64_t k = 0; k < array->count(); ++k) narrow[k] = static_cast<int32_t>(wide[k]);
    } else if (void* data = value->GetTensorMutableRawData(); data == nullptr) {
      // An output without elements may have no buffer at all.
      array = MLMultiArray::make(shape, *arrayType);
    } else if (std::any_of(inputValues.begin(), inputValues.end(), [&](const Ort::Value& in) {
                 // Asks whether the output starts inside an input's bytes. The width comes from
                 // the graph's element type, since a widened Int64 input takes 8 bytes per element
                 // in its buffer.
                 const auto* begin = static_cast<const char*>(in.GetTensorRawData());
                 const auto inInfo = in.GetTensorTypeAndShapeInfo();
                 const size_t width = inInfo.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64
                                          ? sizeof(int64_t)
                                          : elementSize(*arrayTypeFor(inInfo.GetElementType()));
                 const auto* end = begin + inInfo.GetElementCount() * width;
                 return data >= begin && data < end;
               })) {
      // The runtime hands a graph input that is also an output back in the
      // caller's buffer; that memory belongs to the input (or to a gathered
      // copy freed below), so the output gets its own copy.
      array = MLMultiArray::make(shape, *arrayType);
      std::memcpy(array->dataPointer(), data, static_cast<size_t>(array->count()) * elementSize(*arrayType));
    } else {
      // The array views the runtime's buffer and keeps its tensor alive.
      array = MLMultiArray::wrap(data, shape, *arrayType, MLMultiArray::contiguousStrides(shape),
                                 [value](void*) mutable { value.reset(); });
    }
    // Held back from the features and from the state itself until the remaining outputs have been
    // handled.
    if (slot.state) {
      nextStates.emplace(slot.featureName, std::move(array));
      continue;
    }
    features.emplace(slot.featureName, MLFeatureValue::multiArray(std::move(array)));
  }
  replaceStates();
  return std::make_unique<MLDictionaryFeatureProvider>(std::move(features));
}

std::future<std::unique_ptr<MLFeatureProvider>> MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                         MLPredictionOptions options) const {
  // The task shares ownership of the model and the input, so the caller may drop both while it
  // runs.
  return std::async(std::launch::async, [self = shared_from_this(), input = std::move(input),
                                         options = std::move(options)] { return self->prediction(*input, options); });
}

std::unique_ptr<MLBatchProvider> MLModel::predictions(const MLBatchProvider& batch,
                                                      const MLPredictionOptions& options) const {
  std::vector<std::shared_ptr<const MLFeatureProvider>> results;
  results.reserve(static_cast<size_t>(batch.count()));
  // Items run one after another in the batch's order; the first that fails throws, and the results
  // before it are dropped.
  for (int64_t i = 0; i < batch.count(); ++i) results.push_back(prediction(batch.features(i), options));
  return std::make_unique<MLArrayBatchProvider>(std::move(results));
}

}  // namespace korvello
