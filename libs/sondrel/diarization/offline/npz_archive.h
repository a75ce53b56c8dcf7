// Reads the arrays of a NumPy ".npz" file: a zip archive (members stored or
// deflated) of ".npy" arrays of little-endian 32- or 64-bit floats in C
// order. Values are widened to double.
//
//   auto arrays = readNpz(folder / "plda.npz");
//   const NpyArray& mu = npzArray(arrays, "mu", {128});
//
// Plain functions on values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel {

struct NpyArray {
  std::vector<std::int64_t> shape;
  std::vector<double> values;
};

// Member names without their ".npy" suffix → arrays. Throws
// OfflineDiarizationError processingFailed naming the file and what is
// wrong, or the file error when it cannot be read.
std::map<std::string, NpyArray, std::less<>> readNpz(const std::filesystem::path& file);
std::map<std::string, NpyArray, std::less<>> parseNpz(std::string_view bytes, std::string_view fileName);

// The named array when it has exactly that shape; else processingFailed.
const NpyArray& npzArray(const std::map<std::string, NpyArray, std::less<>>& arrays, std::string_view name,
                         const std::vector<std::int64_t>& shape, std::string_view fileName);

}  // namespace sondrel
