#pragma once
// Deleting registry data, the one way every stage does it. Each delete is
// recorded as an action of the current stage: done when the key or value is
// gone afterwards, failed (with the reason) when it is still there. A key or
// value that is not there to begin with is no action and gives
// ERROR_FILE_NOT_FOUND.
//
// When the run keeps undo data (Logger::Undo), the content is kept there
// before the delete. A delete whose content cannot be kept does not happen:
// it is recorded as skipped with the reason, the run is marked failed, and
// the reason comes back as the error.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "win/registry.h"

namespace zam {
class Logger;

// `path` below `root` with everything beneath it (a registry link is
// deleted as the link, never entered). Each key that could not go for a
// reason of its own is added to `failures` when given.
Error eraseTree(Logger* l, const win::reg::Root& root, std::string_view path,
                std::vector<win::reg::TreeFailure>* failures = nullptr);
// One key with its values; it fails while the key has subkeys.
Error eraseKey(Logger* l, const win::reg::Root& root, std::string_view path);
// One value of the key `path`.
Error eraseValue(Logger* l, const win::reg::Root& root, std::string_view path, std::string_view name);

// A key another program deletes (sc.exe delete takes the service's key):
// begun before that program runs, finished after it, so that the key's
// content is kept first and the outcome recorded after, as `kind` and
// `target` (a service by its name).
class ExternalErase {
 public:
  ExternalErase(Logger* l, ActionKind kind, std::string target, const win::reg::Root& root, std::string path);
  // Settles the undo data when finish() was not called.
  ~ExternalErase();
  // What was kept is settled once: by the one object that holds it.
  ExternalErase(const ExternalErase&) = delete;
  ExternalErase& operator=(const ExternalErase&) = delete;

  // False when the delete must not happen (the key's content could not be
  // kept; recorded as skipped already).
  bool allowed() const { return allowed_; }
  // Why not, when it is not allowed.
  const std::string& reason() const { return reason_; }
  // Deletes the key itself (one key, no subkeys) where the program left it:
  // its content is kept already, and finish() records the one outcome.
  Error deleteLeftKey();
  // Records the outcome: done when the key is gone now. Nothing when the
  // delete was not allowed.
  void finish();

 private:
  Logger* l_;
  ActionKind kind_;
  std::string target_;
  win::reg::Root root_;
  std::string path_;
  bool allowed_ = true;
  std::string reason_;
  uint64_t ticket_ = 0;  // the undo data's, until settled
};

// The key is there (it opens, or it exists but may not be opened).
bool keyExists(const win::reg::Root& root, std::string_view path);

}  // namespace zam
