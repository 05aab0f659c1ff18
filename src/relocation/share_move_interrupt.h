#pragma once
/* SIGTERM during a long move or transform. The signal is taken by a thread of our own (through
 * a signal descriptor), so the orderly ending (notifications, access given back, an event)
 * runs in ordinary thread context. The operation holds the lock while it changes the state the
 * ending reads, and lets go of it only while its data moves; the ending takes it and never
 * gives it back, since the process ends. Withdrawn when the object goes, after which a SIGTERM
 * that came too late to act on ends the process as it would have without us. */
#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>

namespace tavo::move {

class Interruption {
 public:
  /* onTerm runs once, holding the lock, when SIGTERM arrives before Done(); then the process
   * exits with status 0. */
  explicit Interruption(std::function<void()> onTerm);
  ~Interruption();
  std::mutex &Lock() { return lock_; }
  /* The operation has finished: from now on a SIGTERM no longer acts on its state. */
  void Done() { done_ = true; }
  Interruption(const Interruption &) = delete;
  Interruption &operator=(const Interruption &) = delete;

 private:
  void Watch();
  std::function<void()> onTerm_;
  std::mutex lock_;
  bool done_ = false;
  bool installed_ = false;
  bool caught_ = false;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  sigset_t oldMask_;
};

/* Lets go of the operation's lock for the duration of a scope (the data work). */
class Unlocked {
 public:
  explicit Unlocked(std::mutex &m) : m_(m) { m_.unlock(); }
  ~Unlocked() { m_.lock(); }
 private:
  std::mutex &m_;
};

}  // namespace tavo::move
