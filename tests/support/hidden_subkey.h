#pragma once
// A registry key no Win32 call can reopen, for tests of what a delete
// leaves.

#include <string>

#include "win/winapi.h"

namespace zam::test {

// A subkey whose name holds a NUL, made through the native API. The Win32
// listing reads its name only up to the NUL, so a tree delete cannot reopen
// it, and the key above it cannot be deleted. Removed again natively.
class HiddenSubkey {
 public:
  // Below the existing key `parentPath` of `hive`.
  HiddenSubkey(HKEY hive, const std::wstring& parentPath) {
    if (RegOpenKeyExW(hive, parentPath.c_str(), 0, KEY_ALL_ACCESS, &parent_) != ERROR_SUCCESS) return;
    created_ = call("NtCreateKey", &key_);
  }
  ~HiddenSubkey() {
    if (created_) {
      using Delete = LONG(NTAPI*)(HANDLE);
      if (auto del = reinterpret_cast<Delete>(ntdll("NtDeleteKey"))) del(key_);
      CloseHandle(key_);
    }
    if (parent_) RegCloseKey(parent_);
  }
  HiddenSubkey(const HiddenSubkey&) = delete;
  HiddenSubkey& operator=(const HiddenSubkey&) = delete;
  bool created() const { return created_; }

 private:
  struct CountedName {
    USHORT length;
    USHORT maximumLength;
    const wchar_t* buffer;
  };
  struct Attributes {
    ULONG length;
    HANDLE root;
    CountedName* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
  };
  // GetProcAddress gives a generic function pointer; the native calls are
  // reached through their real types.
  static void* ntdll(const char* function) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), function));
  }
  bool call(const char* function, HANDLE* key) {
    using Create = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, Attributes*, ULONG, void*, ULONG, ULONG*);
    auto create = reinterpret_cast<Create>(ntdll(function));
    if (!create) return false;
    CountedName name{static_cast<USHORT>(name_.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(name_.size() * sizeof(wchar_t)), name_.data()};
    Attributes attributes{sizeof(Attributes), parent_, &name, 0x40 /* case-insensitive */, nullptr, nullptr};
    return create(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr) >= 0;
  }

  const std::wstring name_{L"Media\0hidden", 12};
  HKEY parent_ = nullptr;
  HANDLE key_ = nullptr;
  bool created_ = false;
};

}  // namespace zam::test
