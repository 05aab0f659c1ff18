// SIGTERM during a move or transform, taken by a thread of our own.
#include "relocation/share_move_interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

#include "frame/report.h"

namespace tavo::move {

namespace {
/* The operation whose data work runs now; one per process. */
std::atomic<Interruption *> g_working{nullptr};
}  // namespace

Interruption::Interruption(std::function<void()> onTerm) : onTerm_(std::move(onTerm)) {
  lock_.lock();
  sigemptyset(&oldMask_);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Blocked here, SIGTERM stays pending for the descriptor instead of ending the process.
  if (pthread_sigmask(SIG_BLOCK, &term, &oldMask_) != 0) return;
  signalFd_ = signalfd(-1, &term, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || stopFd_ < 0) {
    TAVO_LOG(LOG_WARNING, "SIGTERM cannot be handled during the move");
    return;
  }
  thread_ = std::thread([this]() { Watch(); });
  installed_ = true;
}

void Interruption::Watch() {
  struct pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    struct signalfd_siginfo info;
    if (read(signalFd_, &info, sizeof(info)) != sizeof(info)) continue;
    terminating_ = true;
    lock_.lock();
    if (done_) {
      caught_ = true;  // the destructor passes it on
      lock_.unlock();
      return;
    }
    onTerm_();
    // What the process has buffered goes out, unless another thread is in the middle of
    // writing that stream (blocked on a pipe nobody reads, say), which must not stop the end.
    for (FILE *stream : {stdout, stderr}) {
      if (ftrylockfile(stream) != 0) continue;
      fflush_unlocked(stream);
      funlockfile(stream);
    }
    _exit(0);
  }
}

Interruption::~Interruption() {
  done_ = true;
  lock_.unlock();
  if (installed_) {
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof(one)) != sizeof(one)) TAVO_LOG(LOG_WARNING, "stop of the SIGTERM watch failed");
    thread_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  if (caught_) raise(SIGTERM);
}

}  // namespace tavo::move

namespace tavo::move {

DataWork::DataWork(Interruption &interruption) : interruption_(interruption) {
  interruption_.worker_ = std::this_thread::get_id();
  g_working = &interruption_;
  interruption_.held_ = false;
  interruption_.lock_.unlock();
  // A SIGTERM that waited for this point ends the operation before any data work starts.
  if (interruption_.terminating_) {
    for (;;) pause();
  }
}

DataWork::~DataWork() {
  g_working = nullptr;
  if (!interruption_.held_) interruption_.lock_.lock();
  interruption_.held_ = true;
}

void HoldTermination() {
  Interruption *working = g_working;
  if (!working || working->held_ || working->worker_ != std::this_thread::get_id()) return;
  working->lock_.lock();
  working->held_ = true;
}

}  // namespace tavo::move
