#include "stages/erase.h"

#include "sink/logger.h"
#include "win/error.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {

namespace reg = win::reg;

namespace {

bool isNotFound(const Error& err) { return err.kind() == Error::Kind::Win32 && err.code() == ERROR_FILE_NOT_FOUND; }

bool valueExists(const reg::Root& root, std::string_view path, std::string_view name) {
  win::KeyHandle key;
  if (Error err = reg::openKey(root.hive, root.path(path), reg::kRead, key)) return !isNotFound(err);
  LSTATUS rc = RegQueryValueExW(key.get(), win::widen(name).c_str(), nullptr, nullptr, nullptr, nullptr);
  return rc != ERROR_FILE_NOT_FOUND;
}

// The outcome as the report gives it: gone is done, whatever the delete said.
void record(Logger* l, ActionKind kind, std::string target, bool gone, const Error& err) {
  if (gone) {
    l->Action(kind, std::move(target), Outcome::Done);
  } else {
    l->Action(kind, std::move(target), Outcome::Failed,
              err ? win::errorText(err) : std::string("still there after the delete"));
  }
}

}  // namespace

bool keyExists(const reg::Root& root, std::string_view path) {
  win::KeyHandle key;
  Error err = reg::openKey(root.hive, root.path(path), reg::kRead, key);
  return !err || !isNotFound(err);
}

Error eraseTree(Logger* l, const reg::Root& root, std::string_view path) {
  if (!keyExists(root, path)) return Error::win32(ERROR_FILE_NOT_FOUND);
  Error err = reg::deleteRegistryTree(root.hive, root.path(path));
  record(l, ActionKind::RegistryKey, root.shown(path), !keyExists(root, path), err);
  return err;
}

Error eraseKey(Logger* l, const reg::Root& root, std::string_view path) {
  if (!keyExists(root, path)) return Error::win32(ERROR_FILE_NOT_FOUND);
  Error err = reg::deleteKey(root.hive, root.path(path));
  record(l, ActionKind::RegistryKey, root.shown(path), !keyExists(root, path), err);
  return err;
}

Error eraseValue(Logger* l, const reg::Root& root, std::string_view path, std::string_view name) {
  if (!valueExists(root, path, name)) return Error::win32(ERROR_FILE_NOT_FOUND);
  win::KeyHandle key;
  Error err = reg::openKey(root.hive, root.path(path), reg::kReadWrite, key);
  if (!err) err = reg::deleteValue(key.get(), name);
  key.reset();
  record(l, ActionKind::RegistryValue, root.shown(path) + "\\" + std::string(name), !valueExists(root, path, name),
         err);
  return err;
}

ExternalErase::ExternalErase(Logger* l, ActionKind kind, std::string target, const reg::Root& root, std::string path)
    : l_(l), kind_(kind), target_(std::move(target)), root_(root), path_(std::move(path)) {}

void ExternalErase::finish() { record(l_, kind_, target_, !keyExists(root_, path_), {}); }

}  // namespace zam
