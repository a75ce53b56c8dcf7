#include "libs/oskeline/src/word_table.h"

namespace oskeline {

TextTable makeTextTable(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  return makeTable<std::string_view>(entries);
}

}  // namespace oskeline
