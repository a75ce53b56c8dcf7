// What a loaded model takes and gives: for each input and output its name,
// element type and shape constraint. Plain values.
//
// A dimension that the model leaves open appears as -1 in `shape` and as the
// range [1, -1] (no upper bound) in `sizeRangeForDimension`. A model that
// lists the shapes an input accepts (metadata "<input>.enumeratedShapes",
// shapes as "1x80x3000" separated by ';') gets an enumerated constraint.
// A stateful model (metadata "states": names separated by ',') lists each
// state under `stateDescriptionsByName`, not as an input or output; its graph
// takes the state as input S and gives the next one as output "S_out".
// The creator-defined metadata are the model file's metadata properties,
// every key and value as written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {

enum class MLMultiArrayShapeConstraintType { unspecified, enumerated, range };

struct MLMultiArrayShapeConstraint {
  MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
  std::vector<std::vector<int64_t>> enumeratedShapes;
  // Per dimension: lowest and highest size, -1 for no upper bound.
  std::vector<std::pair<int64_t, int64_t>> sizeRangeForDimension;
  bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
  std::vector<int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  MLMultiArrayShapeConstraint shapeConstraint;
  bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;
  // An input the model has a value for (a graph input carrying an
  // initializer): fed when given, else the model's own value is used.
  bool isOptional = false;
  bool operator==(const MLFeatureDescription&) const = default;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription, std::less<>> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription, std::less<>> outputDescriptionsByName;
  std::map<std::string, std::string, std::less<>> creatorDefinedMetadata;
  // Shapes are fixed: a state has no open dimension.
  std::map<std::string, MLFeatureDescription, std::less<>> stateDescriptionsByName;
  bool operator==(const MLModelDescription&) const = default;
};

}  // namespace korvello
