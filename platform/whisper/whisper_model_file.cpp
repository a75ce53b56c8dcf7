/*
 * Loads a ggml model file into a shared, read-only model. A request first goes through a
 * process-wide table, which hands out a model still in use, waits for a read in progress or starts
 * one. Reading maps the file, walks it once from header to last tensor with a bounds-checked
 * cursor, then looks the tensors up by name and shape to fill the layers. Small tensors are
 * expanded into floats the model owns, while matrices stay pointers into the mapping. Packing into
 * panels follows, and touching the mapped weights comes last because it skips whatever was packed.
 */
#include "platform/whisper/whisper_model_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/file_error.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_encoder_kernels.h"

namespace korvello::whisper {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"

// Thrown by the parsing helpers and caught at the end of WhisperModelFile::read, which returns the
// message as its error.
struct Fail {
  std::string message;
};

// Reads little-endian values with a bounds check on every step, so a
// truncated or corrupt file ends in an error and never reads past the end.
class Cursor {
public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T read(const char* what) {
    T v;
    // Copied rather than cast, since names and tokens of arbitrary length leave later values
    // unaligned.
    std::memcpy(&v, take(sizeof v, what), sizeof v);
    return v;
  }
  const uint8_t* take(size_t n, const char* what) {
    // Compares with the bytes left instead of adding n to pos_, so a huge n cannot wrap around.
    // pos_ never exceeds size_, which keeps the subtraction from wrapping too.
    if (n > size_ - pos_) throw Fail{fmt::format("file ends inside {} (offset {})", what, pos_)};
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  bool atEnd() const { return pos_ == size_; }
  size_t position() const { return pos_; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A tensor as the file lists it. ne[0] is the dimension whose values lie next to each other, and
// data points into the mapping, so it is valid only while the mapping is.
struct RawTensor {
  GgmlType type;
  std::vector<int64_t> ne;
  const uint8_t* data;
};

void expect(bool condition, std::string message) {
  if (!condition) throw Fail{std::move(message)};
}

// The models in use or being read, by their file's identity and the vector
// level their panels were packed for. A live recording reads its model as
// it starts, and its first fragment may ask for the model before that read
// ends: it waits for that read and shares its model instead of holding a
// second copy. Nothing is kept once the last user lets its model go.
class LoadedModels {
public:
  using Loaded = std::expected<std::shared_ptr<const WhisperModelFile>, std::string>;

  static LoadedModels& shared() {
    static auto* models = new LoadedModels();  // never destroyed: loads may outlive static destruction
    return *models;
  }

  // Returns the live model for this file or makes one with load. The first caller to find neither
  // a model nor a Reading creates the Reading and does the work outside mutex_, so reads of other
  // files go on meanwhile. Later callers with the same key wait on that Reading and get its
  // result, error text or exception.
  template <typename Load>
  Loaded get(const std::string& path, const Load& load) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return load();  // which says why
    // A file replaced or rewritten under the same path differs in inode, size or modification time
    // and so gets a new key, while holders of the old model keep theirs.
    const std::string key =
        fmt::format("{}\n{}:{}:{}:{}.{}:{}", path, status.st_dev, status.st_ino, status.st_size,
                    status.st_mtim.tv_sec, status.st_mtim.tv_nsec, cpuLevelName(cpuLevel()));
    std::shared_ptr<Reading> reading;
    bool reads = false;
    {
      std::lock_guard lock(mutex_);
      Entry& entry = entries_[key];
      // The lock on the weak pointer either yields a model that now stays alive for this caller or
      // null if its last user has gone.
      if (auto model = entry.model.lock()) return model;
      if (!entry.reading) {
        entry.reading = std::make_shared<Reading>();
        reads = true;
      }
      reading = entry.reading;
    }
    if (!reads) {
      // The local shared_ptr keeps the Reading alive here even after the reader has removed it
      // from the entry.
      std::unique_lock lock(reading->mutex);
      reading->finished.wait(lock, [&] { return reading->done; });
      if (reading->failure) std::rethrow_exception(reading->failure);
      return reading->result;
    }
    Loaded result = std::unexpected(std::string("not read"));
    // Memory that ran short is thrown, not told as the file's fault: every
    // load that waited on this read gets the same exception.
    std::exception_ptr failure;
    try {
      result = load();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // Drops entries whose model has gone. The entry for this key survives because its reading is
      // still set, as do those other threads are reading for.
      std::erase_if(entries_, [](const auto& item) { return !item.second.reading && item.second.model.expired(); });
      Entry& entry = entries_[key];
      // Cleared on failure as well, so the next request reads the file again instead of getting a
      // remembered error.
      entry.reading.reset();
      if (result && !failure) entry.model = *result;
    }
    {
      // done changes under the mutex the waiters check it with; otherwise a waiter could test it,
      // miss the notification and sleep forever.
      std::lock_guard lock(reading->mutex);
      reading->result = result;
      reading->failure = failure;
      reading->done = true;
    }
    reading->finished.notify_all();
    if (failure) std::rethrow_exception(failure);
    return result;
  }

private:
  // One read in progress, shared by the thread doing it and those waiting. Its result is a strong
  // reference, so the model cannot vanish before the waiters have taken it.
  struct Reading {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Loaded result = std::unexpected(std::string("not read"));
    std::exception_ptr failure;
  };
  // The weak pointer lets the table find a model without keeping it in memory. reading is set only
  // while a read is under way.
  struct Entry {
    std::weak_ptr<const WhisperModelFile> model;
    std::shared_ptr<Reading> reading;
  };

  // Guards entries_ and the fields of each Entry; the contents of a Reading have their own mutex.
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace

WhisperModelFile::~WhisperModelFile() = default;

std::expected<std::shared_ptr<const WhisperModelFile>, std::string> WhisperModelFile::load(const std::string& path) {
  return LoadedModels::shared().get(path, [&] { return read(path); });
}

// Does the actual read, without the table. Faults in the file come back as text, whereas
// std::bad_alloc is not caught here and reaches the caller.
std::expected<std::shared_ptr<const WhisperModelFile>, std::string> WhisperModelFile::read(const std::string& path) {
  // Plain new, because std::make_shared cannot reach the private constructor.
  std::shared_ptr<WhisperModelFile> model(new WhisperModelFile());
  try {
    model->mapping_ = MappedFile::open(path);
  } catch (const FileError& e) {
    if (e.errnoValue() == ENOMEM) throw;
    return std::unexpected(std::string(e.what()));
  }
  if (model->mapping_.size() < 64) {
    return std::unexpected(fmt::format("file too short ({} bytes)", model->mapping_.size()));
  }

  try {
    Cursor in(model->mapping_.data(), model->mapping_.size());
    expect(in.read<uint32_t>("magic") == kMagic, "not a ggml model file (bad magic)");
    WhisperHParams& hp = model->hparams;
    // The order is that of the file, so a field moved here would take its neighbour's value.
    int32_t* fields[] = {&hp.nVocab, &hp.nAudioCtx, &hp.nAudioState, &hp.nAudioHead, &hp.nAudioLayer, &hp.nTextCtx,
                         &hp.nTextState, &hp.nTextHead, &hp.nTextLayer, &hp.nMels, &hp.ftype};
    for (int32_t* f : fields) *f = in.read<int32_t>("hyper-parameters");
    // For example 2007 becomes 7.
    hp.ftype %= 1000;  // the thousands carry the quantization version
    auto inRange = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    expect(inRange(hp.nVocab, 51864, 1 << 20), fmt::format("implausible vocabulary size {}", hp.nVocab));
    expect(inRange(hp.nAudioCtx, 1, 1 << 16) && inRange(hp.nTextCtx, 4, 1 << 16), "implausible context sizes");
    expect(inRange(hp.nAudioLayer, 1, 128) && inRange(hp.nTextLayer, 1, 128), "implausible layer counts");
    // Must come before the state sizes: a head count of 0 is refused here, before it could be a
    // divisor below.
    expect(inRange(hp.nAudioHead, 1, 256) && inRange(hp.nTextHead, 1, 256), "implausible head counts");
    expect(inRange(hp.nAudioState, 1, 16384) && hp.nAudioState % hp.nAudioHead == 0 &&
               inRange(hp.nTextState, 1, 16384) && hp.nTextState % hp.nTextHead == 0,
           "implausible state sizes");
    expect(hp.nMels == 80 || hp.nMels == 128, fmt::format("unsupported mel count {}", hp.nMels));

    const int32_t nMel = in.read<int32_t>("mel filters");
    model->nFft = in.read<int32_t>("mel filters");
    // A 400-point FFT of real input has 400 / 2 + 1 = 201 bins, and that is what nFft holds, not
    // 400.
    expect(nMel == hp.nMels && model->nFft == 201, "mel filterbank does not match a 400-point FFT");
    model->melFilters.resize(static_cast<size_t>(nMel) * 201);
    std::memcpy(model->melFilters.data(), in.take(model->melFilters.size() * 4, "mel filters"),
                model->melFilters.size() * 4);

    const int32_t count = in.read<int32_t>("vocabulary");
    expect(inRange(count, 0, hp.nVocab), fmt::format("vocabulary of {} tokens for {} ids", count, hp.nVocab));
    model->fileVocabSize = count;
    model->vocab.reserve(static_cast<size_t>(hp.nVocab));
    for (int32_t i = 0; i < count; ++i) {
      // Read unsigned, so a negative length turns into a huge one and fails the limit.
      const uint32_t length = in.read<uint32_t>("vocabulary");
      expect(length <= 4096, "implausible token length");
      const auto* p = in.take(length, "vocabulary");
      model->vocab.emplace_back(reinterpret_cast<const char*>(p), length);
    }
    // Ids the file does not list get a made-up name, so that vocab has exactly nVocab entries and
    // can be indexed by any valid id.
    for (int32_t i = count; i < hp.nVocab; ++i) model->vocab.push_back(fmt::format("[_special_{}]", i));

    std::map<std::string, RawTensor> tensors;
    // There is no tensor count to rely on: tensors follow one another until the file ends exactly
    // at a tensor's last byte.
    while (!in.atEnd()) {
      const int32_t nDims = in.read<int32_t>("tensor header");
      const int32_t nameLength = in.read<int32_t>("tensor header");
      const int32_t typeCode = in.read<int32_t>("tensor header");
      expect(inRange(nDims, 1, 3) && inRange(nameLength, 1, 256),
             fmt::format("corrupt tensor header at offset {}", in.position()));
      auto type = ggmlTypeFrom(typeCode);
      expect(type.has_value(), fmt::format("unsupported tensor type {}", typeCode));
      RawTensor t{*type, {}, nullptr};
      int64_t n = 1;
      for (int32_t d = 0; d < nDims; ++d) {
        const int32_t e = in.read<int32_t>("tensor shape");
        expect(inRange(e, 1, 1 << 24), "corrupt tensor shape");
        t.ne.push_back(e);
        n *= e;
      }
      std::string name(reinterpret_cast<const char*>(in.take(static_cast<size_t>(nameLength), "tensor name")),
                       static_cast<size_t>(nameLength));
      // Makes n a multiple of the block size as well, so the byte count below divides without a
      // remainder.
      expect(t.ne[0] % blockSize(t.type) == 0, fmt::format("{}: rows do not fill whole blocks", name));
      expect(n <= (int64_t{1} << 34), fmt::format("{}: implausible size", name));
      t.data = in.take(static_cast<size_t>(n / blockSize(t.type) * blockBytes(t.type)), "tensor data");
      expect(tensors.emplace(name, std::move(t)).second, fmt::format("tensor {} appears twice", name));
    }

    // Names asked for so far. Comparing them with the file's tensors at the end finds those that
    // no layer took.
    std::set<std::string> used;
    // Finds a tensor that must exist with exactly this shape and marks it as used. The reference
    // stays valid because the map is no longer changed.
    auto get = [&](const std::string& name, std::vector<int64_t> ne) -> const RawTensor& {
      auto it = tensors.find(name);
      expect(it != tensors.end(), fmt::format("tensor {} is missing", name));
      expect(it->second.ne == ne, fmt::format("tensor {} has the wrong shape", name));
      used.insert(name);
      return it->second;
    };
    // Expands a tensor of whatever type into floats, independent of the mapping.
    auto vec = [&](const std::string& name, std::vector<int64_t> ne) {
      const RawTensor& t = get(name, ne);
      int64_t n = 1;
      for (int64_t e : ne) n *= e;
      Vector v(static_cast<size_t>(n));
      expandRow(t.type, t.data, v.data(), n);
      return v;
    };
    // Makes a view into the mapping without copying. The last dimension becomes the rows and the
    // others are multiplied into columns: {3, 80, 512} gives 512 rows of 240 values.
    auto mat = [&](const std::string& name, std::vector<int64_t> ne) {
      const RawTensor& t = get(name, ne);
      Matrix m{t.type, 1, 1, t.data};
      m.rows = ne.back();
      for (size_t d = 0; d + 1 < ne.size(); ++d) m.cols *= ne[d];
      expect(m.cols % blockSize(t.type) == 0, fmt::format("{}: rows do not fill whole blocks", name));
      return m;
    };
    // The layer norm's name also selects the projections: "attn_ln" reads those under "attn",
    // anything else those under "cross_attn". Keys have no bias, so none is asked for.
    auto attention = [&](const std::string& p, int64_t s, const std::string& ln) {
      AttentionWeights a;
      a.lnW = vec(p + ln + ".weight", {s});
      a.lnB = vec(p + ln + ".bias", {s});
      const std::string base = p + (ln == "attn_ln" ? "attn" : "cross_attn");
      a.q = mat(base + ".query.weight", {s, s});
      a.qB = vec(base + ".query.bias", {s});
      a.k = mat(base + ".key.weight", {s, s});
      a.v = mat(base + ".value.weight", {s, s});
      a.vB = vec(base + ".value.bias", {s});
      a.o = mat(base + ".out.weight", {s, s});
      a.oB = vec(base + ".out.bias", {s});
      return a;
    };
    // The first matrix widens fourfold and the second narrows again: for s = 384, fc1 is 1536 rows
    // of 384 values and fc2 384 rows of 1536.
    auto mlp = [&](const std::string& p, int64_t s) {
      MlpWeights m;
      m.lnW = vec(p + "mlp_ln.weight", {s});
      m.lnB = vec(p + "mlp_ln.bias", {s});
      m.fc1 = mat(p + "mlp.0.weight", {s, 4 * s});
      m.fc1B = vec(p + "mlp.0.bias", {4 * s});
      m.fc2 = mat(p + "mlp.2.weight", {4 * s, s});
      m.fc2B = vec(p + "mlp.2.bias", {s});
      return m;
    };

    const int64_t as = hp.nAudioState, ts = hp.nTextState;
    model->encPositional = vec("encoder.positional_embedding", {as, hp.nAudioCtx});
    model->conv1 = mat("encoder.conv1.weight", {3, hp.nMels, as});
    model->conv1B = vec("encoder.conv1.bias", {1, as});
    model->conv2 = mat("encoder.conv2.weight", {3, as, as});
    model->conv2B = vec("encoder.conv2.bias", {1, as});
    for (int32_t i = 0; i < hp.nAudioLayer; ++i) {
      const std::string p = fmt::format("encoder.blocks.{}.", i);
      model->encoder.push_back({attention(p, as, "attn_ln"), mlp(p, as)});
    }
    model->encLnW = vec("encoder.ln_post.weight", {as});
    model->encLnB = vec("encoder.ln_post.bias", {as});
    model->decPositional = vec("decoder.positional_embedding", {ts, hp.nTextCtx});
    model->tokenEmbedding = mat("decoder.token_embedding.weight", {ts, hp.nVocab});
    for (int32_t i = 0; i < hp.nTextLayer; ++i) {
      const std::string p = fmt::format("decoder.blocks.{}.", i);
      model->decoder.push_back({attention(p, ts, "attn_ln"), attention(p, ts, "cross_attn_ln"), mlp(p, ts)});
    }
    model->decLnW = vec("decoder.ln.weight", {ts});
    model->decLnB = vec("decoder.ln.bias", {ts});
    // A tensor left over means a model with parts this code would not compute, so it is refused
    // rather than ignored.
    for (const auto& [name, t] : tensors) {
      expect(used.count(name) == 1, fmt::format("unknown tensor {}", name));
    }
  } catch (const Fail& f) {
    return std::unexpected(f.message);
  }
  // Packing sets the panels pointers that touchMappedWeights tests. In the other order, pages of
  // packed matrices would be touched for nothing.
  model->packEncoderPanels();
  model->touchMappedWeights();
  return std::shared_ptr<const WhisperModelFile>(std::move(model));
}

void WhisperModelFile::touchMappedWeights() const {
  // The weights the kernels read from the mapping, paged in now: the first
  // window's decoding would otherwise wait on them page by page.
  std::vector<const Matrix*> matrices{&tokenEmbedding, &conv1, &conv2};
  for (const EncoderLayer& layer : encoder) {
    for (const Matrix* m : {&layer.attn.q, &layer.attn.k, &layer.attn.v, &layer.attn.o, &layer.mlp.fc1, &layer.mlp.fc2}) {
      matrices.push_back(m);
    }
  }
  for (const DecoderLayer& layer : decoder) {
    for (const AttentionWeights* a : {&layer.attn, &layer.cross}) {
      for (const Matrix* m : {&a->q, &a->k, &a->v, &a->o}) matrices.push_back(m);
    }
    matrices.push_back(&layer.mlp.fc1);
    matrices.push_back(&layer.mlp.fc2);
  }
  static const auto pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (const Matrix* m : matrices) {
    // Kernels read packed matrices from their panels, so the mapped originals are left alone.
    if (m->panels != nullptr || m->data == nullptr) continue;
    // Through volatile, since the compiler could otherwise drop reads whose values go unused.
    const auto* bytes = reinterpret_cast<const volatile uint8_t*>(m->data);
    const size_t size = static_cast<size_t>(m->rows) * static_cast<size_t>(m->rowBytes());
    for (size_t at = 0; at < size; at += pageSize) (void)bytes[at];
  }
}

// Chooses the matrices, sizes one buffer for them all, gives each its place in it and then copies
// them in parallel. A matrix that is not chosen keeps null panels and is read from the mapping.
void WhisperModelFile::packEncoderPanels() {
  std::vector<Matrix*> matrices{&conv1, &conv2};
  for (EncoderLayer& layer : encoder) {
    for (Matrix* m : {&layer.attn.q, &layer.attn.k, &layer.attn.v, &layer.attn.o, &layer.mlp.fc1, &layer.mlp.fc2}) {
      matrices.push_back(m);
    }
  }
  // The decoder reads the cross-attention keys and values the encoder made with these.
  for (DecoderLayer& layer : decoder) {
    matrices.push_back(&layer.cross.k);
    matrices.push_back(&layer.cross.v);
  }
  // Without AVX2 the float matrices keep OpenBLAS's kernels; quantized ones
  // are computed in integers at every level.
  const bool floatPanels = ownFloatKernels();
  std::erase_if(matrices, [&](const Matrix* m) {
    return !fitsPanels(m->type, m->rows) || (!isQuantized(m->type) && !floatPanels);
  });
  size_t total = 0;
  for (const Matrix* m : matrices) total += panelBytes(m->type, m->rows, m->cols);
  if (total == 0) return;
  // One allocation that is never resized, so the pointers into it hold for the model's life. Its
  // bytes start out unset, which saves a pass of writing zeros.
  panels_ = std::make_unique_for_overwrite<uint8_t[]>(total);
  std::vector<uint8_t*> destinations;
  uint8_t* next = panels_.get();
  for (Matrix* m : matrices) {
    // Kept separately because Matrix::panels points to const bytes and cannot be written through.
    destinations.push_back(next);
    m->panels = next;
    next += panelBytes(m->type, m->rows, m->cols);
  }
  // A large model's encoder is a gigabyte or more (turbo's 1.3 GB): a few
  // threads copy it in about half the time one takes.
  std::atomic<size_t> claimed{0};
  const auto pack = [&] {
    // Each fetch_add hands out a different index, so no two threads write to the same destination.
    // A thread stops once its index is past the end.
    for (size_t i; (i = claimed.fetch_add(1)) < matrices.size();) {
      packPanels(*matrices[i], destinations[i]);
    }
  };
  // Declared after everything pack refers to, and so destroyed first: the jthreads join while
  // those locals still exist, and the function returns only when the copying is done. If
  // hardware_concurrency reports 0, there are no helpers.
  std::vector<std::jthread> helpers(std::min<size_t>(3, std::thread::hardware_concurrency()));
  for (std::jthread& helper : helpers) {
    try {
      helper = std::jthread(pack);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are copy the rest
    }
  }
  // The calling thread takes its share too, which gets all matrices packed even without a single
  // helper.
  pack();
}

}  // namespace korvello::whisper
