#include "win/registry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "win/text.h"
#include "win/winapi.h"

namespace zam::win::reg {

namespace {

// Most key names (product codes, SIDs, words) fit at once; longer ones are
// read again with a doubled buffer. Registry names stay far below the cap.
constexpr DWORD kFirstNameBuffer = 64;
constexpr DWORD kNameBufferCap = 1u << 16;
// A value that keeps growing between the size query and the read is given
// up on after this many tries rather than chased forever.
constexpr int kReadAttempts = 8;

bool isPredefined(HKEY key) {
  // Predefined keys are the sign-extended values 0x80000000 to 0x800000FF.
  auto value = reinterpret_cast<uintptr_t>(key);
  auto first = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
  return value >= first && value - first <= 0xFF;
}

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A registry symbolic link (REG_OPTION_CREATE_LINK) is opened by every plain
// open as the key it points to. Opened with REG_OPTION_OPEN_LINK, it holds a
// REG_LINK value named "SymbolicLinkValue".
bool isLinkHandle(HKEY key) {
  DWORD type = REG_NONE;
  LSTATUS rc = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
  return rc == ERROR_SUCCESS && type == REG_LINK;
}

bool isLinkKey(HKEY hive, const std::wstring& path) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(hive, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return false;
  KeyHandle key(raw);
  return isLinkHandle(key.get());
}

std::string below(std::string_view base, std::string_view rel) {
  std::string out(base);
  if (!out.empty() && !rel.empty()) out += '\\';
  out += rel;
  return out;
}

}  // namespace

std::string Root::path(std::string_view rel) const { return below(prefix, rel); }
std::string Root::shown(std::string_view rel) const { return below(shortName, rel); }
std::string Root::exported(std::string_view rel) const { return below(longName, rel); }

Root machineRoot() { return {HKEY_LOCAL_MACHINE, "", "HKLM", "HKEY_LOCAL_MACHINE"}; }
Root classesRoot() { return {HKEY_CLASSES_ROOT, "", "HKCR", "HKEY_CLASSES_ROOT"}; }
Root currentUserRoot() { return {HKEY_CURRENT_USER, "", "HKCU", "HKEY_CURRENT_USER"}; }

Error openKey(HKEY base, std::string_view path, REGSAM access, KeyHandle& key) {
  // With an empty path Windows hands back the predefined key itself, which
  // must never be owned (closed) by a KeyHandle; Wine opens a new handle.
  // Refusing it keeps both alike and keeps a whole hive out of every caller.
  if (path.empty() && isPredefined(base)) return Error::win32(ERROR_INVALID_PARAMETER);
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(base, widen(path).c_str(), 0, access, &raw);
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  key.reset(raw);
  return {};
}

namespace {

// Reads names from index 0 until ERROR_NO_MORE_ITEMS, handing each to
// `emit`. Neither enumeration says how long a name is that did not fit: on
// ERROR_MORE_DATA the buffer doubles and the same index is read again.
// Another error ends the list and is returned.
template <typename Enumerate, typename Emit>
Error collectNames(size_t firstSize, Enumerate enumerate, Emit emit) {
  std::vector<wchar_t> buffer(firstSize);
  for (DWORD index = 0;;) {
    auto length = static_cast<DWORD>(buffer.size());
    LSTATUS rc = enumerate(index, buffer.data(), &length);
    if (rc == ERROR_NO_MORE_ITEMS) return {};
    if (rc == ERROR_MORE_DATA && buffer.size() < kNameBufferCap) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
    emit(buffer.data(), length);
    ++index;
  }
}

Error enumerateSubkeys(HKEY key, std::vector<std::wstring>& names) {
  return collectNames(
      kFirstNameBuffer,
      [key](DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
      },
      [&names](const wchar_t* name, DWORD length) { names.emplace_back(name, length); });
}

}  // namespace

Names listSubkeys(HKEY key) {
  Names out;
  std::vector<std::wstring> names;
  out.error = enumerateSubkeys(key, names);
  for (const std::wstring& name : names) out.names.push_back(narrow(name));
  return out;
}

Names listValueNames(HKEY key) {
  Names out;
  DWORD count = 0;
  DWORD longest = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    out.error = Error::win32(static_cast<uint32_t>(rc));
    return out;
  }
  out.names.reserve(count);
  // A longer name may be written after the query; the default value comes
  // back with length 0, an empty name.
  out.error = collectNames(
      static_cast<size_t>(longest) + 1,
      [key](DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
      },
      [&out](const wchar_t* name, DWORD length) { out.names.push_back(narrow(name, length)); });
  return out;
}

Result<std::string> readString(HKEY key, std::string_view name) {
  const std::wstring valueName = widen(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return {{}, Error::win32(static_cast<uint32_t>(rc))};
  if (!isStringType(type)) return {{}, Error::win32(ERROR_UNSUPPORTED_TYPE)};

  std::vector<wchar_t> buffer;
  DWORD bytes = 0;
  for (int attempt = 1;; ++attempt) {
    // Whole units for every byte reported (an odd last byte becomes the low
    // half of a unit) plus one NUL of our own, since the stored data need
    // not end with one.
    buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
    bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (rc != ERROR_MORE_DATA || attempt == kReadAttempts) break;
    // The value grew since it was sized; `bytes` now holds its new size.
    size = bytes;
  }
  if (rc != ERROR_SUCCESS) return {{}, Error::win32(static_cast<uint32_t>(rc))};
  // It may also have been rewritten with another type meanwhile.
  if (!isStringType(type)) return {{}, Error::win32(ERROR_UNSUPPORTED_TYPE)};
  return {narrow(buffer.data(), (bytes + 1) / sizeof(wchar_t)), {}};
}

Error deleteValue(HKEY key, std::string_view name) {
  LSTATUS rc = RegDeleteValueW(key, widen(name).c_str());
  return rc == ERROR_SUCCESS ? Error{} : Error::win32(static_cast<uint32_t>(rc));
}

Error deleteKey(HKEY base, std::string_view path) {
  LSTATUS rc = RegDeleteKeyW(base, widen(path).c_str());
  return rc == ERROR_SUCCESS ? Error{} : Error::win32(static_cast<uint32_t>(rc));
}

namespace {

// RegDeleteKey opens a link as the key it points to and deletes that; only
// the native delete, on a handle opened as the link, takes the link itself.
Error deleteLink(HKEY hive, const std::wstring& path) {
  using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
  using StatusToErrorFn = ULONG(NTAPI*)(LONG);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // GetProcAddress gives a generic function pointer; each is called through its real type.
  auto ntDeleteKey =
      reinterpret_cast<NtDeleteKeyFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtDeleteKey")));
  auto toError = reinterpret_cast<StatusToErrorFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!ntDeleteKey || !toError) return Error::win32(ERROR_NOT_SUPPORTED);
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(hive, path.c_str(), REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &raw);
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  KeyHandle key(raw);
  // Replaced by a plain key since it was looked at: not deleted this way.
  if (!isLinkHandle(key.get())) return Error::win32(ERROR_NOT_SUPPORTED);
  LONG status = ntDeleteKey(key.get());
  return status >= 0 ? Error{} : Error::win32(toError(status));
}

}  // namespace

Error deleteRegistryTree(HKEY hive, std::string_view path, std::vector<TreeFailure>* failures) {
  auto failed = [&](Error err) {
    if (failures && err && !isNotFound(err)) failures->push_back({std::string(path), err});
    return err;
  };
  // Every plain open and delete of a link acts on the key it points to,
  // somewhere outside this tree: the link itself goes, never entered.
  if (isLinkKey(hive, widen(path))) return failed(deleteLink(hive, widen(path)));
  Names children;
  {
    KeyHandle key;
    if (Error err = openKey(hive, path, kRead, key)) return failed(std::move(err));
    children = listSubkeys(key.get());
    // The key is closed here, before anything beneath it is deleted.
  }
  // A listing cut short leaves keys unnamed: this key's delete then fails on them.
  bool belowStayed = static_cast<bool>(children.error);
  if (children.error && failures) failures->push_back({std::string(path), children.error});
  for (const std::string& child : children.names) {
    std::string childPath(path);
    childPath += '\\';
    childPath += child;
    Error err = deleteRegistryTree(hive, childPath, failures);
    if (err && !isNotFound(err)) belowStayed = true;
  }
  Error err = deleteKey(hive, path);
  // A key that stays because something beneath it stayed is named by that.
  return belowStayed ? err : failed(std::move(err));
}

Result<std::string> readRegString(HKEY hive, std::string_view path, std::string_view name) {
  KeyHandle key;
  if (Error err = openKey(hive, path, kRead, key)) return {{}, std::move(err)};
  return readString(key.get(), name);
}

namespace {

std::u16string u16(const wchar_t* text, size_t units) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), units);
}

std::wstring joinKey(const std::wstring& base, const std::wstring& rel) {
  if (base.empty()) return rel;
  return rel.empty() ? base : base + L"\\" + rel;
}

Error failure(LSTATUS rc, const std::wstring& path) { return Error::win32(static_cast<uint32_t>(rc), narrow(path)); }

// Every value of an open key with its name, type and bytes, read together
// in one call each. The buffers start at the sizes the key reports; a value
// written larger meanwhile makes them grow (the name's doubles, the data's
// takes the size the call reports) and the same index is read again.
Error readValues(HKEY key, std::vector<regfile::Value>& values) {
  DWORD longestName = 0;
  DWORD largestData = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                                &largestData, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  std::vector<wchar_t> name(static_cast<size_t>(longestName) + 1);
  std::vector<BYTE> data(std::max<size_t>(largestData, 1));
  int attempts = 0;
  for (DWORD index = 0;;) {
    auto nameLength = static_cast<DWORD>(name.size());
    auto dataSize = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) return {};
    if (rc == ERROR_MORE_DATA && ++attempts < kReadAttempts) {
      if (name.size() < kNameBufferCap) name.resize(name.size() * 2);
      data.resize(std::max<size_t>(dataSize, data.size()));
      continue;
    }
    if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
    values.push_back({u16(name.data(), nameLength), type, std::vector<uint8_t>(data.begin(), data.begin() + dataSize)});
    attempts = 0;
    ++index;
  }
}

}  // namespace

TreeContent readTree(HKEY hive, std::string_view path) {
  TreeContent out;
  const std::wstring top = widen(path);
  // Depth first, each key before its subkeys and those in the system's
  // order: the stack holds paths below `top` still to read, the next last.
  std::vector<std::wstring> stack{L""};
  while (!stack.empty()) {
    std::wstring rel = std::move(stack.back());
    stack.pop_back();
    const std::wstring full = joinKey(top, rel);
    HKEY raw = nullptr;
    // Opened as itself: a link is seen as a link, never as where it leads.
    LSTATUS rc = RegOpenKeyExW(hive, full.c_str(), REG_OPTION_OPEN_LINK, kRead, &raw);
    if (rc == ERROR_FILE_NOT_FOUND && !rel.empty()) continue;
    if (rc != ERROR_SUCCESS) {
      out.error = failure(rc, full);
      return out;
    }
    KeyHandle key(raw);
    if (isLinkHandle(key.get())) continue;
    KeyContent content{rel, {}};
    if (Error err = readValues(key.get(), content.values)) {
      out.error = Error::win32(err.code(), narrow(full));
      return out;
    }
    std::vector<std::wstring> children;
    if (Error err = enumerateSubkeys(key.get(), children)) {
      out.error = Error::win32(err.code(), narrow(full));
      return out;
    }
    out.keys.push_back(std::move(content));
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(joinKey(rel, *child));
  }
  return out;
}

TreeContent readKey(HKEY hive, std::string_view path) {
  TreeContent out;
  const std::wstring full = widen(path);
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(hive, full.c_str(), 0, kRead, &raw);
  if (rc != ERROR_SUCCESS) {
    out.error = failure(rc, full);
    return out;
  }
  KeyHandle key(raw);
  KeyContent content{L"", {}};
  if (Error err = readValues(key.get(), content.values)) {
    out.error = Error::win32(err.code(), narrow(full));
    return out;
  }
  out.keys.push_back(std::move(content));
  return out;
}

Result<regfile::Value> readValue(HKEY key, std::wstring_view name) {
  const std::wstring valueName(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  for (int attempt = 1; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
    data.resize(std::max<DWORD>(size, 1));
    size = static_cast<DWORD>(data.size());
    rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size);
    // ERROR_MORE_DATA: it grew since it was sized; `size` is its size now.
    if (rc != ERROR_MORE_DATA || attempt == kReadAttempts) break;
  }
  if (rc != ERROR_SUCCESS) return {{}, Error::win32(static_cast<uint32_t>(rc))};
  return {{u16(valueName.data(), valueName.size()), type, std::vector<uint8_t>(data.begin(), data.begin() + size)}, {}};
}

Error lookKey(HKEY hive, std::wstring_view path) {
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(hive, std::wstring(path).c_str(), 0, kRead, &raw);
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  RegCloseKey(raw);
  return {};
}

Error lookValue(HKEY hive, std::wstring_view path, std::wstring_view name) {
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(hive, std::wstring(path).c_str(), 0, kRead, &raw);
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  KeyHandle key(raw);
  rc = RegQueryValueExW(key.get(), std::wstring(name).c_str(), nullptr, nullptr, nullptr, nullptr);
  return rc == ERROR_SUCCESS ? Error{} : Error::win32(static_cast<uint32_t>(rc));
}

bool isNotFound(const Error& err) { return err.kind() == Error::Kind::Win32 && err.code() == ERROR_FILE_NOT_FOUND; }

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  out += '\\';
  out += name;
  return out;
}

}  // namespace zam::win::reg
