#pragma once
// Lexical Windows path handling: nothing here touches the file system.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zam {

// Cleans a Windows path lexically: '/' and '\' are separators and come out as
// '\'; the volume (drive letter or \\server\share) stays as written; runs of
// separators become one; "." elements go; ".." removes the element before
// it and is dropped directly after the root; no trailing separator unless
// the path is a root; an empty path becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with '\' and cleans the result; all elements
// empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace zam
