#pragma once
// What a registry tree holds, read with the raw API and compared as a
// whole, and the system's own reg.exe to import a .reg file: the tools a
// test needs to check that deleted registry data comes back exactly,
// without leaning on the code under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const RawValue&) const = default;
};

// Every key below and including the top, by its path below the top ("" for
// the top), each with its values by exact name. Registry links are left out.
using RegSnapshot = std::map<std::wstring, std::map<std::wstring, RawValue>>;

namespace detail {

inline void snapshotInto(HKEY hive, const std::wstring& top, const std::wstring& rel, RegSnapshot& out) {
  const std::wstring full = rel.empty() ? top : top + L"\\" + rel;
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, full.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD linkType = REG_NONE;
  if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &linkType, nullptr, nullptr) == ERROR_SUCCESS &&
      linkType == REG_LINK) {
    RegCloseKey(key);
    return;
  }
  std::map<std::wstring, RawValue>& values = out[rel];
  std::vector<wchar_t> name(32768);
  std::vector<BYTE> data(1 << 20);
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    values[std::wstring(name.data(), nameLength)] = {type, std::vector<BYTE>(data.begin(), data.begin() + size)};
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name.data(), nameLength);
  }
  RegCloseKey(key);
  for (const std::wstring& child : children) snapshotInto(hive, top, rel.empty() ? child : rel + L"\\" + child, out);
}

// Names as \uXXXX where they are not printable ASCII, for failure messages.
inline std::string printable(const std::wstring& text) {
  std::ostringstream out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out << static_cast<char>(c);
    } else {
      out << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
    }
  }
  return out.str();
}

}  // namespace detail

inline RegSnapshot snapshot(HKEY hive, const std::wstring& top) {
  RegSnapshot out;
  detail::snapshotInto(hive, top, L"", out);
  return out;
}

// What differs between two snapshots, one line each; empty when they agree.
inline std::string differences(const RegSnapshot& expected, const RegSnapshot& actual) {
  std::ostringstream out;
  for (const auto& [path, values] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) {
      out << "missing key [" << detail::printable(path) << "]\n";
      continue;
    }
    for (const auto& [name, value] : values) {
      auto v = found->second.find(name);
      if (v == found->second.end()) {
        out << "missing value [" << detail::printable(path) << "] \"" << detail::printable(name) << "\"\n";
      } else if (!(v->second == value)) {
        out << "changed value [" << detail::printable(path) << "] \"" << detail::printable(name) << "\": type "
            << value.type << " -> " << v->second.type << ", " << value.data.size() << " -> " << v->second.data.size()
            << " bytes\n";
      }
    }
    for (const auto& [name, value] : found->second) {
      if (!values.count(name)) {
        out << "extra value [" << detail::printable(path) << "] \"" << detail::printable(name) << "\"\n";
      }
    }
  }
  for (const auto& [path, values] : actual) {
    if (!expected.count(path)) out << "extra key [" << detail::printable(path) << "]\n";
  }
  return out.str();
}

// The system's reg.exe, as an administrator runs it.
// The text of a UTF-16LE file's bytes after its byte order mark, as .reg
// files are written.
inline std::u16string utf16leAfterBom(const std::string& raw) {
  std::u16string text;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
  }
  return text;
}

inline std::string regExe() {
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return win::narrow(system, n) + "\\reg.exe";
}

// reg import `file`, output into files.
inline ProgramRun regImport(const std::string& file) {
  return runWithFiles(regExe(), "reg.exe import \"" + file + "\"");
}

}  // namespace zam::test
