#pragma once
// Lexical Windows path handling: nothing here touches the file system.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zam {

// Cleans a Windows path lexically: '/' and '\' are separators and come out as
// '\'; the volume (drive letter, \\server\share, or a device prefix such as
// \\?\C:) keeps its spelling; runs of separators become one; "." elements
// go; ".." removes the element before it and is dropped directly after the
// root; no trailing separator unless the path is a root; an empty path
// becomes "." and a bare drive "C:" becomes "C:.". A relative path never
// comes out with a volume it did not have ("a\..\c:" gives ".\c:").
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with '\' and cleans the result; all elements
// empty gives "". A root element followed by another never forms a share
// name: "\" and "x" give "\x", not "\\x".
std::string joinPath(std::initializer_list<std::string_view> elements);

// A fully qualified path: a drive letter with its root ("C:\", "C:/"), a UNC
// path ("\\server\share"), or a device path ("\\?\", "\\.\"). Anything else
// ("C:x", "\x", "x", "") would be resolved against the current folder or drive.
bool isAbsolutePath(std::string_view path);

// `path` as the file to use: when it ends with a separator ('\' or '/'),
// it names a folder, and the file is `name` in it. Empty stays empty.
std::string fileInFolder(std::string_view path, std::string_view name);

// `path` is `folder` or lies below it, both cleaned, letter case aside
// (Unicode simple case folding): "C:\A\b" is within "c:\a", "C:\AB" is not.
bool isWithin(std::string_view path, std::string_view folder);

}  // namespace zam
