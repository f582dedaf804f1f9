#pragma once
// Move-only owners for Windows handles. Each handle type has its own
// sentinel: OpenProcess and friends fail with NULL, CreateFile,
// FindFirstFile and CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.

#include <utility>

#include "win/winapi.h"

namespace zam::win {

template <typename T, T (*invalid)(), void (*close)(T)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  T get() const { return h_; }
  explicit operator bool() const { return h_ != invalid(); }
  [[nodiscard]] T release() { return std::exchange(h_, invalid()); }
  // Closing must not disturb the error code a caller is about to read.
  void reset(T h = invalid()) {
    if (h_ != invalid()) {
      DWORD saved = GetLastError();
      close(h_);
      SetLastError(saved);
    }
    h_ = h;
  }
  T* put() {
    reset();
    return &h_;
  }

 private:
  T h_ = invalid();
};

namespace detail {
inline HANDLE nullHandle() { return nullptr; }
inline HANDLE invalidHandle() { return INVALID_HANDLE_VALUE; }
inline void closeHandle(HANDLE h) { ::CloseHandle(h); }
inline void findClose(HANDLE h) { ::FindClose(h); }
inline HKEY nullKey() { return nullptr; }
inline void closeKey(HKEY k) { ::RegCloseKey(k); }
}  // namespace detail

// OpenProcess, OpenProcessToken, CreateProcess results, pipes.
using Handle = UniqueHandle<HANDLE, detail::nullHandle, detail::closeHandle>;
// CreateFile, CreateToolhelp32Snapshot.
using FileHandle = UniqueHandle<HANDLE, detail::invalidHandle, detail::closeHandle>;
// FindFirstFile.
using FindHandle = UniqueHandle<HANDLE, detail::invalidHandle, detail::findClose>;
// RegOpenKeyEx. Never holds a predefined hive.
using KeyHandle = UniqueHandle<HKEY, detail::nullKey, detail::closeKey>;

}  // namespace zam::win
