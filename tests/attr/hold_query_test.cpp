// Read-only hold queries over the stored forms a hold can take.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include <tavo/errors.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

class HoldQuery : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
  }
  /* A share whose "readonly" attribute is `stored` (JSON text), or has none when NULL. */
  void MakeShare(const std::string &name, const char *stored) {
    AddShareByHand(name);
    if (!stored) return;
    TAVOSHARE *raw = nullptr;
    ASSERT_EQ(TAVOShareGet(name.c_str(), &raw), 0);
    tavo::SharePtr share(raw);
    json_object *value = json_tokener_parse(stored);
    ASSERT_NE(value, nullptr) << stored;
    ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, value), 0);
    json_object_put(value);
  }
};

struct Expect {
  const char *what;
  const char *stored;
  int canRegNobody;  // CanReg(name, NULL, NULL)
  int canRegA;       // CanReg(name, "A", &msg); when 1, msg stays NULL
  int canRegB;       // CanReg(name, "B", &msg)
  const char *msgB;  // message copied out for B, NULL: none
  int isRegByA;
  int subscriberRc;
  const char *subscriber;
  int code;          // error after CanReg(B) when refused
};

TEST_F(HoldQuery, AnswersForEveryStoredForm) {
  const Expect cases[] = {
      {"no attribute", nullptr, 1, 1, 1, nullptr, 0, 0, nullptr, 0},
      {"empty object left by a release", "{}", 1, 1, 1, nullptr, 0, 0, nullptr, 0},
      {"held by A", R"({"subscriber":"A","report_msg":"backup running"})", 0, 1, 0, "backup running", 1, 0, "A",
       ERR_READ_ONLY_HELD},
      {"held by A without a message", R"({"subscriber":"A"})", 0, 1, 0, "", 1, 0, "A", ERR_READ_ONLY_HELD},
      {"held by A, message not text", R"({"subscriber":"A","report_msg":7})", 0, 1, 0, "", 1, 0, "A", ERR_READ_ONLY_HELD},
      {"subscriber compared exactly", R"({"subscriber":"a","report_msg":"m"})", 0, 0, 0, "m", 0, 0, "a",
       ERR_READ_ONLY_HELD},
      {"subscriber not text", R"({"subscriber":5})", 0, 0, 0, nullptr, 0, -1, nullptr, ERR_BAD_FORMAT},
      {"hold not an object", R"("A")", 0, 0, 0, nullptr, 0, -1, nullptr, ERR_BAD_FORMAT},
  };
  int i = 0;
  for (const auto &c : cases) {
    std::string name = "h" + std::to_string(i++);
    MakeShare(name, c.stored);
    const char *n = name.c_str();
    EXPECT_EQ(TAVOShareAttrReadOnlyCanReg(n, nullptr, nullptr), c.canRegNobody) << c.what;

    char *msg = nullptr;
    EXPECT_EQ(TAVOShareAttrReadOnlyCanReg(n, "A", &msg), c.canRegA) << c.what;
    if (c.canRegA == 1) {
      EXPECT_EQ(msg, nullptr) << c.what << ": the message is only for those refused";
    }
    free(msg);
    msg = nullptr;

    EXPECT_EQ(TAVOShareAttrReadOnlyCanReg(n, "B", &msg), c.canRegB) << c.what;
    if (c.canRegB == 0) {
      EXPECT_EQ(VESKCErrGet(), c.code) << c.what;
    }
    if (c.msgB) {
      ASSERT_NE(msg, nullptr) << c.what;
      EXPECT_STREQ(msg, c.msgB) << c.what;
    } else {
      EXPECT_EQ(msg, nullptr) << c.what;
    }
    free(msg);

    EXPECT_EQ(TAVOShareAttrReadOnlyIsRegBy(n, "A"), c.isRegByA) << c.what;

    char *who = nullptr;
    EXPECT_EQ(TAVOShareAttrReadOnlySubscriberGet(n, &who), c.subscriberRc) << c.what;
    if (c.subscriberRc < 0) {
      EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT) << c.what;
    }
    if (c.subscriber) {
      ASSERT_NE(who, nullptr) << c.what;
      EXPECT_STREQ(who, c.subscriber) << c.what;
    } else {
      EXPECT_EQ(who, nullptr) << c.what;
    }
    free(who);
  }
}

// Asking about a share that has no identity yet (as after a create) makes none: the answer,
// free, needs no identity, and making one costs synced writes (every first update asks).
TEST_F(HoldQuery, AShareWithoutIdentityIsFreeAndGetsNone) {
  MakeShare("fresh", nullptr);
  std::string identity = Volume1() + "/@eaDir/fresh/" SHARE_ATTR_FILE_NAME;
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg("fresh", "A", nullptr), 1);
  EXPECT_EQ(TAVOShareAttrReadOnlyIsRegBy("fresh", "A"), 0);
  char *who = nullptr;
  EXPECT_EQ(TAVOShareAttrReadOnlySubscriberGet("fresh", &who), 0);
  EXPECT_EQ(who, nullptr);
  EXPECT_NE(access(identity.c_str(), F_OK), 0);
}

TEST_F(HoldQuery, BadArgumentsAndUnknownShares) {
  char *msg = strdup("taken");
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg("music", "A", &msg), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogHas("Invaild Argument ((NULL == pszMsg || NULL == *pszMsg))=[0]"));
  free(msg);
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg(nullptr, "A", nullptr), 0);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szShareName)=[0]"));
  EXPECT_EQ(TAVOShareAttrReadOnlyIsRegBy("music", nullptr), 0);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szWho)=[0]"));
  char *who = nullptr;
  EXPECT_EQ(TAVOShareAttrReadOnlySubscriberGet("nosuch", &who), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg("nosuch", nullptr, nullptr), 0) << "an unknown share is not known to be free";
}

// A store that cannot be read at the moment neither frees a held share nor costs it its files:
// nothing is moved aside, and once reading works again the same identity and hold are there.
TEST_F(HoldQuery, PassingReadFailureNeitherFreesNorLoses) {
  MakeShare("h", R"({"subscriber":"A","report_msg":"m"})");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("h", &raw), 0);
  tavo::SharePtr share(raw);
  char before[SHARE_UUID_LENGTH + 1];
  ASSERT_EQ(TAVOShareUuidGet(share.get(), before, sizeof before), 0);

  // The lock file cannot be opened.
  std::string lock = Path("/run/tavosdk/lock/lock_shareattr");
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg("h", nullptr, nullptr), 0);
  char *who = nullptr;
  EXPECT_EQ(TAVOShareAttrReadOnlySubscriberGet("h", &who), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_OPEN_FAILED);
  ASSERT_EQ(rmdir(lock.c_str()), 0);

  // No descriptor is left to open the files with.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit rl = {64, 64};
    setrlimit(RLIMIT_NOFILE, &rl);
    while (dup(0) >= 0) {
    }
    char uuid[SHARE_UUID_LENGTH + 1];
    if (TAVOShareUuidGet(share.get(), uuid, sizeof uuid) != -1) _exit(1);
    if (ShareAttrGet(share.get(), SHARE_ATTR_READONLY) != nullptr) _exit(2);
    _exit(VESKCErrGet() == ERR_OPEN_FAILED ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string aside;
  tavotest::Sh("find '" + root + "' -name '*.bad.*'", &aside);
  EXPECT_EQ(aside, "") << "nothing damaged, nothing moved aside";
  char after[SHARE_UUID_LENGTH + 1];
  ASSERT_EQ(TAVOShareUuidGet(share.get(), after, sizeof after), 0);
  EXPECT_STREQ(after, before);
  ASSERT_EQ(TAVOShareAttrReadOnlySubscriberGet("h", &who), 0);
  ASSERT_NE(who, nullptr);
  EXPECT_STREQ(who, "A");
  free(who);
}

}  // namespace
