#pragma once
// Where a Windows Installer registration's LocalPackage value points, judged
// from its text: only a package directly inside the Installer's cache folder
// may be deleted.

#include <string_view>

namespace zam {

enum class PackagePlace {
  Relative,  // not fully qualified: never resolved against the working folder
  Network,   // \\server\share, or a \\?\ or \\.\ device path: never opened
  Outside,   // a drive path, but not "<cache>\<name>.msi", or with "." or ".." elements
  InCache,   // "<cache>\<name>.msi" exactly, letter case aside
};

// `cacheFolder` is the cache as a drive path ("C:\Windows\Installer"). A
// name holding ':' (a stream) or ending in a dot or space is not taken as
// the .msi it may look like.
PackagePlace packagePlace(std::string_view path, std::string_view cacheFolder);

}  // namespace zam
