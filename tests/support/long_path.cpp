#include "long_path.h"

#include <algorithm>

// After winapi.h (through test_support.h): the native process call.
#include <winternl.h>

namespace zam::test {

std::string deepPath(const std::string& dir, size_t length, char letter, const std::string& file) {
  const std::string tail = "\\" + file;
  std::string path = dir;
  // length must exceed the sizes of dir and tail together; each pass spends name+1 characters.
  // Example: length 300, a 20-character dir and file a.exe (tail 6) give 274; a 200-letter folder
  // leaves 73, then a 72-letter one leaves 0, so 20+201+73+6 = 300.
  size_t remaining = length - dir.size() - tail.size();  // for "\" + folder name, repeated
  while (remaining > 0) {
    // Folder names stay well below the 255-character limit, and never leave
    // a single character, which could not hold a separator and a name.
    size_t name = remaining <= 201 ? remaining - 1 : std::min<size_t>(200, remaining - 3);
    path += '\\';
    path.append(name, letter);
    remaining -= name + 1;
    EXPECT_TRUE(makeDir(path)) << path.size();
  }
  path += tail;
  return path;
}

namespace {

struct PsAttribute {
  ULONG_PTR attribute;
  SIZE_T size;
  PVOID value;
  PSIZE_T returnLength;
};
// One attribute only; totalLength counts the whole struct, so the list holds exactly that entry.
struct PsAttributeList {
  SIZE_T totalLength;
  PsAttribute attributes[1];
};
struct PsCreateInfo {
  SIZE_T size;
  unsigned char opaque[80];
};
constexpr ULONG_PTR kPsAttributeImageName = 0x20005;
constexpr ULONG kParametersNormalized = 1;
using NtCreateUserProcessFn = NTSTATUS(NTAPI*)(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, PVOID, PVOID, ULONG, ULONG,
                                               PVOID, PsCreateInfo*, PsAttributeList*);
using RtlCreateProcessParametersExFn = NTSTATUS(NTAPI*)(PVOID*, PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                                        PUNICODE_STRING, PVOID, PUNICODE_STRING, PUNICODE_STRING,
                                                        PUNICODE_STRING, PUNICODE_STRING, ULONG);
using RtlDestroyProcessParametersFn = NTSTATUS(NTAPI*)(PVOID);

}  // namespace

// If any of the three ntdll entries is missing, the result is an empty ChildProcess.
ChildProcess startFromLongPath(const std::wstring& path, const std::wstring& commandLine) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto create = reinterpret_cast<NtCreateUserProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateUserProcess")));
  auto makeParameters = reinterpret_cast<RtlCreateProcessParametersExFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateProcessParametersEx")));
  auto destroyParameters = reinterpret_cast<RtlDestroyProcessParametersFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDestroyProcessParameters")));
  if (!create || !makeParameters || !destroyParameters) return {};

  // Lengths are in bytes without the NUL, which MaximumLength adds; Buffer borrows the string, so
  // path and commandLine must outlive the calls.
  auto unicode = [](const std::wstring& text) {
    UNICODE_STRING u{};
    u.Buffer = const_cast<wchar_t*>(text.c_str());
    u.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    u.MaximumLength = static_cast<USHORT>(u.Length + sizeof(wchar_t));
    return u;
  };
  UNICODE_STRING image = unicode(path);
  UNICODE_STRING line = unicode(commandLine);
  PVOID parameters = nullptr;
  if (makeParameters(&parameters, &image, nullptr, nullptr, &line, nullptr, nullptr, nullptr, nullptr, nullptr,
                     kParametersNormalized) != 0) {
    return {};
  }
  const std::wstring ntPath = L"\\??\\" + path;
  PsAttributeList attributes{};
  attributes.totalLength = sizeof attributes;
  attributes.attributes[0].attribute = kPsAttributeImageName;
  attributes.attributes[0].size = ntPath.size() * sizeof(wchar_t);
  attributes.attributes[0].value = const_cast<wchar_t*>(ntPath.c_str());
  PsCreateInfo info{};
  info.size = sizeof info;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  NTSTATUS status = create(&process, &thread, PROCESS_ALL_ACCESS, THREAD_ALL_ACCESS, nullptr, nullptr, 0, 0,
                           parameters, &info, &attributes);
  // Freed whether or not creation succeeded; nothing below reads them.
  destroyParameters(parameters);
  if (status != 0) return {};
  // Only the process handle is kept; adopt owns it and reads its id.
  CloseHandle(thread);
  return ChildProcess::adopt(process);
}

}  // namespace zam::test
