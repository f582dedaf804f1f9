#pragma once
// Named mutexes shared with other processes: our own "one run at a time"
// lock, and the Windows Installer's execution mutex, held while another
// installation is under way.

#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

// A mutex this process holds; released and closed when it goes.
class HeldMutex {
 public:
  HeldMutex() = default;
  explicit HeldMutex(Handle mutex) : mutex_(std::move(mutex)) {}
  HeldMutex(HeldMutex&&) = default;
  HeldMutex& operator=(HeldMutex&& other) noexcept;
  ~HeldMutex();
  explicit operator bool() const { return static_cast<bool>(mutex_); }

 private:
  void release();
  Handle mutex_;
};

struct MutexOutcome {
  HeldMutex held;      // set when this process now holds the mutex
  bool busy = false;   // another process held it for the whole wait
  Error error;         // the mutex could not be created, opened or waited for
};

// Creates the named mutex, or opens it when it exists, and takes it,
// waiting up to `waitMs`. A mutex abandoned by a process that ended while
// holding it is taken over.
MutexOutcome acquireNamedMutex(std::string_view name, unsigned waitMs);

// Takes the named mutex only when some process has created it, waiting up
// to `waitMs`; when none has, nothing is held and there is no error.
MutexOutcome acquireExistingMutex(std::string_view name, unsigned waitMs);

}  // namespace zam::win
