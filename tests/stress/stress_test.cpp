// Stress: processes changing one sandbox at once end where a serial model says, and kill -9 at
// random moments leaves nothing that one `check --repair` cannot mend. Counts come from
// TAVO_STRESS_PROCS, TAVO_STRESS_OPS and TAVO_STRESS_KILLS (small by default, for CI);
// scripts/stress runs them large.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tavoshare.h>

#include "sandbox.h"

namespace {

// The fallback is used when the variable is unset, not a number, zero or negative: "abc" and "-3"
// both give the fallback, "8" gives 8.
int Count(const char *var, int fallback) {
  const char *v = getenv(var);
  return v && atoi(v) > 0 ? atoi(v) : fallback;
}

/* Settings of a share that the serial model follows; each is owned by one process, so the
 * model is that process's last write whatever the interleaving. */
enum Field { kComment, kForbidden, kReadOnly, kFields };
constexpr int kShares = 4;      /* shares whose settings are changed */
constexpr int kContested = 3;   /* names created and deleted by every process */

std::string ShareName(int i) { return "s" + std::to_string(i); }
std::string ContestedName(int i) { return "c" + std::to_string(i); }

// Numbers the 12 settings from 0 to 11 and deals them out in turn. With 4 processes, share 1 field
// 2 is number 1 * 3 + 2 = 5 and goes to process 1. With more than 12 processes, those from 12 up
// own nothing.
int Owner(int share, int field, int procs) { return (share * kFields + field) % procs; }

struct Change {
  std::string value;
};

// The three callbacks get their value through ctx: text for the comment, a pointer to int for the
// flags. The pointer passed to TAVOShareUpdateByName has to fit the callback, because the cast
// cannot check it.
int SetComment(PTAVOSHARE share, void *ctx) { return VESKShareCommentSet(share, static_cast<const char *>(ctx)); }
int SetReadOnly(PTAVOSHARE share, void *ctx) { return VESKShareIsReadOnlySet(share, *static_cast<int *>(ctx)); }
int SetForbidden(PTAVOSHARE share, void *ctx) { return VESKShareIsForbiddenSet(share, *static_cast<int *>(ctx)); }

// Sandbox with the operations that the child processes run and the reading helpers that the parent
// uses afterwards to compare the stored state with the model.
class Stress : public tavotest::Sandbox {
 protected:
  int Create(const std::string &name) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), (Volume1() + "/" + name).c_str());
    return TAVOShareCreate(share.get(), nullptr);
  }
  int Delete(const std::string &name) {
    tavo::SzListPtr names(VESKCSzListAlloc(1));
    // The push takes the address of the list pointer and may change it, so the owner lets go of
    // the list first and takes it back afterwards.
    PVESKSZLIST raw = names.release();
    VESKCSzListPush(&raw, name.c_str());
    names.reset(raw);
    PVESKCMRESULT result = VESKCMResultAlloc();
    int rc = TAVOShareDelete(names.get(), 1, &result);
    // The call as a whole and the entry for this name must both report success. If deleting a
    // missing share counted as success, the balance of creates and deletes would be off.
    int code = rc == 0 ? VESKCMResultCoreErrorGet(result, 0) : -1;
    VESKCMResultFree(result);
    return code == 0 ? 0 : -1;
  }
  /* One random operation of process `proc`: a setting it owns, or a create or delete of a
   * contested name. Appends what the model needs to `log`. */
  void RandomOperation(std::mt19937 &rng, int proc, int procs, int op, std::ostream &log) {
    // Three in ten operations go to the contested names, the rest to settings.
    int pick = static_cast<int>(rng() % 10);
    if (pick < 3) {
      std::string name = ContestedName(static_cast<int>(rng() % kContested));
      bool create = rng() % 2 == 0;
      int rc = create ? Create(name) : Delete(name);
      // Only successes are logged, as losing the race for a name is expected and changes nothing.
      if (rc == 0) log << (create ? "created " : "deleted ") << name << "\n";
      return;
    }
    std::vector<std::pair<int, int>> owned;
    for (int s = 0; s < kShares; ++s)
      for (int f = 0; f < kFields; ++f)
        if (Owner(s, f, procs) == proc) owned.emplace_back(s, f);
    // Happens when there are more processes than settings.
    if (owned.empty()) return;
    auto [s, f] = owned[rng() % owned.size()];
    std::string name = ShareName(s);
    int rc = -1;
    std::string value;
    if (f == kComment) {
      // Process and operation number make each comment different, for example "p2-17", so a lost
      // update cannot hide behind an equal value.
      value = "p" + std::to_string(proc) + "-" + std::to_string(op);
      rc = TAVOShareUpdateByName(name.c_str(), SetComment, const_cast<char *>(value.c_str()));
    } else {
      int flag = static_cast<int>(rng() % 2);
      value = std::to_string(flag);
      // The forbidden flag is set in two ways at random. TAVOSharePermitAccessByName has the
      // opposite sense, so flag 1, forbidden, is passed as 0.
      if (f == kReadOnly) rc = TAVOShareUpdateByName(name.c_str(), SetReadOnly, &flag);
      else if (rng() % 2) rc = TAVOSharePermitAccessByName(name.c_str(), flag ? 0 : 1);
      else rc = TAVOShareUpdateByName(name.c_str(), SetForbidden, &flag);
    }
    // After a failure the model keeps the earlier value, so the test also demands that a failed
    // update changes nothing.
    if (rc == 0) log << "set " << s << " " << f << " " << value << "\n";
  }
  std::string Field(const std::string &name, int f) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) < 0) return "<none>";
    tavo::SharePtr share(raw);
    int flag = 0;
    if (f == kComment) return share->comment ? share->comment : "";
    if (f == kReadOnly) VESKShareIsReadOnlyGet(share.get(), &flag);
    else VESKShareIsForbiddenGet(share.get(), &flag);
    return std::to_string(flag);
  }
  bool Exists(const std::string &name) { return Field(name, kComment) != "<none>"; }
  int CheckFindings(int repair, std::string *lines = nullptr) {
    // The callback is a plain function pointer and its lambda cannot capture, so the place for the
    // text travels through the context pointer.
    struct Ctx {
      std::string *lines;
    } ctx{lines};
    return TAVOShareCheck(
        repair,
        [](const char *kind, const char *subject, int repaired, void *p) {
          auto *c = static_cast<Ctx *>(p);
          if (c->lines) *c->lines += std::string(kind) + " " + subject + (repaired ? " (repaired)\n" : "\n");
        },
        &ctx);
  }
};

// Child processes change the same shares and log what succeeded. The parent waits for all of them,
// replays the logs into a model and compares it with what is stored.
TEST_F(Stress, ConcurrentOperationsMatchTheSerialModel) {
  const int procs = Count("TAVO_STRESS_PROCS", 4), ops = Count("TAVO_STRESS_OPS", 25);
  for (int s = 0; s < kShares; ++s) ASSERT_EQ(Create(ShareName(s)), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < procs; ++p) {
    pid_t child = fork();
    if (child == 0) {
      // A fixed seed for each process, 1, 7920, 15839 and so on, repeats the choices from run to
      // run. The interleaving still varies.
      std::mt19937 rng(static_cast<unsigned>(p * 7919 + 1));
      std::ofstream log(root + "/ops." + std::to_string(p));
      for (int op = 0; op < ops; ++op) RandomOperation(rng, p, procs, op, log);
      // _exit runs no destructors, so the log has to be closed by hand or its buffered lines would
      // be lost. _exit itself keeps the child out of the rest of the test and the fixture's
      // teardown.
      log.close();
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<std::pair<int, int>, std::string> model;
  for (int s = 0; s < kShares; ++s) model[{s, kComment}] = "", model[{s, kForbidden}] = "0", model[{s, kReadOnly}] = "0";
  std::map<std::string, int> balance;
  int applied = 0;
  // The logs can be read one process after another: a setting has a single writer, and the balance
  // is a sum that does not depend on order.
  for (int p = 0; p < procs; ++p) {
    std::ifstream log(root + "/ops." + std::to_string(p));
    std::string what, name;
    while (log >> what) {
      ++applied;
      if (what == "set") {
        int s = 0, f = 0;
        std::string value;
        log >> s >> f;
        // Skips the one space before the value, so that getline also copes with an empty one. "set
        // 1 0 p1-7" gives share 1, field 0 and "p1-7".
        log.get();
        std::getline(log, value);
        model[{s, f}] = value;  // a process's own writes land in its order
      } else {
        log >> name;
        balance[name] += what == "created" ? 1 : -1;
      }
    }
  }
  int mismatches = 0;
  for (const auto &[key, value] : model) {
    std::string stored = Field(ShareName(key.first), key.second);
    if (stored != value) ++mismatches;
    EXPECT_EQ(stored, value) << ShareName(key.first) << " field " << key.second;
  }
  int doubled = 0;
  for (int c = 0; c < kContested; ++c) {
    // Creates minus deletes must be 1 if the share exists and 0 if not. A 2 would mean that two
    // processes both created the same share. A name no log mentions starts at 0.
    int b = balance[ContestedName(c)];
    if (b != (Exists(ContestedName(c)) ? 1 : 0)) ++doubled;
    EXPECT_EQ(b, Exists(ContestedName(c)) ? 1 : 0) << ContestedName(c);
  }
  std::string findings;
  EXPECT_EQ(CheckFindings(0, &findings), 0) << findings;
  EXPECT_EQ(findings, "");
  std::cout << "stress: " << procs << " x " << ops << " operations, " << applied << " succeeded, " << mismatches
            << " settings off the model, " << doubled << " create/delete counts off, findings: "
            << (findings.empty() ? "none" : findings) << "\n";
}

// Kills a child at a random moment, again and again in the same sandbox, and checks once at the
// end. The damage of all rounds therefore adds up, and a single repair has to deal with it.
TEST_F(Stress, KillNineLeavesNothingOneRepairCannotMend) {
  const int kills = Count("TAVO_STRESS_KILLS", 20);
  for (int s = 0; s < kShares; ++s) ASSERT_EQ(Create(ShareName(s)), 0);
  std::mt19937 rng(4242);
  int killedMidway = 0;
  for (int k = 0; k < kills; ++k) {
    unsigned seed = static_cast<unsigned>(rng());
    // From 0 to 59999 microseconds, so some children die before their first change and others may
    // finish all four operations.
    int delayUs = static_cast<int>(rng() % 60000);
    pid_t child = fork();
    if (child == 0) {
      std::mt19937 own(seed);
      std::ostringstream ignored;
      // With kFields as the number of processes, the owner of a setting is simply its field
      // number. Each operation thus picks one field at random and may change it on any of the
      // shares.
      for (int op = 0; op < 4; ++op) RandomOperation(own, static_cast<int>(own() % kFields), kFields, op, ignored);
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delayUs));
    int status = 0;
    // A child that has already finished stays a zombie until it is waited for, so kill succeeds on
    // it too, and WIFSIGNALED sorts it out. The second waitpid then finds nothing left to collect.
    if (kill(child, SIGKILL) == 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status)) ++killedMidway;
    else waitpid(child, &status, 0);
  }
  std::string before, after;
  int left = CheckFindings(1, &before);
  EXPECT_EQ(left, 0) << before;
  // A second pass without repair must find nothing, which checks the result of the repair and not
  // just its return value.
  EXPECT_EQ(CheckFindings(0, &after), 0) << after;
  EXPECT_EQ(after, "");
  // The children delete contested names alone, so these shares must survive both the kills and the
  // repair.
  for (int s = 0; s < kShares; ++s) EXPECT_TRUE(Exists(ShareName(s))) << ShareName(s);
  int findings = 0;
  // The callback writes one line for each finding, so counting newlines counts findings.
  for (char ch : before) findings += ch == '\n';
  std::cout << "kill -9: " << kills << " trials, " << killedMidway << " killed mid-way, " << findings
            << " findings mended by one repair, left after it: " << (after.empty() ? "none" : after) << "\n";
}

}  // namespace
