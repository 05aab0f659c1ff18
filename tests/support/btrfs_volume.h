#pragma once
/* A sandbox with a loop-mounted btrfs volume at /volume2 (root only, else skipped), and the
 * share look-ups the tests of shares on it share. Fault points are disarmed after each test. */
#include <string>

#include <tavo/fault.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace tavotest {

class BtrfsVolume2 : public LoopVolumes {
 protected:
  void SetUp() override {
    LoopVolumes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  }
  void TearDown() override {
    TAVOFaultClear();
    LoopVolumes::TearDown();
  }
  std::string V2(const std::string &rest) const { return Path("/volume2/" + rest); }
};

/* The share as the database has it, or null. */
inline tavo::SharePtr StoredShare(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

inline bool StoredForbidden(const std::string &name) {
  auto share = StoredShare(name);
  int forbidden = -1;
  if (share) VESKShareIsForbiddenGet(share.get(), &forbidden);
  return forbidden == 1;
}

}  // namespace tavotest
