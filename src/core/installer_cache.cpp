/*
 * Classifies a LocalPackage path by its text alone: it splits drive paths into elements after
 * "X:\" and compares them with the cache folder's elements, case aside. A path is InCache only
 * when it is exactly one element deeper than the cache, has no "." or ".." element, and its last
 * element ends in ".msi".
 */
#include "core/installer_cache.h"

#include <string>
#include <vector>

#include "core/casefold.h"

namespace zam {

namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\" followed by anything.
bool isDrivePath(std::string_view path) { return path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSlash(path[2]); }

// The elements after "X:\", every one kept (empty ones too).
std::vector<std::string_view> elementsAfterDrive(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 3;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i == path.size() || isSlash(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool isPackageName(std::string_view name) {
  constexpr std::string_view kExtension = ".msi";
  if (name.size() <= kExtension.size()) return false;
  if (name.find(':') != std::string_view::npos) return false;
  return equalFold(name.substr(name.size() - kExtension.size()), kExtension);
}

}  // namespace

PackagePlace packagePlace(std::string_view path, std::string_view cacheFolder) {
  if (path.size() >= 2 && isSlash(path[0]) && isSlash(path[1])) return PackagePlace::Network;
  if (!isDrivePath(path)) return PackagePlace::Relative;
  std::vector<std::string_view> elements = elementsAfterDrive(path);
  for (std::string_view element : elements) {
    if (element == "." || element == "..") return PackagePlace::Outside;
  }
  if (!isDrivePath(cacheFolder) || !equalFold(path.substr(0, 2), cacheFolder.substr(0, 2))) return PackagePlace::Outside;
  std::vector<std::string_view> cache = elementsAfterDrive(cacheFolder);
  // A trailing separator on the cache gives one empty last element, which is dropped here; any
  // other empty element stays and rejects the match.
  if (!cache.empty() && cache.back().empty()) cache.pop_back();  // "C:\Windows\Installer\"
  if (cache.empty()) return PackagePlace::Outside;  // a drive's root is no cache
  // "C:\Windows\Installer\abc.msi" has three elements against the cache's two, so it passes; a
  // file in a subfolder does not, and neither does the folder itself.
  if (elements.size() != cache.size() + 1) return PackagePlace::Outside;
  for (size_t i = 0; i < cache.size(); ++i) {
    if (cache[i].empty() || !equalFold(elements[i], cache[i])) return PackagePlace::Outside;
  }
  return isPackageName(elements.back()) ? PackagePlace::InCache : PackagePlace::Outside;
}

}  // namespace zam
