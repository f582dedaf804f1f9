/*
 * Wraps Win32 calls for the process's surroundings and returns UTF-8 strings, widening arguments
 * and narrowing results through win/text. The string getters share one pattern: call once, and
 * when the result did not fit, grow the buffer to the reported size and call again, with each API
 * counting the terminating NUL its own way. Output picks UTF-16 console writes or raw byte writes
 * for each handle. localNow joins the local clock with the zone bias and a fixed abbreviation
 * table. relaunchElevated uses executablePath and currentDirectory to restart the program through
 * the runas verb.
 */
#include "win/system.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/winpath.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"

#include <shellapi.h>

namespace zam::win {

namespace {

// Windows names its zones ("W. Europe Standard Time") but gives no
// abbreviation; these are the usual ones for the zones administrators meet
// most. Any other zone shows its numeric offset instead.
struct ZoneAbbreviation {
  const wchar_t* key;
  const char* standard;
  const char* daylight;
};
// Looked up by exact match on the zone's key name; the first matching row wins, and a key missing
// from the table leaves the abbreviation untouched.
constexpr std::array<ZoneAbbreviation, 33> kZoneAbbreviations = {{
    {L"UTC", "UTC", "UTC"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"Israel Standard Time", "IST", "IDT"},
    {L"South Africa Standard Time", "SAST", "SAST"},
    {L"India Standard Time", "IST", "IST"},
    {L"China Standard Time", "CST", "CST"},
    {L"Tokyo Standard Time", "JST", "JST"},
    {L"Korea Standard Time", "KST", "KST"},
    {L"W. Australia Standard Time", "AWST", "AWST"},
    {L"Cen. Australia Standard Time", "ACST", "ACDT"},
    {L"AUS Central Standard Time", "ACST", "ACST"},
    {L"E. Australia Standard Time", "AEST", "AEST"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
    {L"Tasmania Standard Time", "AEST", "AEDT"},
    {L"New Zealand Standard Time", "NZST", "NZDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},
    {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"Pacific Standard Time", "PST", "PDT"},
    {L"US Mountain Standard Time", "MST", "MST"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Atlantic Standard Time", "AST", "ADT"},
    {L"Newfoundland Standard Time", "NST", "NDT"},
}};

// Nothing is written for an empty string or a missing standard handle. GetConsoleMode succeeds
// only on a console handle, and that choice decides between UTF-16 console output and raw UTF-8
// bytes for a redirected handle.
void writeTo(DWORD which, std::string_view utf8) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || utf8.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 correctly whatever its code page.
    std::wstring wide = widen(utf8);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // WriteFile to a pipe or file may write fewer bytes than asked, so the rest is written in
  // further calls; a failure or a zero-byte write stops the loop and drops what remains.
  while (!utf8.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

}  // namespace

std::string getEnv(std::string_view name) {
  std::wstring wname = widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // On success n is the length without the NUL, so it is below the buffer size; otherwise n is
    // the size needed with the NUL. For example, a 300-character value first returns 301, and the
    // buffer grows to 301.
    if (n < buffer.size()) return narrow(buffer.data(), n);
    buffer.resize(n);
  }
}

Result<std::string> expandEnvironment(std::string_view text) {
  std::wstring wide = widen(text);
  // Starts at the input's length plus the NUL, which is enough when nothing expands to longer
  // text.
  std::vector<wchar_t> buffer(wide.size() + 1);
  for (;;) {
    DWORD n = ExpandEnvironmentStringsW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {{}, lastError()};
    // n counts the terminating NUL, and is the size needed when it did not fit.
    if (n <= buffer.size()) return {narrow(buffer.data(), n - 1), {}};
    buffer.resize(n);
  }
}

Result<std::string> tempFolder() {
  // GetTempPathW takes the first of these that is set and makes a relative
  // value absolute against the current folder, so its answer cannot tell.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    std::string value = getEnv(name);
    if (value.empty()) continue;
    // Only the first set variable is checked, in GetTempPathW's order; for example, a relative TMP
    // fails here even when TEMP is absolute.
    if (!isAbsolutePath(value)) {
      return {{}, Error::message("the temporary folder \"" + value + "\" (" + name + ") is not a full path")};
    }
    break;
  }
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {{}, lastError("the temporary folder")};
    // On success n excludes the NUL; otherwise n is the size needed, so the loop calls again with
    // a larger buffer.
    if (n < buffer.size()) {
      std::string path = narrow(buffer.data(), n);
      if (!isAbsolutePath(path)) {
        return {{}, Error::message("the temporary folder \"" + path + "\" is not a full path")};
      }
      bool driveRoot = path.size() == 3 && path[1] == ':';
      if (!driveRoot && (path.back() == '\\' || path.back() == '/')) path.pop_back();
      return {std::move(path), {}};
    }
    // n is the size needed, terminating NUL included.
    buffer.resize(n + 1);
  }
}

Result<std::string> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // GetModuleFileNameW returns the full buffer size when it truncates. The buffer therefore
    // doubles from 260 to 520, 1040 and so on until the name fits, or an error is returned once a
    // buffer of at least 32768 units still truncates.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {{}, lastError()};
    if (n < buffer.size()) return {narrow(buffer.data(), n), {}};
    if (buffer.size() >= 32768) return {{}, Error::win32(ERROR_INSUFFICIENT_BUFFER)};
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

Result<std::string> computerNameOf(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  // The first call gives the size with the terminating NUL; the second the
  // name and its length without it.
  if (!GetComputerNameExW(format, nullptr, &size) && GetLastError() != ERROR_MORE_DATA) return {{}, lastError()};
  // A reported size of zero without an error gives an empty name and no error.
  if (size == 0) return {{}, {}};
  std::vector<wchar_t> buffer(size);
  if (!GetComputerNameExW(format, buffer.data(), &size)) return {{}, lastError()};
  // The min keeps the narrowed length within the buffer, whatever length the second call reports.
  return {narrow(buffer.data(), std::min<size_t>(size, buffer.size())), {}};
}

}  // namespace

Result<std::string> computerName() { return computerNameOf(ComputerNameNetBIOS); }

Result<std::string> computerDnsName() { return computerNameOf(ComputerNameDnsFullyQualified); }

Result<std::string> currentDirectory() {
  // The first call returns the size with the NUL and the second the length without it; an n at or
  // above size means the folder changed to a longer one between the calls.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {{}, lastError()};
  std::vector<wchar_t> buffer(size);
  DWORD n = GetCurrentDirectoryW(size, buffer.data());
  if (n == 0 || n >= size) return {{}, lastError()};
  return {narrow(buffer.data(), n), {}};
}

void writeStdout(std::string_view utf8) { writeTo(STD_OUTPUT_HANDLE, utf8); }
void writeStderr(std::string_view utf8) { writeTo(STD_ERROR_HANDLE, utf8); }

void readLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    // The loop ends at the first chunk that holds a line feed, at the end of input (got is 0) or
    // on a failed read.
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    if (std::string_view(buffer, got).find('\n') != std::string_view::npos) return;
  }
}

void sleepSeconds(unsigned seconds) { Sleep(seconds * 1000); }

namespace {

// The date and time of `st`, with no offset or zone yet.
LocalTime fromSystemTime(const SYSTEMTIME& st) {
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.weekday = st.wDayOfWeek;
  return t;
}

}  // namespace

LocalTime localNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  DYNAMIC_TIME_ZONE_INFORMATION tz{};
  DWORD zone = GetDynamicTimeZoneInformation(&tz);
  bool daylight = zone == TIME_ZONE_ID_DAYLIGHT;
  // Bias is the number of minutes added to local time to get UTC, so the offset is its negation.
  // For example, W. Europe in summer has Bias -60 and DaylightBias -60, giving a bias of -120 and
  // an offset of +120. With TIME_ZONE_ID_INVALID no standard bias is added.
  LONG bias = tz.Bias + (daylight ? tz.DaylightBias : (zone == TIME_ZONE_ID_INVALID ? 0 : tz.StandardBias));

  LocalTime t = fromSystemTime(st);
  t.utcOffsetMinutes = static_cast<int>(-bias);
  // The standard or daylight abbreviation is taken from the same row, chosen by the same daylight
  // flag as the bias.
  for (const auto& z : kZoneAbbreviations) {
    if (std::wstring_view(tz.TimeZoneKeyName) == z.key) {
      t.zoneAbbreviation = daylight ? z.daylight : z.standard;
      break;
    }
  }
  return t;
}

LocalTime utcNow() {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  return fromSystemTime(st);
}

bool isElevated() {
  Handle token;
  // Any failure to open or query the token reads as not elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD elevation = 0;
  DWORD written = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &written)) return false;
  return written == sizeof elevation && elevation != 0;
}

Error relaunchElevated(std::string_view parameters) {
  Result<std::string> exe = executablePath();
  if (exe.error) return exe.error;
  std::string cwd = currentDirectory().value;  // unknown: let the shell choose
  std::wstring file = widen(exe.value);
  std::wstring dir = widen(cwd);
  std::wstring params = widen(parameters);
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", file.c_str(), params.empty() ? nullptr : params.c_str(),
                              dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW's HINSTANCE is only a status code; at 32 or below the failure is read through
  // GetLastError.
  if (reinterpret_cast<INT_PTR>(r) > 32) return {};
  return lastError();
}

}  // namespace zam::win
