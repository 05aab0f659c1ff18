// What interrupted writers leave behind is cleaned up by the next writer.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class Leftovers : public tavotest::Sandbox {};

/* A pid that no process has any more. */
long DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<long>(child);
}

TEST_F(Leftovers, StaleTemporaryCopiesGoWithTheNextWrite) {
  const std::string dir = Path("/etc/samba");
  const std::string dead = std::to_string(DeadPid());
  const std::string stale = dir + "/.smb.share.conf.tmp." + dead + "." + dead;
  const std::string running = dir + "/.smb.share.conf.tmp." + std::to_string(getppid()) + ".1";
  const std::string otherFile = dir + "/.smb.conf.tmp." + dead + "." + dead;
  const std::string notOurs = dir + "/.smb.share.conf.tmp." + dead + ".x";
  const std::string signedPid = dir + "/.smb.share.conf.tmp.+" + dead + "." + dead;
  for (const auto &f : {stale, running, otherFile, notOurs, signedPid}) tavotest::WriteText(f, "half written");
  // Enough other entries that the folder is read in several pieces; copies of crashes by other
  // threads lie among them.
  std::vector<std::string> staleThreads;
  for (int i = 0; i < 200; ++i) {
    tavotest::WriteText(dir + "/unrelated-file-with-a-long-name-" + std::to_string(i), "x");
    if (i % 40 == 0) staleThreads.push_back(dir + "/.smb.share.conf.tmp." + dead + "." + std::to_string(i + 1));
  }
  for (const auto &f : staleThreads) tavotest::WriteText(f, "half written");

  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  VESKShareNameSet(share.get(), "music");
  VESKSharePathSet(share.get(), (Volume1() + "/music").c_str());
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, share.get()), 0);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);

  EXPECT_FALSE(fs::exists(stale));
  for (const auto &f : staleThreads) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(running));   // its writer may still be at work
  EXPECT_TRUE(fs::exists(otherFile)); // a copy of another file goes with that file's next write
  EXPECT_TRUE(fs::exists(notOurs));   // not a name this library makes
  EXPECT_TRUE(fs::exists(signedPid));
}

}  // namespace
