#include "platform/store/value.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace korvello::store {

namespace {

int rank(const Value& v) {
  switch (v.index()) {
    case 0: return 0;
    case 3: case 4: case 5: case 6: return 1;
    case 2: return 2;
    default: return 3;  // uuid
  }
}

double number(const Value& v) {
  if (auto d = std::get_if<Date>(&v)) return secondsSince1970(*d);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return static_cast<double>(std::get<std::int64_t>(v));
}

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int compareValues(const Value& a, const Value& b) {
  // The common case of sorting: two values of the same kind.
  if (a.index() == b.index()) {
    if (auto da = std::get_if<Date>(&a)) return threeWay(*da, std::get<Date>(b));
    if (auto ia = std::get_if<std::int64_t>(&a)) return threeWay(*ia, std::get<std::int64_t>(b));
  }
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: {
      // Integers compare exactly; mixed kinds go through double like SQLite.
      auto ia = std::get_if<std::int64_t>(&a), ib = std::get_if<std::int64_t>(&b);
      if (ia && ib) return threeWay(*ia, *ib);
      return threeWay(number(a), number(b));
    }
    case 2: {
      int c = std::get<std::string>(a).compare(std::get<std::string>(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
      int c = std::memcmp(std::get<Uuid>(a).bytes().data(), std::get<Uuid>(b).bytes().data(), 16);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

Date storedDate(Date date) {
  using namespace std::chrono;
  double seconds = secondsSince1970(date);
  auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6));
  return Date(duration_cast<system_clock::duration>(microseconds(micros)));
}

}  // namespace korvello::store
