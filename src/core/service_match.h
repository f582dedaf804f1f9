#pragma once
// Which Windows services are the product's, judged by the service's name and
// the ImagePath stored for it.

#include <string_view>

namespace zam {

// The program an ImagePath starts, as written (nothing expanded, no prefix
// removed): the text between the first pair of quotes when it begins with
// one (the rest when the closing quote is missing); otherwise everything up
// to the first ".exe" (any letter case) that ends a blank-separated word,
// blanks within included, as the system tries "C:\Program Files\x.exe"
// whole; otherwise the first word. Leading blanks and tabs are skipped.
std::string_view imageProgramPath(std::string_view image);

// The last element of a path: what follows the last '\' or '/'.
std::string_view pathFileName(std::string_view path);

// The product's service, by any of four rules: the program's path names the
// product's folder (lower-cased); the name is a known service name (without
// regard to case); it begins with the dummy prefix; or it begins with the
// tunnel prefix and the program's file name is proxymgr.exe (lower-cased).
// Prefixes are compared with their letter case. Arguments after the
// program count for nothing.
bool serviceMatches(std::string_view name, std::string_view image);

}  // namespace zam
