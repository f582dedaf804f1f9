#pragma once
// Registry content as regedit exports it ("Windows Registry Editor Version
// 5.00"), so that `reg import` or a double-click puts it back byte for byte.
//
// Each value is written in the form regedit documents and reads back
// exactly: "text" for a REG_SZ that is plain text ending in one NUL,
// dword: for a four-byte REG_DWORD, hex: for REG_BINARY, and hex(N): for
// everything else, including any REG_SZ or REG_DWORD whose bytes the short
// form would not give back (odd size, no terminator, an embedded NUL or
// control character, a lone surrogate, another size). regedit has no
// documented way to write a line break inside a value's name or a key's
// path; such a value (or such a key with all its values) is kept as a
// comment line of our own (kRawKeyTag, kRawValueTag) that reg import
// skips and restore.ps1 sets.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam::regfile {

// The registry's type numbers (winnt.h); the core does not see the Windows headers.
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;

struct Value {
  std::u16string name;  // empty: the key's default value
  uint32_t type = kNone;
  std::vector<uint8_t> data;  // as stored
  bool operator==(const Value&) const = default;
};

struct Key {
  std::u16string path;  // in full, with the hive's long name: HKEY_LOCAL_MACHINE\SOFTWARE\X
  std::vector<Value> values;
  bool operator==(const Key&) const = default;
};

// The comment lines that carry what reg import cannot read, fields
// separated by ':' and each a run of hex digits:
//   ;zam-raw-key:<path>
//   ;zam-raw-value:<path>:<name>:<type>:<data>
// <path> and <name> as UTF-16 code units of four digits each, <type> as
// eight digits, <data> as bytes of two digits each.
inline constexpr std::u16string_view kRawKeyTag = u";zam-raw-key:";
inline constexpr std::u16string_view kRawValueTag = u";zam-raw-value:";

// "Windows Registry Editor Version 5.00" and the blank line after it.
std::u16string header();

// One key's block: "[path]", a line per value, and a blank line; with
// CRLF line ends.
std::u16string section(const Key& key);

// True when reg import can read `name` back from a value line, or `path`
// from a key line: neither may hold a line break.
bool writableName(std::u16string_view name);

// The file's bytes: the UTF-16LE byte order mark and `text` in UTF-16LE.
std::string utf16leFile(std::u16string_view text);

}  // namespace zam::regfile
