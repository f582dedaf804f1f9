#include "core/casefold.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace zam {

namespace {

// Code points first, first + stride, ... up to last map to themselves plus delta.
struct CaseRange {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t stride;
};

#include "core/casefold_table.inc"

template <size_t N>
char32_t lookup(const CaseRange (&table)[N], char32_t c) {
  // The last run starting at or before c is the only one that can hold it.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t value, const CaseRange& r) { return value < r.first; });
  if (it == std::begin(table)) return c;
  const CaseRange& r = *--it;
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

template <typename Map>
std::string mapEach(std::string_view text, Map map) {
  std::u32string cps = utf8ToCodePoints(text);
  for (char32_t& c : cps) c = map(c);
  return codePointsToUtf8(cps);
}

}  // namespace

char32_t simpleFold(char32_t c) { return lookup(kFoldRanges, c); }

char32_t simpleLower(char32_t c) { return lookup(kLowerRanges, c); }

std::string toLower(std::string_view text) { return mapEach(text, simpleLower); }

std::string foldCase(std::string_view text) { return mapEach(text, simpleFold); }

bool equalFold(std::string_view a, std::string_view b) {
  std::u32string x = utf8ToCodePoints(a), y = utf8ToCodePoints(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](char32_t p, char32_t q) { return p == q || simpleFold(p) == simpleFold(q); });
}

}  // namespace zam
