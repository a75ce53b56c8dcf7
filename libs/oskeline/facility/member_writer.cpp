/*
 * Compresses the whole contents with one deflate call into a buffer sized up front, then trims the
 * buffer to the bytes written.
 */
#include "libs/oskeline/facility/member_writer.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace oskeline::fst {

std::string gzipMember(std::string_view contents, const std::string& name) {
  z_stream stream{};
  // Adding 16 to the window bits selects the gzip wrapper, which deflateSetHeader requires.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // zlib keeps only pointers to the header and this name, so both must outlive the deflate call.
  std::vector<char> fileName(name.begin(), name.end());
  fileName.push_back('\0');
  gz_header header{};
  header.time = 0;
  header.os = 3;
  header.name = reinterpret_cast<Bytef*>(fileName.data());
  deflateSetHeader(&stream, &header);
  // One Z_FINISH call reaches Z_STREAM_END only if all the output fits.
  std::string out(deflateBound(&stream, contents.size()) + fileName.size() + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data()));
  stream.avail_in = static_cast<uInt>(contents.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(written);
  return out;
}

}  // namespace oskeline::fst
