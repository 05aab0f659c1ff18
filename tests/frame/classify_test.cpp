/* Share type, type string, status and encryption texts, new share path, temporary folder path. */
#include <string>

#include <tavoshare.h>

#include "sandbox.h"

namespace {

using tavotest::Sandbox;

// Checks how shares and status bits are turned into types, texts and paths. Most cases are tables
// of input and expected output, and the shares are objects built in memory by Share without being
// stored in the database. Error cases also compare the last error code and the log text, so the
// wording of those messages is part of what is tested.
class ClassifyTest : public Sandbox {
 protected:
  tavo::SharePtr Share(const char *name, const char *path) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), name);
    VESKSharePathSet(share.get(), path);
    return share;
  }
};

TEST_F(ClassifyTest, TypeFollowsEncryptionThenCloud) {
  struct Case {
    bool encryption, autoDecrypt, cloud;
    unsigned int type;
  } cases[] = {
      {false, false, false, 0}, {true, false, false, 1}, {true, true, false, 2},
      {false, false, true, 3},  {true, false, true, 1},  {true, true, true, 2},  // never 3 when encrypted
  };
  // Encryption is looked at first, then auto-decrypt chooses between 1 and 2. The cloud flag
  // matters only without encryption: {true, false, true} gives 1, {false, false, true} gives 3.
  for (const auto &c : cases) {
    auto share = Share("s", "/volume1/s");
    VESKShareIsEncryptionSet(share.get(), c.encryption);
    VESKShareIsAutoDecryptSet(share.get(), c.autoDecrypt);
    VESKShareFieldSet(share.get(), TAVO_SHARE_KEY_CIRREL, c.cloud ? "yes" : "no");
    // 99 is not an expected type, so a call that reports success without writing a result is
    // noticed.
    unsigned int type = 99;
    ASSERT_EQ(TAVOShareTypeGet(share.get(), &type), 0);
    EXPECT_EQ(type, c.type) << c.encryption << c.autoDecrypt << c.cloud;
  }
}

TEST_F(ClassifyTest, NullArgumentsAreRefusedWithTheirConditionText) {
  unsigned int type = 0;
  EXPECT_EQ(TAVOShareTypeGet(nullptr, &type), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // The text is matched literally, including its spelling and the form in which the null pointer
  // appears, so rewording the message in the library breaks this check.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
  auto share = Share("s", "/volume1/s");
  EXPECT_EQ(TAVOShareTypeGet(share.get(), nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != type)=[0]"));

  // Even a null type yields a usable string, so the error code is the only sign of the bad
  // argument.
  EXPECT_STREQ(TAVOShareTypeToString(nullptr), "Normal shared");
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != type)=[0]"));
}

TEST_F(ClassifyTest, TypeStrings) {
  struct Case {
    unsigned int type;
    const char *text;
  } cases[] = {{0, "Normal shared"},
               {1, "Manually-mount encrypted shared"},
               {2, "Auto-mount encrypted shared"},
               {3, "Nimbra Share"},
               {7, "Normal shared"}};
  for (const auto &c : cases) {
    // Clears what an earlier call may have left, so the check below sees only this call. Type 7 is
    // unknown and falls back to the normal text without an error.
    VESKCErrSetEx(ERR_NONE, "test", 0);
    EXPECT_STREQ(TAVOShareTypeToString(&c.type), c.text);
    EXPECT_EQ(VESKCErrGet(), ERR_NONE) << "type " << c.type << " must not set an error";
  }
}

TEST_F(ClassifyTest, StatusAndEncryptionTexts) {
  struct Case {
    unsigned int status;
    const char *statusText;
    const char *encryptionText;
  } cases[] = {
      {0x0, "normal", "no"},           {0x20, "normal", "no"},
      {0x2, "decrypt", "decrypted"},   {0x3, "encrypt", "encrypted"},
      {0x8, "other", "no"},            {0x1, "other", "no"},
      {0x4, "other", "no"},            {0x20000, "cold-storage", "no"},
      {0x20002, "decrypt", "decrypted"}, {0x20008, "cold-storage", "no"},
  };
  // Bit 0x2 decides first: alone it gives "decrypt", with 0x1 it gives "encrypt" (0x3). Without it
  // 0x20000 gives "cold-storage", even next to 0x8, so 0x20002 is "decrypt" but 0x20008 is
  // "cold-storage". Bit 0x20 changes nothing, and 0x1 on its own is "other".
  for (const auto &c : cases) {
    char text[32];
    EXPECT_EQ(ShareStatusGet(c.status, text, sizeof(text)), 0);
    EXPECT_STREQ(text, c.statusText) << std::hex << c.status;
    EXPECT_EQ(EncryptionStatusGet(c.status, text, sizeof(text)), 0);
    EXPECT_STREQ(text, c.encryptionText) << std::hex << c.status;
  }
  // Four bytes hold "col" and the terminator. Cutting the text short still counts as success, so
  // callers get no warning.
  char small[4];
  EXPECT_EQ(ShareStatusGet(0x20000, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "col");
  EXPECT_EQ(EncryptionStatusGet(0x3, nullptr, 8), -1);
  EXPECT_TRUE(LogHas("(((void *)0) != szResult)"));
  EXPECT_EQ(EncryptionStatusGet(0x3, small, 0), -1);
  EXPECT_TRUE(LogHas("(0 != cbResult)"));
}

TEST_F(ClassifyTest, NewSharePath) {
  struct Case {
    const char *volume;
    const char *expected;
  } cases[] = {{"/volume2/", "/volume2/music"}, {"/volume2", "/volume2/music"},
               {"/", "/music"},                 {"///", "/music"}};
  auto share = Share("music", "/volume1/music");
  // Trailing slashes are dropped before the join, so "/volume2/" and "/volume2" give the same path
  // and "///" gives "/music" with a single slash.
  for (const auto &c : cases) {
    char buf[64];
    // Success is 1 and failure 0 here, the reverse of the 0 and -1 used by the other path call in
    // these tests.
    EXPECT_EQ(TAVOShareGetNewSharePath(share.get(), c.volume, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, c.expected) << c.volume;
  }
  auto a = Share("a", "/volume1/a");
  char buf[16];
  EXPECT_EQ(TAVOShareGetNewSharePath(a.get(), "/", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "/a");
  // Empties the log so that the final check covers only the two refused calls.
  LogClear();
  EXPECT_EQ(TAVOShareGetNewSharePath(nullptr, "/volume2", buf, sizeof(buf)), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(TAVOShareGetNewSharePath(a.get(), "/volume2", buf, 0), 0);
  EXPECT_TRUE(LogLines().empty()) << "the new-path checks log nothing";
}

TEST_F(ClassifyTest, TemporaryFolderPath) {
  auto share = Share("music", "/volume1/music");
  char buf[64];
  ASSERT_EQ(TAVOShareTmpDirPathGet(share.get(), buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/volume1/music/@eaDir/@tmp");
  // The same share changes folder once it is a cloud share: its temporary folder sits directly
  // below the share, without @eaDir.
  VESKShareFieldSet(share.get(), TAVO_SHARE_KEY_CIRREL, "yes");
  ASSERT_EQ(TAVOShareTmpDirPathGet(share.get(), buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/volume1/music/@tmp");

  // "/volume1/music/@tmp" needs 19 characters and a terminator. Unlike the status texts, a path
  // that does not fit is an error and is not cut.
  char small[10];
  EXPECT_EQ(TAVOShareTmpDirPathGet(share.get(), small, sizeof(small)), -1);
  EXPECT_EQ(TAVOShareTmpDirPathGet(share.get(), buf, 0), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (0 < cbTmpDirPath)=[0]"));
  EXPECT_EQ(TAVOShareTmpDirPathGet(share.get(), nullptr, 8), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szTmpDirPath)=[0]"));
}

}  // namespace
