/* Fault points: a small table of armed points, guarded for threads. */
#include <tavo/fault.h>

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex &Mutex() {
  // A function-local static is built on first use, so even a call made during static
  // initialization finds it ready.
  static std::mutex m;
  return m;
}

std::map<std::string, int> &Armed() {
  static std::map<std::string, int> armed;
  return armed;
}

}  // namespace

extern "C" {

void TAVOFaultArm(const char *szPoint, int nth) {
  if (!szPoint || nth < 1) return;
  try {
    std::lock_guard<std::mutex> hold(Mutex());
    // Arming a point again replaces its remaining count.
    Armed()[szPoint] = nth;
  } catch (...) {
  }
}

void TAVOFaultClear(void) {
  std::lock_guard<std::mutex> hold(Mutex());
  Armed().clear();
}

int TAVOFaultHit(const char *szPoint) {
  if (!szPoint) return 0;
  try {
    std::lock_guard<std::mutex> hold(Mutex());
    auto &armed = Armed();
    if (armed.empty()) return 0;
    auto it = armed.find(szPoint);
    if (it == armed.end()) return 0;
    // Armed with 3, the first two hits leave 2 and 1 and return 0; the third reaches 0, disarms
    // the point and returns 1.
    if (--it->second > 0) return 0;
    armed.erase(it);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
