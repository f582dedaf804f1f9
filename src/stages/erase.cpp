#include "stages/erase.h"

#include "sink/logger.h"
#include "sink/undo.h"
#include "win/error.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {

namespace reg = win::reg;

namespace {

using reg::isNotFound;

bool valueExists(const reg::Root& root, std::string_view path, std::string_view name) {
  return !isNotFound(reg::lookValue(root.hive, win::widen(root.path(path)), win::widen(name)));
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

// Keeps the key's (or the value's) content in the undo data first. On
// refusal the delete is recorded as skipped and the reason returned;
// ERROR_FILE_NOT_FOUND (gone meanwhile) is returned as it is, no action.
template <typename Keep>
Error keepFirst(Logger* l, ActionKind kind, const std::string& target, UndoJournal::Ticket& ticket, Keep keep) {
  UndoJournal* undo = l->Undo();
  if (!undo) return {};
  Error refused = keep(*undo, ticket);
  if (!refused || isNotFound(refused)) return refused;
  l->Action(kind, target, Outcome::Skipped, win::errorText(refused));
  l->Fail();
  return refused;
}

void settle(Logger* l, UndoJournal::Ticket ticket) {
  if (UndoJournal* undo = l->Undo()) undo->Confirm(l, ticket);
}

}  // namespace

bool keyExists(const reg::Root& root, std::string_view path) {
  return !isNotFound(reg::lookKey(root.hive, win::widen(root.path(path))));
}

namespace {

// A key alone (it fails while the key has subkeys) or with its whole tree.
Error eraseKeyAs(Logger* l, const reg::Root& root, std::string_view path, bool tree,
                 std::vector<reg::TreeFailure>* failures) {
  if (!keyExists(root, path)) return Error::win32(ERROR_FILE_NOT_FOUND);
  const std::string target = root.shown(path);
  UndoJournal::Ticket ticket = 0;
  if (Error refused = keepFirst(l, ActionKind::RegistryKey, target, ticket, [&](UndoJournal& undo, auto& t) {
        return undo.KeepKey(l, root, path, tree, t);
      })) {
    return refused;
  }
  Error err =
      tree ? reg::deleteRegistryTree(root.hive, root.path(path), failures) : reg::deleteKey(root.hive, root.path(path));
  settle(l, ticket);
  record(l, ActionKind::RegistryKey, target, !keyExists(root, path), err);
  return err;
}

}  // namespace

Error eraseTree(Logger* l, const reg::Root& root, std::string_view path, std::vector<reg::TreeFailure>* failures) {
  return eraseKeyAs(l, root, path, true, failures);
}

Error eraseKey(Logger* l, const reg::Root& root, std::string_view path) {
  return eraseKeyAs(l, root, path, false, nullptr);
}

Error eraseValue(Logger* l, const reg::Root& root, std::string_view path, std::string_view name) {
  if (!valueExists(root, path, name)) return Error::win32(ERROR_FILE_NOT_FOUND);
  const std::string target = root.shown(path) + "\\" + std::string(name);
  UndoJournal::Ticket ticket = 0;
  if (Error refused = keepFirst(l, ActionKind::RegistryValue, target, ticket, [&](UndoJournal& undo, auto& t) {
        return undo.KeepValue(l, root, path, name, t);
      })) {
    return refused;
  }
  win::KeyHandle key;
  Error err = reg::openKey(root.hive, root.path(path), reg::kReadWrite, key);
  if (!err) err = reg::deleteValue(key.get(), name);
  key.reset();
  settle(l, ticket);
  record(l, ActionKind::RegistryValue, target, !valueExists(root, path, name), err);
  return err;
}

ExternalErase::ExternalErase(Logger* l, ActionKind kind, std::string target, const reg::Root& root, std::string path)
    : l_(l), kind_(kind), target_(std::move(target)), root_(root), path_(std::move(path)) {
  Error refused = keepFirst(l_, kind_, target_, ticket_, [&](UndoJournal& undo, auto& t) {
    return undo.KeepKey(l_, root_, path_, true, t);
  });
  // A key that is not there has nothing to keep: the program may still run.
  if (refused && !isNotFound(refused)) {
    allowed_ = false;
    reason_ = win::errorText(refused);
  }
}

ExternalErase::~ExternalErase() {
  if (ticket_ != 0) settle(l_, ticket_);
}

Error ExternalErase::deleteLeftKey() {
  if (!allowed_) return Error::message(reason_);
  return reg::deleteKey(root_.hive, root_.path(path_));
}

void ExternalErase::finish() {
  if (!allowed_) return;
  settle(l_, ticket_);
  ticket_ = 0;
  record(l_, kind_, target_, !keyExists(root_, path_), {});
}

}  // namespace zam
