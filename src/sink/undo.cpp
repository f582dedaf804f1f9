/*
 * Keeps the undo data of one run. Create settles a base folder that lies outside every folder the
 * run deletes, both as written and as the system resolves it, then makes the run's own folder in
 * it and writes an empty undo.reg and the two lists. Before each registry delete, KeepKey or
 * KeepValue reads the content, files it under a fresh ticket in pending_ and rewrites undo.reg.
 * After the delete, Confirm keeps only what is gone in settled_. Any failed write goes through
 * breakDown, which sets broken_; from then on KeepKey and KeepValue refuse.
 */
#include "sink/undo.h"

#include <utility>

#include "core/profile.h"
#include "core/undo_text.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "win/error.h"
#include "win/files.h"
#include "win/security.h"
#include "win/system.h"
#include "win/text.h"
#include "win/token.h"
#include "win/winapi.h"

namespace zam {

namespace reg = win::reg;

namespace {

// Runs started within the same second get "-2", "-3"... up to this.
constexpr int kFolderAttempts = 100;

using reg::isNotFound;

Error cannotWrite() { return Error::message("the undo data cannot be written"); }

Error cannotRead(const Error& err) {
  return Error::message("its content could not be read for the undo data: " + win::errorText(err));
}

// A plain element-by-element copy; wchar_t is 16 bits on Windows, so no code unit changes.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Joins with a backslash; an empty `rel` yields `base` unchanged, so below("A", "") is "A" and
// below("A", "B") is "A\B".
template <typename Text>
Text below(const Text& base, const Text& rel) {
  if (rel.empty()) return base;
  Text out = base;
  out += '\\';
  out += rel;
  return out;
}

// The undo data must survive the run: never in a folder the run deletes.
Error checkOutsideDeletedFolders(const std::string& base, const std::vector<std::string>& deletedFolders) {
  std::string folder = deletedFolderHolding(base, deletedFolders);
  if (!folder.empty()) return Error::message(base + " is inside " + folder + ", which the removal deletes");
  return {};
}

}  // namespace

// The product's install folders come first, then its extra paths, then `deletedFolders`; the first
// folder that holds `path` is the one returned.
std::string deletedFolderHolding(std::string_view path, const std::vector<std::string>& deletedFolders) {
  std::vector<std::string> folders(profile::InstallDirs.begin(), profile::InstallDirs.end());
  folders.insert(folders.end(), profile::ExtraPaths.begin(), profile::ExtraPaths.end());
  folders.insert(folders.end(), deletedFolders.begin(), deletedFolders.end());
  for (const std::string& folder : folders) {
    if (isWithin(path, folder)) return folder;
  }
  return {};
}

Result<std::unique_ptr<UndoJournal>> UndoJournal::Create(std::string_view base, const LocalTime& utcStart,
                                                         const std::vector<std::string>& deletedFolders) {
  std::string where(base);
  if (where.empty()) {
    const std::string programData = win::getEnv("ProgramData");
    // Never a folder relative to wherever the tool was started.
    if (!isAbsolutePath(programData)) {
      return {{}, Error::message("%ProgramData% does not name a folder, and no -backup folder was given")};
    }
    where = joinPath({programData, kUndoBaseName});
  }
  where = win::fullPath(where);
  // Checked on the full path as written; the check after pinning covers links and short names.
  if (Error err = checkOutsideDeletedFolders(where, deletedFolders)) return {{}, std::move(err)};

  std::unique_ptr<UndoJournal> journal(new UndoJournal());
  Error err = win::createPrivateFolder(where);
  const bool made = !err;
  // An existing base is accepted and pinned. `made` records whether this run created it, so that a
  // rejected base is removed only in that case.
  if (err && err.code() != ERROR_ALREADY_EXISTS) return {{}, std::move(err)};
  // Whatever was there or was just made: a real folder, held in place.
  if (Error pin = win::pinFolder(where, journal->basePin_)) return {{}, std::move(pin)};
  // Also as the system reaches it: short names and links above it resolved.
  Result<std::string> reached = win::finalPath(journal->basePin_.get());
  // When the final path cannot be read, only the check on the path as written applies.
  if (!reached.error) {
    if (Error inside = checkOutsideDeletedFolders(reached.value, deletedFolders)) {
      journal->basePin_.reset();
      if (made) (void)win::deleteEntry(where);
      return {{}, std::move(inside)};
    }
  }

  journal->stamp_ = formatCompactUtc(utcStart);
  // Tries stamp, stamp-2 and so on up to stamp-100. The loop stops at a success or at any error
  // other than a Win32 ERROR_ALREADY_EXISTS; if all 100 names exist, that last error is returned
  // below.
  for (int n = 1; n <= kFolderAttempts; ++n) {
    journal->folder_ = joinPath({where, n == 1 ? journal->stamp_ : journal->stamp_ + "-" + std::to_string(n)});
    err = win::createPrivateFolder(journal->folder_);
    if (!err || err.kind() != Error::Kind::Win32 || err.code() != ERROR_ALREADY_EXISTS) break;
  }
  if (err) return {{}, std::move(err)};
  err = win::pinFolder(journal->folder_, journal->folderPin_);

  Result<std::string> account = win::currentUserSid();
  journal->account_ = account.value;
  // undo.reg starts as the header alone, and the lists start from no records.
  if (!err) err = journal->writeUndoFile();
  if (!err) err = journal->writeLists({}, {}, {}, {});
  if (err) {
    // A folder with a part of the files would look like undo data.
    journal->folderPin_.reset();
    (void)win::deleteTree(journal->folder_);
    return {{}, std::move(err)};
  }
  return {std::move(journal), {}};
}

UndoJournal::~UndoJournal() = default;

Error UndoJournal::KeepKey(Logger* l, const reg::Root& root, std::string_view path, bool tree, Ticket& ticket) {
  // The ticket is zeroed before any early return, so a failed keep never hands back a usable
  // ticket.
  ticket = 0;
  if (broken_) return cannotWrite();
  const std::string place = root.path(path);
  reg::TreeContent content = tree ? reg::readTree(root.hive, place) : reg::readKey(root.hive, place);
  // ERROR_FILE_NOT_FOUND passes through as it is only when no key was read. A tree that vanished
  // partway, with some keys read, becomes a read failure, so the delete does not happen.
  if (content.error) return isNotFound(content.error) && content.keys.empty() ? content.error : cannotRead(content.error);
  const std::wstring placeWide = win::widen(place);
  // `placeWide` is where Confirm looks later; `shown` is the name the key takes in undo.reg.
  const std::u16string shown = u16(win::widen(root.exported(path)));
  std::vector<Kept> kept;
  for (reg::KeyContent& key : content.keys) {
    kept.push_back({0, root.hive, below(placeWide, key.path), {below(shown, u16(key.path)), std::move(key.values)}});
  }
  return keep(l, std::move(kept), ticket);
}

Error UndoJournal::KeepValue(Logger* l, const reg::Root& root, std::string_view path, std::string_view name,
                             Ticket& ticket) {
  ticket = 0;
  if (broken_) return cannotWrite();
  const std::string place = root.path(path);
  win::KeyHandle key;
  if (Error err = reg::openKey(root.hive, place, reg::kRead, key)) return isNotFound(err) ? err : cannotRead(err);
  Result<regfile::Value> value = reg::readValue(key.get(), win::widen(name));
  if (value.error) return isNotFound(value.error) ? value.error : cannotRead(value.error);
  std::vector<Kept> kept;
  kept.push_back({0, root.hive, win::widen(place), {u16(win::widen(root.exported(path))), {std::move(value.value)}}});
  return keep(l, std::move(kept), ticket);
}

Error UndoJournal::keep(Logger* l, std::vector<Kept> kept, Ticket& ticket) {
  // A ticket is used up even when nothing is kept; Confirm then finds no entry for it.
  ticket = nextTicket_++;
  // Nothing to keep (a link, which the delete leaves alone): no write.
  if (kept.empty()) return {};
  const size_t before = pending_.size();
  for (Kept& k : kept) {
    k.ticket = ticket;
    pending_.push_back(std::move(k));
  }
  if (Error err = writeUndoFile()) {
    // The file on disk is still the one before: without these keys, which
    // therefore must not go.
    pending_.resize(before);
    breakDown(l, err);
    return cannotWrite();
  }
  return {};
}

void UndoJournal::Confirm(Logger* l, Ticket ticket) {
  std::u16string asKept;
  std::u16string gone;
  // For each entry of the ticket: a key that is gone goes whole into `gone`; a key still present
  // contributes only its vanished values. For example, if values A and B were kept and B is still
  // there, only A is settled. Each matching entry leaves pending_ either way.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->ticket != ticket) {
      ++it;
      continue;
    }
    asKept += regfile::section(it->key);
    if (isNotFound(reg::lookKey(it->hive, it->path))) {
      gone += regfile::section(it->key);
    } else {
      // The key is still there: only those of its values that are not.
      regfile::Key rest{it->key.path, {}};
      for (regfile::Value& v : it->key.values) {
        if (isNotFound(reg::lookValue(it->hive, it->path, wide(v.name)))) rest.values.push_back(std::move(v));
      }
      if (!rest.values.empty()) gone += regfile::section(rest);
    }
    it = pending_.erase(it);
  }
  settled_ += gone;
  // The usual case, everything gone: the file holds exactly that already.
  if (gone == asKept || broken_) return;
  if (Error err = writeUndoFile()) breakDown(l, err);
}

bool UndoJournal::WriteLists(Logger* l) {
  // Fed from the Logger's records as they stand now, so each call rewrites both lists in full.
  Error err = writeLists(l->Actions(), l->DeletedFiles(), l->ScheduledFiles(), l->Attempted());
  if (err) breakDown(l, err);
  return !err;
}

Error UndoJournal::writeLists(const std::vector<ActionRecord>& actions, const std::vector<std::string>& deleted,
                              const std::vector<std::string>& scheduled, const std::vector<Target>& attempted) {
  RestoreData data;
  data.runStamp = stamp_;
  data.runAccount = account_;
  collectRestoreData(actions, data, attempted);
  std::vector<std::string> underWay;
  // Only files and folders count as under way; Defender exclusions and PATH entries go to
  // restore.ps1 through collectRestoreData.
  for (const Target& t : attempted) {
    if (t.kind != ActionKind::DefenderExclusion && t.kind != ActionKind::PathEntry) underWay.push_back(t.target);
  }
  // If restore.ps1 cannot be replaced, deleted-files.txt is left as it was.
  if (Error err = win::replaceFile(joinPath({folder_, kRestoreScriptName}), restoreScript(data))) return err;
  return win::replaceFile(joinPath({folder_, kDeletedFilesName}),
                          deletedFilesText(stamp_, deleted, scheduled, underWay));
}

Error UndoJournal::writeUndoFile() {
  // The settled sections first, then every key still pending, in the order it was kept.
  std::u16string text = regfile::header() + settled_;
  for (const Kept& k : pending_) text += regfile::section(k.key);
  return win::replaceFile(joinPath({folder_, kUndoRegName}), regfile::utf16leFile(text));
}

void UndoJournal::breakDown(Logger* l, const Error& err) {
  // The run is marked failed at every failure, but the log line is written only once.
  l->Fail();
  if (broken_) return;
  broken_ = true;
  l->Log("undo data could not be written: " + win::errorText(err) + "; no further registry data is deleted in this run");
}

}  // namespace zam
