/*
 * Converts Windows Installer codes between the dashed 8-4-4-4-12 form and the 32-character packed
 * form. Each direction strips or checks the framing, upper-cases the ASCII letters and passes the
 * 32 code points through permuteGroups. That function reverses each of the first three groups and
 * swaps the characters within each pair of the last two. Because this rearrangement undoes itself,
 * the same call both packs and unpacks.
 */
#include "core/guid.h"

#include <algorithm>

#include "core/text.h"

namespace zam {

namespace {

// Group boundaries of the 8-4-4-4-12 form, the same in packed form.
constexpr size_t kGroupEnds[] = {8, 12, 16, 20, 32};

std::u32string upperAscii(std::string_view text) {
  std::u32string cps = utf8ToCodePoints(text);
  for (char32_t& c : cps) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  return cps;
}

std::string reversedChars(std::string_view text) {
  std::u32string cps = utf8ToCodePoints(text);
  std::reverse(cps.begin(), cps.end());
  return codePointsToUtf8(cps);
}

// Each group rule undoes itself, so packing and unpacking share this.
std::vector<std::string> permuteGroups(const std::u32string& code) {
  std::vector<std::string> groups;
  size_t start = 0;
  for (size_t g = 0; g < std::size(kGroupEnds); ++g) {
    std::string group = codePointsToUtf8(std::u32string_view(code).substr(start, kGroupEnds[g] - start));
    start = kGroupEnds[g];
    // The first three groups are reversed whole ("12345678" becomes "87654321"); the last two keep
    // their pair order but swap each pair ("1234" becomes "2143").
    if (g < 3) {
      groups.push_back(reversedChars(group));
    } else {
      std::string swapped;
      for (const std::string& pair : splitPairs(group)) swapped += reversedChars(pair);
      groups.push_back(std::move(swapped));
    }
  }
  return groups;
}

}  // namespace

std::string packedGUID(std::string_view guid) {
  while (!guid.empty() && (guid.front() == '{' || guid.front() == '}')) guid.remove_prefix(1);
  while (!guid.empty() && (guid.back() == '{' || guid.back() == '}')) guid.remove_suffix(1);
  // Dashes may sit anywhere: only the count of 32 code points left is checked, not where the
  // dashes were.
  std::u32string code = upperAscii(replaceAll(guid, "-", ""));
  if (code.size() != 32) return {};
  std::string out;
  for (const std::string& group : permuteGroups(code)) out += group;
  return out;
}

std::string unpackedGUID(std::string_view packed) {
  std::u32string code = upperAscii(trimSpace(packed));
  // Unpacking removes no dashes, so a dashed input has more than 32 characters and gives "".
  if (code.size() != 32) return {};
  std::string out;
  for (const std::string& group : permuteGroups(code)) {
    if (!out.empty()) out += '-';
    out += group;
  }
  return out;
}

std::vector<std::string> splitPairs(std::string_view group) {
  std::u32string cps = utf8ToCodePoints(group);
  std::vector<std::string> pairs;
  // An odd last character stands alone rather than being lost.
  for (size_t i = 0; i < cps.size(); i += 2) pairs.push_back(codePointsToUtf8(std::u32string_view(cps).substr(i, 2)));
  return pairs;
}

}  // namespace zam
