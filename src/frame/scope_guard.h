#pragma once
/* A roll-back registered right after the step it undoes; Dismiss() on success. */
#include <functional>
#include <utility>

namespace tavo {
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~ScopeGuard() { if (undo_) undo_(); }
  void Dismiss() { undo_ = nullptr; }
  ScopeGuard(const ScopeGuard &) = delete;
  ScopeGuard &operator=(const ScopeGuard &) = delete;
 private:
  std::function<void()> undo_;
};
}  // namespace tavo
