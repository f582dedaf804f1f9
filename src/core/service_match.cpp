/*
 * Decides whether a Windows service is the product's, from its name and from the program path in
 * its image command line. imageProgramPath takes that path from a quoted or unquoted command line.
 * serviceMatches checks it, and the name, against the profile's product name, known service names
 * and prefixes.
 */
#include "core/service_match.h"

#include <string>

#include "core/casefold.h"
#include "core/profile.h"
#include "core/text.h"

namespace zam {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWithExe(std::string_view word) {
  constexpr std::string_view kExe = ".exe";
  return word.size() >= kExe.size() && equalFold(word.substr(word.size() - kExe.size()), kExe);
}

}  // namespace

std::string_view imageProgramPath(std::string_view image) {
  size_t start = 0;
  while (start < image.size() && isBlank(image[start])) ++start;
  image.remove_prefix(start);
  if (image.empty()) return image;

  if (image.front() == '"') {
    image.remove_prefix(1);
    // In a quoted path, the path ends at the next quote, or runs to the end when no quote closes
    // it.
    return image.substr(0, image.find('"'));
  }

  size_t firstWordEnd = std::string_view::npos;
  // Unquoted paths may hold blanks, so the first blank-ended prefix that ends in ".exe" is taken.
  // C:\Program Files\X\a.exe -k run gives C:\Program Files\X\a.exe. With no such prefix, the first
  // word is returned. at == size is visited so the whole string is tested too.
  for (size_t at = 0; at <= image.size(); ++at) {
    if (at < image.size() && !isBlank(image[at])) continue;
    if (firstWordEnd == std::string_view::npos) firstWordEnd = at;
    if (endsWithExe(image.substr(0, at))) return image.substr(0, at);
  }
  return image.substr(0, firstWordEnd);
}

std::string_view pathFileName(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool serviceMatches(std::string_view name, std::string_view image) {
  const std::string program = toLower(imageProgramPath(image));
  // The product name may stand anywhere in the path, compared in lower case.
  if (contains(program, toLower(profile::ProductName))) return true;
  for (std::string_view known : profile::KnownServiceNames) {
    if (equalFold(name, known)) return true;
  }
  if (name.starts_with(profile::DummyServicePrefix)) return true;
  // The prefix tests are case-sensitive, unlike the known-name test. A "ZAM$" service counts only
  // when its program's file name is proxymgr.exe.
  return name.starts_with(profile::ZAMTunnelPrefix) && pathFileName(program) == "proxymgr.exe";
}

}  // namespace zam
