/*
 * Builds the store's typed error: the kind becomes both the numeric code and a word in the
 * message.
 */
#include "platform/store/store_error.h"

namespace korvello::store {

namespace {
const char* kindName(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::unreadable: return "unreadable";
    case StoreError::Kind::corrupt: return "corrupt";
    case StoreError::Kind::unknownSchema: return "unknownSchema";
    case StoreError::Kind::readFailed: return "readFailed";
    case StoreError::Kind::writeFailed: return "writeFailed";
  }
  return "?";
}
}  // namespace

// The base is initialised before the members, so the message is composed from `path` and `detail`
// before they are moved from. Without a detail it ends after the path.
StoreError::StoreError(Kind kind, std::string path, std::string detail, bool outOfSpace)
    : Error("StoreError", static_cast<int>(kind),
            std::string("store ") + kindName(kind) + ": " + path + (detail.empty() ? "" : ": " + detail)),
      kind_(kind),
      path_(std::move(path)),
      detail_(std::move(detail)),
      outOfSpace_(outOfSpace) {}

}  // namespace korvello::store
