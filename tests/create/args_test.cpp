// The share arguments record.
#include <string.h>

#include <functional>

#include <tavoshare.h>

#include "sandbox.h"

namespace {

// Takes one arguments record from its fresh state through writes and reads, then calls the same
// accessors with no record at all. The first test also checks who owns the password text. The
// second puts the six accessors in one table and expects the same failure from each. The error
// code outlives a call, so that loop clears it before each row.
TEST(ShareArgsTest, FreshRecordAndAccessors) {
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  ASSERT_NE(nullptr, args);
  EXPECT_EQ(0, TAVOShareArgsGetNodatacow(args.get()));
  EXPECT_EQ(0, TAVOShareArgsGetCompression(args.get()));
  EXPECT_EQ(nullptr, TAVOShareArgsGetEncryptPassword(args.get()));

  EXPECT_EQ(0, TAVOShareArgsSetNodatacow(args.get(), 1));
  EXPECT_EQ(0, TAVOShareArgsSetCompression(args.get(), 7));  // stored as given; only 1 switches it on
  EXPECT_EQ(1, TAVOShareArgsGetNodatacow(args.get()));
  EXPECT_EQ(7, TAVOShareArgsGetCompression(args.get()));

  char password[] = "secret one";
  ASSERT_EQ(0, TAVOShareArgsSetEncryptPassword(args.get(), password));
  // The array has 11 bytes, ten characters and the terminator; the minus one leaves the terminator
  // in place.
  memset(password, 'x', sizeof(password) - 1);  // the record keeps its own copy
  EXPECT_STREQ("secret one", TAVOShareArgsGetEncryptPassword(args.get()));
  ASSERT_EQ(0, TAVOShareArgsSetEncryptPassword(args.get(), "second"));
  EXPECT_STREQ("second", TAVOShareArgsGetEncryptPassword(args.get()));
  EXPECT_EQ(args->szEncryptPassword, TAVOShareArgsGetEncryptPassword(args.get()));  // no copy on reading

  // The exported object is zero-initialised.
  EXPECT_EQ(0, TAVOSHAREARGS.nodatacow);
  EXPECT_EQ(0, TAVOSHAREARGS.compression);
  EXPECT_EQ(nullptr, TAVOSHAREARGS.szEncryptPassword);
}

TEST(ShareArgsTest, MissingRecord) {
  // The password getter returns a pointer, so its row turns nullptr into -1 to fit the shared
  // check; another pointer would give 0 and fail.
  struct {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"set nodatacow", [] { return TAVOShareArgsSetNodatacow(nullptr, 1); }},
      {"get nodatacow", [] { return TAVOShareArgsGetNodatacow(nullptr); }},
      {"set compression", [] { return TAVOShareArgsSetCompression(nullptr, 1); }},
      {"get compression", [] { return TAVOShareArgsGetCompression(nullptr); }},
      {"set password", [] { return TAVOShareArgsSetEncryptPassword(nullptr, "p"); }},
      {"get password", [] { return TAVOShareArgsGetEncryptPassword(nullptr) == nullptr ? -1 : 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    VESKCErrSetEx(ERR_NONE, "test", 0);
    EXPECT_EQ(-1, c.call());
    EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  }
}

}  // namespace
