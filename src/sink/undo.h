#pragma once
// The run's undo data, so that an administrator can put back with the
// standard tools what a forced removal deleted: one folder per run, readable
// by Administrators and SYSTEM only, holding
//   undo.reg           every registry key and value the run deleted, as it
//                      was just before (reg import / regedit read it back)
//   restore.ps1        imports undo.reg and puts back the Defender
//                      exclusions and PATH entries; names what it cannot
//   deleted-files.txt  the files and folders deleted or scheduled for deletion
//
// undo.reg is written ahead: a key's content is on disk before the key is
// deleted, and after the delete only what is gone stays in the file. The
// file is always replaced whole (written beside it, then renamed over it),
// so it never holds a part of a key. Once a write fails the journal is
// broken: every further registry delete of the run is refused. The lists are
// written ahead too (Logger::Attempt): a file, folder, Defender exclusion or
// PATH entry is in them, marked as attempted, before its removal starts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "core/regfile.h"
#include "core/timefmt.h"
#include "win/handle.h"
#include "win/registry.h"

namespace zam {
class Logger;

// The folder below %ProgramData% that holds the undo data of every run.
inline constexpr std::string_view kUndoBaseName = "ZAM Proxy Manager Removal";
inline constexpr std::string_view kUndoRegName = "undo.reg";
inline constexpr std::string_view kRestoreScriptName = "restore.ps1";
inline constexpr std::string_view kDeletedFilesName = "deleted-files.txt";

// The folder the removal deletes (the product's own, and `deletedFolders`)
// that holds `path` or is it; empty when none does. Paths as written, no
// link resolved.
std::string deletedFolderHolding(std::string_view path, const std::vector<std::string>& deletedFolders = {});

class UndoJournal {
 public:
  // Creates the run's folder, named by the run's UTC start (with "-2", "-3"...
  // after it when a folder of that name is there already: none is ever
  // reused) below `base`, or below %ProgramData%\ZAM Proxy Manager Removal
  // when `base` is empty, and in it undo.reg with no key yet, restore.ps1 and
  // deleted-files.txt. The base is created when missing and must otherwise be
  // a real folder, no link; it may not lie in one of the folders the run
  // deletes (the product's own, and `deletedFolders`). Any error means that
  // no undo data can be kept; it names the path concerned.
  static Result<std::unique_ptr<UndoJournal>> Create(std::string_view base, const LocalTime& utcStart,
                                                     const std::vector<std::string>& deletedFolders = {});
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // The run's folder, in full.
  const std::string& Folder() const { return folder_; }
  // A write failed: no registry delete may happen any more.
  bool Broken() const { return broken_; }

  // What was kept for one delete, until Confirm settles it.
  using Ticket = uint64_t;

  // Before the delete of key `path` below `root`: its content (with every
  // key beneath it when `tree`) is on disk in undo.reg when this returns no
  // error. The delete must not happen otherwise: ERROR_FILE_NOT_FOUND when
  // the key is not there, else a message saying why (its content could not
  // be read, or the undo data cannot be written).
  Error KeepKey(Logger* l, const win::reg::Root& root, std::string_view path, bool tree, Ticket& ticket);
  // The same for one value of the key `path`.
  Error KeepValue(Logger* l, const win::reg::Root& root, std::string_view path, std::string_view name,
                  Ticket& ticket);
  // After the delete: of what `ticket` kept, only the keys and values that
  // are gone now stay in undo.reg.
  void Confirm(Logger* l, Ticket ticket);

  // Writes restore.ps1 and deleted-files.txt from the Logger's records;
  // false when they could not be written.
  bool WriteLists(Logger* l);

 private:
  struct Kept {
    Ticket ticket = 0;
    HKEY hive = nullptr;
    std::wstring path;  // below the hive: where to look whether it is gone
    regfile::Key key;   // as undo.reg names and holds it
  };

  UndoJournal() = default;
  Error keep(Logger* l, std::vector<Kept> kept, Ticket& ticket);
  // undo.reg as it stands now: the settled keys, then those being deleted.
  Error writeUndoFile();
  // restore.ps1 and deleted-files.txt for what the run has done so far.
  Error writeLists(const std::vector<ActionRecord>& actions, const std::vector<std::string>& deleted,
                   const std::vector<std::string>& scheduled, const std::vector<Target>& attempted);
  void breakDown(Logger* l, const Error& err);

  std::string folder_;
  std::string stamp_;
  std::string account_;
  win::FileHandle basePin_;
  win::FileHandle folderPin_;
  std::u16string settled_;
  std::vector<Kept> pending_;
  Ticket nextTicket_ = 1;
  bool broken_ = false;
};

}  // namespace zam
