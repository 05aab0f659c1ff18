#pragma once
/* SIGTERM during a long move or transform. The signal is taken by a thread of our own (through
 * a signal descriptor), so the orderly ending (notifications, access given back, an event)
 * runs in ordinary thread context. The operation holds the lock while it changes the state the
 * ending reads, and lets go of it only while its data moves, until the data work holds it again
 * for the steps that must not be cut short; the ending takes it and never gives it back, since
 * the process ends. Withdrawn when the object goes, after which a SIGTERM
 * that came too late to act on ends the process as it would have without us. */
#include <signal.h>

#include <atomic>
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
  /* The operation has finished: from now on a SIGTERM no longer acts on its state. */
  void Done() { done_ = true; }
  Interruption(const Interruption &) = delete;
  Interruption &operator=(const Interruption &) = delete;

 private:
  friend class DataWork;
  friend void HoldTermination();
  void Watch();
  std::function<void()> onTerm_;
  std::mutex lock_;
  bool done_ = false;
  bool installed_ = false;
  bool caught_ = false;
  std::atomic<bool> terminating_{false};  /* a SIGTERM came; the ending waits for the lock */
  bool held_ = true;  /* the operation's thread holds the lock */
  std::thread::id worker_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  sigset_t oldMask_;
};

/* The data work of the operation: the lock is let go of for its duration, so that a SIGTERM
 * ends the operation at once while only work that an ending leaves harmless is done. */
class DataWork {
 public:
  explicit DataWork(Interruption &interruption);
  ~DataWork();
  DataWork(const DataWork &) = delete;
  DataWork &operator=(const DataWork &) = delete;
 private:
  Interruption &interruption_;
};

/* Called by the data work (in its own thread) once an ending would leave data half moved: from
 * here on a SIGTERM waits until the operation comes to rest. Nothing outside a DataWork. */
void HoldTermination();

}  // namespace tavo::move
