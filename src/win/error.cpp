/*
 * Turns error values into words: a Win32 code gets the system's message, tried in US English, then
 * in the default language, else a numbered placeholder. Every other kind is given its own text.
 * lastError reads GetLastError at once into an Error.
 */
#include "win/error.h"

#include <string>

#include "win/text.h"
#include "win/winapi.h"

namespace zam::win {

namespace {

std::string formatMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the buffer's address is
  // passed in place of a buffer, and LocalFree must release it.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code without a message, or a language not installed, gives empty text, which systemMessage
  // takes as "try the next source".
  if (n == 0 || buffer == nullptr) return {};
  std::string text = narrow(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string systemMessage(uint32_t code) {
  std::string text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system choose its own order of languages.
  if (text.empty()) text = formatMessage(code, 0);
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}

std::string errorText(const Error& err) {
  switch (err.kind()) {
    case Error::Kind::None:
      return {};
    case Error::Kind::ExitStatus:
      return exitStatusText(err.code());
    case Error::Kind::TimedOut:
      return "timed out after " + std::to_string(err.code()) + " s";
    case Error::Kind::Message:
      return err.context();
    case Error::Kind::Win32:
      break;
  }
  // Only the Win32 case breaks out of the switch to reach here; the context, when there is one,
  // goes before the message.
  std::string text = systemMessage(err.code());
  return err.context().empty() ? text : err.context() + ": " + text;
}

Error lastError(std::string context) { return Error::win32(GetLastError(), std::move(context)); }

std::string errorWords(const Error& err) {
  return err.kind() == Error::Kind::Win32 ? systemMessage(err.code()) : errorText(err);
}

}  // namespace zam::win
