#pragma once
/* Progress of an operation that takes a callback of its own (move, transform, switch): the bar
 * on a terminal, or with --json plain lines on stderr ("moving: 10485760/20971520 bytes, 12
 * files"), at most one a second and the last one, so the JSON document on stdout stays whole. */
#include <chrono>
#include <memory>
#include <string>

#include "progress_bar.h"

namespace tavocli {

class WorkProgress {
 public:
  WorkProgress(const std::string &label, bool json, int unit);
  /* The callback the library calls; pUserData is this object. */
  static void Callback(unsigned long long done, unsigned long long files, unsigned long long total, void *pUserData);
  /* Folders counted by increments (the compression switch reports how many since last time). */
  static void CountCallback(unsigned long long count, unsigned long long, unsigned long long, void *pUserData);

 private:
  void Report(unsigned long long done, unsigned long long files, unsigned long long total, bool last);
  std::string label_;
  bool json_;
  int unit_;
  unsigned long long counted_ = 0;
  std::unique_ptr<ProgressBar> bar_;
  std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace tavocli
