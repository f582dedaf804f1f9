// test_child.exe: a child program for the tests. Options run left to right:
//
//   --argv FILE         write the arguments as CommandLineToArgvW parses
//                       GetCommandLineW() (argv[0] included) to FILE, each as
//                       UTF-8 followed by one NUL byte
//   --describe FILE H   write one line to FILE:
//                       "stdin=T stdout=T stderr=T show=S handle=O", T being
//                       disk, char, pipe, none or other; S "hide" for
//                       STARTF_USESHOWWINDOW with SW_HIDE, "N" for another
//                       shown state, "default" without the flag; O "open" or
//                       "closed" for handle value H (decimal) in this process
//   --out TEXT          write TEXT (UTF-8) to standard output
//   --err TEXT          write TEXT (UTF-8) to standard error
//   --bytes N           write N bytes of testChildByte (test_child.h) to
//                       standard output
//   --hold FILE         open (or create) FILE without sharing, keep it open
//   --mutex NAME        create (or open) the named mutex and take it, waiting
//                       up to 10 s; held until --release or the child's end
//   --release           let go of the mutex --mutex took (the handle stays
//                       open, so the mutex still exists)
//   --msi-state CODE FILE
//                       write to FILE, as a decimal number and a line feed,
//                       the Windows Installer's state of product CODE
//                       ({GUID}) as MsiQueryProductStateW gives it
//   --sleep MS          sleep MS milliseconds; "forever" never returns
//   --exit CODE         end at once with CODE (decimal, or hex with 0x)
//   --                  ignore everything after it
//
// Without --exit it ends with 0. Its own failures end it with
// kTestChildUsage or kTestChildFileError. Standard handles are written with
// WriteFile, so bytes go out exactly as given.

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "../../src/win/winapi.h"
#include "test_child.h"

// After winapi.h, which leaves it out.
#include <shellapi.h>

namespace {

using zam::test::kTestChildFileError;
using zam::test::kTestChildUsage;

std::string utf8(const wchar_t* text, size_t units) {
  if (units == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data(), n, nullptr, nullptr);
  return out;
}

std::string utf8(const wchar_t* text) { return utf8(text, std::wcslen(text)); }

bool writeAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool writeFile(const wchar_t* path, const std::string& content) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = writeAll(h, content.data(), content.size());
  CloseHandle(h);
  return ok;
}

bool parseNumber(const wchar_t* text, unsigned long long& value) {
  wchar_t* end = nullptr;
  value = std::wcstoull(text, &end, 0);
  return end != text && *end == L'\0';
}

const char* handleKind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "other";
  }
}

// msi.dll is loaded only for this option: the product's programs in the
// tests are copies of this program, and must not load the Installer.
bool msiState(const wchar_t* productCode, int& state) {
  HMODULE msi = LoadLibraryW(L"msi.dll");
  if (msi == nullptr) return false;
  using QueryProductState = int(WINAPI*)(const wchar_t*);
  auto query = reinterpret_cast<QueryProductState>(
      reinterpret_cast<void*>(GetProcAddress(msi, "MsiQueryProductStateW")));
  if (query != nullptr) state = query(productCode);
  FreeLibrary(msi);
  return query != nullptr;
}

std::string describe(unsigned long long probe) {
  // The probe comes first, before this process opens handles of its own.
  DWORD flags = 0;
  bool open = probe != 0 && GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(probe)), &flags);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  std::string show = "default";
  if (startup.dwFlags & STARTF_USESHOWWINDOW) {
    show = startup.wShowWindow == SW_HIDE ? "hide" : std::to_string(startup.wShowWindow);
  }
  return std::string("stdin=") + handleKind(STD_INPUT_HANDLE) + " stdout=" + handleKind(STD_OUTPUT_HANDLE) +
         " stderr=" + handleKind(STD_ERROR_HANDLE) + " show=" + show + " handle=" + (open ? "open" : "closed") + "\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE mutex = nullptr;  // deliberately never closed, like the held file
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    auto needs = [&](int count) { return i + count < argc; };
    if (option == L"--") break;
    if (option == L"--argv" && needs(1)) {
      int n = 0;
      wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &n);
      if (parsed == nullptr) return kTestChildFileError;
      std::string dump;
      for (int k = 0; k < n; ++k) {
        dump += utf8(parsed[k]);
        dump += '\0';
      }
      LocalFree(parsed);
      if (!writeFile(argv[++i], dump)) return kTestChildFileError;
    } else if (option == L"--describe" && needs(2)) {
      unsigned long long probe = 0;
      if (!parseNumber(argv[i + 2], probe)) return kTestChildUsage;
      if (!writeFile(argv[i + 1], describe(probe))) return kTestChildFileError;
      i += 2;
    } else if ((option == L"--out" || option == L"--err") && needs(1)) {
      HANDLE h = GetStdHandle(option == L"--out" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
      std::string text = utf8(argv[++i]);
      writeAll(h, text.data(), text.size());
    } else if (option == L"--bytes" && needs(1)) {
      unsigned long long count = 0;
      if (!parseNumber(argv[++i], count)) return kTestChildUsage;
      std::vector<char> chunk(64 * 1024);
      for (unsigned long long done = 0; done < count;) {
        size_t n = count - done < chunk.size() ? static_cast<size_t>(count - done) : chunk.size();
        for (size_t k = 0; k < n; ++k) chunk[k] = static_cast<char>(zam::test::testChildByte(done + k));
        if (!writeAll(GetStdHandle(STD_OUTPUT_HANDLE), chunk.data(), n)) return kTestChildFileError;
        done += n;
      }
    } else if (option == L"--hold" && needs(1)) {
      // Deliberately never closed: the file stays locked until the child ends.
      HANDLE h = CreateFileW(argv[++i], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) return kTestChildFileError;
    } else if (option == L"--mutex" && needs(1)) {
      mutex = CreateMutexW(nullptr, FALSE, argv[++i]);
      if (mutex == nullptr) return kTestChildFileError;
      DWORD waited = WaitForSingleObject(mutex, 10000);
      if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return kTestChildFileError;
    } else if (option == L"--release") {
      if (mutex == nullptr || !ReleaseMutex(mutex)) return kTestChildUsage;
    } else if (option == L"--msi-state" && needs(2)) {
      int state = 0;
      if (!msiState(argv[i + 1], state)) return kTestChildFileError;
      if (!writeFile(argv[i + 2], std::to_string(state) + "\n")) return kTestChildFileError;
      i += 2;
    } else if (option == L"--sleep" && needs(1)) {
      unsigned long long ms = 0;
      if (std::wstring(argv[i + 1]) == L"forever") {
        ms = INFINITE;
      } else if (!parseNumber(argv[i + 1], ms) || ms >= INFINITE) {
        return kTestChildUsage;
      }
      ++i;
      Sleep(static_cast<DWORD>(ms));
    } else if (option == L"--exit" && needs(1)) {
      unsigned long long code = 0;
      if (!parseNumber(argv[++i], code) || code > 0xFFFFFFFFull) return kTestChildUsage;
      ExitProcess(static_cast<UINT>(code));
    } else {
      std::string message = "test_child: bad option " + utf8(argv[i]) + "\n";
      writeAll(GetStdHandle(STD_ERROR_HANDLE), message.data(), message.size());
      return kTestChildUsage;
    }
  }
  return 0;
}
