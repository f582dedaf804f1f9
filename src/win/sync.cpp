/*
 * Takes named mutexes shared across processes. acquireNamedMutex creates or opens one, and
 * acquireExistingMutex only opens one. Both hand the handle to take, which waits and fills a
 * MutexOutcome with one of held, busy or error. From then on HeldMutex owns the handle and
 * releases the mutex before dropping it, whether it is assigned over or destroyed.
 */
#include "win/sync.h"

#include "win/error.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::win {

namespace {

// Waits for a mutex this process has a handle to.
MutexOutcome take(Handle mutex, std::string_view name, unsigned waitMs) {
  MutexOutcome outcome;
  switch (WaitForSingleObject(mutex.get(), waitMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go: ours now
      outcome.held = HeldMutex(std::move(mutex));
      break;
    case WAIT_TIMEOUT:
      outcome.busy = true;
      break;
    default:
      outcome.error = lastError(std::string(name));
  }
  return outcome;
}

}  // namespace

HeldMutex& HeldMutex::operator=(HeldMutex&& other) noexcept {
  if (this != &other) {
    // The mutex held so far is released first, so assigning over a HeldMutex never drops a held
    // mutex without releasing it.
    release();
    mutex_ = std::move(other.mutex_);
  }
  return *this;
}

HeldMutex::~HeldMutex() { release(); }

void HeldMutex::release() {
  if (mutex_) ReleaseMutex(mutex_.get());
  mutex_.reset();
}

MutexOutcome acquireNamedMutex(std::string_view name, unsigned waitMs) {
  Handle mutex(CreateMutexW(nullptr, FALSE, widen(name).c_str()));
  if (!mutex) {
    MutexOutcome outcome;
    outcome.error = lastError(std::string(name));
    return outcome;
  }
  return take(std::move(mutex), name, waitMs);
}

MutexOutcome acquireExistingMutex(std::string_view name, unsigned waitMs) {
  Handle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, widen(name).c_str()));
  if (!mutex) {
    MutexOutcome outcome;
    // ERROR_FILE_NOT_FOUND means no process has created it, so the outcome stays empty: nothing
    // held, not busy and no error.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) outcome.error = lastError(std::string(name));
    return outcome;
  }
  return take(std::move(mutex), name, waitMs);
}

}  // namespace zam::win
