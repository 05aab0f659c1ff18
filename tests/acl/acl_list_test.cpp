// The two listings of a share's ACL: who lands in which list, and where they differ.
#include <algorithm>
#include <string>
#include <vector>

#include "acl_fixture.h"

namespace {

using acltest::Ace;
using Names = std::vector<std::string>;

constexpr int kU = TAVOSDK_ACL_ID_USER;
constexpr int kG = TAVOSDK_ACL_ID_GROUP;

// Names in the order in which the listing appended them; the comparisons depend on that order.
struct Lists {
  Names ro, rw, na, cu;
};

// Adds uid 21, which the share lists include although they leave out uid 100.
class AclList : public acltest::AclSandbox {
 protected:
  void SetUp() override {
    AclSandbox::SetUp();
    if (HasFatalFailure()) return;
    AddUser("ftp", 21);
  }

  // Copies the strings, so the result stays valid after the list is freed.
  static Names Take(tavo::SzListPtr &list) {
    Names out;
    for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) out.push_back(VESKCSzListGet(list.get(), i));
    return out;
  }

  /* Runs one listing into fresh lists; shareLists picks TAVOShareAclToShare. */
  int Run(const TAVOSHARE *share, bool shareLists, Lists &out) {
    // Kept as raw pointers because the calls take their addresses and may replace them. They are
    // wrapped only afterwards, when the final addresses are known, and so are freed on failure as
    // well.
    PVESKSZLIST l[4];
    for (auto &x : l) x = VESKCSzListAlloc(1);  // small, so appending must move the lists
    // The share form has no fourth list. l[3] then stays empty, and the tests rely on an empty cu
    // after such a run.
    int rc = shareLists ? TAVOShareAclToShare(share, &l[0], &l[1], &l[2])
                        : TAVOShareListAcl(share, &l[0], &l[1], &l[2], &l[3]);
    tavo::SzListPtr ro(l[0]), rw(l[1]), na(l[2]), cu(l[3]);
    out = {Take(ro), Take(rw), Take(na), Take(cu)};
    return rc;
  }
};

// One ACL with the outcome of both listings, which makes their differences visible side by side.
struct Case {
  const char *what;
  std::vector<Ace> acl;
  Lists listing;  // TAVOShareListAcl
  Lists shares;   // TAVOShareAclToShare (no custom list)
};

// Both listings skip inherit-only entries and unknown ids. They part on 117 with 8191: the first
// calls the union custom, the second counts it as read/write. The share lists also leave out the
// special principals, uid 100, and whoever would be custom.
TEST_F(AclList, SortsPrincipalsIntoTheLists) {
  // Groups carry "@" and special principals "#"; users have no prefix. Uid 1024 appears as "admin"
  // and 1025 as "guest", not under the names the fixture added. Empty braces for the second
  // outcome mean that the share lists show nobody.
  const Case cases[] = {
      {"117 within 2047", {{kU, 1024, 117}, {kU, 1024, 2047}}, {{}, {"admin"}, {}, {}}, {{}, {"admin"}, {}, {}}},
      {"117 and 8191: custom here, read/write there",
       {{kU, 1024, 117}, {kU, 1024, 8191}},
       {{}, {}, {}, {"admin"}},
       {{}, {"admin"}, {}, {}}},
      {"everyone refused", {{TAVOSDK_ACL_ID_EVERYONE, -1, 8191, 0}}, {{}, {}, {"#everyone"}, {}}, {}},
      {"built-in principals",
       {{TAVOSDK_ACL_ID_BUILT_IN, -1, 2047}, {TAVOSDK_ACL_ID_OWNER, -1, 2047}, {TAVOSDK_ACL_ID_AUTHENTICATED, -1, 117}},
       {{"#authenticated_user"}, {"#system", "#owner"}, {}, {}},
       {}},
      {"uid 100 never, uid 21 always in the share lists",
       {{kU, 100, 2047}, {kU, 21, 117}},
       {{"ftp"}, {"daemon100"}, {}, {}},
       {{"ftp"}, {}, {}, {}}},
      {"groups", {{kG, 2001, 117}, {kG, 2002, 8191, 0}}, {{"@staff"}, {}, {"@guests"}, {}}, {{"@staff"}, {}, {"@guests"}, {}}},
      {"a partial deny wins over allows",
       {{kU, 1024, 2047}, {kU, 1024, 2, 0}},
       {{}, {}, {}, {"admin"}},
       {}},
      {"inherit-only entries and mask 0 say nothing",
       {{kU, 1024, 2047, 1, TAVO_ACL_INHERIT_ONLY | 6}, {kU, 1026, 0}, {kU, 1025, 117}},
       {{"guest"}, {}, {}, {}},
       {{"guest"}, {}, {}, {}}},
      {"unknown users and groups are skipped", {{kU, 5555, 2047}, {kG, 5555, 117}, {kU, 1026, 2047}},
       {{}, {"bob"}, {}, {}}, {{}, {"bob"}, {}, {}}},
      {"odd allow mask", {{kU, 1026, 3}}, {{}, {}, {}, {"bob"}}, {}},
  };
  // Both listings run on the same stored ACL; the label in the messages tells which row failed.
  for (const auto &c : cases) {
    WriteAcl(musicPath, c.acl);
    auto share = Music();
    Lists got;
    ASSERT_EQ(Run(share.get(), false, got), 0) << c.what;
    EXPECT_EQ(got.ro, c.listing.ro) << c.what;
    EXPECT_EQ(got.rw, c.listing.rw) << c.what;
    EXPECT_EQ(got.na, c.listing.na) << c.what;
    EXPECT_EQ(got.cu, c.listing.cu) << c.what;
    ASSERT_EQ(Run(share.get(), true, got), 0) << c.what;
    EXPECT_EQ(got.ro, c.shares.ro) << c.what;
    EXPECT_EQ(got.rw, c.shares.rw) << c.what;
    EXPECT_EQ(got.na, c.shares.na) << c.what;
    EXPECT_TRUE(got.cu.empty()) << c.what;
  }
}

// The two folders get different ACLs, so the names alone tell which one was read: "bob" as
// read-only can only come from the lower folder, "admin" as read/write only from the share's own
// path.
TEST_F(AclList, EncryptedShareListedFromItsLowerFolderOnlyByTheListing) {
  AddShareByHand("vault", "/volume1", {{"tavo:status", "0x3"}});
  std::string lower = Volume1() + "/@vault@";
  tavotest::Sh("mkdir -p '" + lower + "'");
  WriteAcl(Volume1() + "/vault", {{kU, 1024, 2047}});
  WriteAcl(lower, {{kU, 1026, 117}});
  auto vault = Share("vault");
  Lists got;
  ASSERT_EQ(Run(vault.get(), false, got), 0);
  EXPECT_EQ(got.ro, Names{"bob"});
  EXPECT_TRUE(got.rw.empty());
  ASSERT_EQ(Run(vault.get(), true, got), 0);
  EXPECT_EQ(got.rw, Names{"admin"});
  EXPECT_TRUE(got.ro.empty());
}

// Takes away any stored ACL first, so the listing has to work from mode 0750. The owner's full
// permissions go beyond read/write and therefore land in the custom list.
TEST_F(AclList, FolderWithoutAclIsListedFromItsModeBits) {
  ASSERT_EQ(TAVOACLRemove(musicPath.c_str(), -1), 0);
  ASSERT_EQ(chmod(musicPath.c_str(), 0750), 0);
  auto share = Music();
  Lists got;
  ASSERT_EQ(Run(share.get(), false, got), 0);
  // Searches for the one name instead of comparing the list, so other custom entries would not
  // matter.
  EXPECT_NE(std::find(got.cu.begin(), got.cu.end(), "#owner"), got.cu.end()) << "rwx with ACL rights is custom";
}

// Covers missing output lists, a missing share, a damaged ACL and a volume without ACL support.
TEST_F(AclList, Failures) {
  auto share = Music();
  // One list stands in for all the outputs, which is enough because these calls must fail on their
  // arguments before they append anything.
  PVESKSZLIST l = VESKCSzListAlloc(1);
  tavo::SzListPtr hold(l);
  EXPECT_EQ(TAVOShareListAcl(share.get(), &l, &l, &l, nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != ppListAclCU)=[0]"));
  EXPECT_EQ(TAVOShareAclToShare(share.get(), &l, &l, nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != ppListAclNA)=[0]"));
  EXPECT_EQ(TAVOShareAclToShare(nullptr, &l, &l, &l), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));

  // A damaged stored ACL: the two listings log the read failure in their own forms.
  WriteRaw(musicPath, "garbage");
  Lists got;
  EXPECT_EQ(Run(share.get(), false, got), -1);
  // The first listing logs a space before the bracket and the second does not. Neither text
  // matches the other, so the log need not be cleared in between.
  EXPECT_TRUE(LogHas("Get [" + musicPath + "] ACL fail [0x"));
  EXPECT_EQ(Run(share.get(), true, got), -1);
  EXPECT_TRUE(LogHas("Get [" + musicPath + "] ACL fail[0x"));

  // Comes last with a share of its own, since the ACL of "music" is damaged by now.
  AddVolume("/volume2", 2, 1, true, false);
  AddShareByHand("plain", "/volume2");
  auto plain = Share("plain");
  EXPECT_EQ(Run(plain.get(), false, got), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
}

// Shows the difference between the listings as a user sees it: admin's 117 and 8191 print as
// custom in one and as rw in the other, and the refused everyone entry appears only in the first.
TEST_F(AclList, CommandLine) {
  WriteAcl(musicPath, {{kU, 1024, 117}, {kU, 1024, 8191}, {TAVOSDK_ACL_ID_EVERYONE, -1, 8191, 0}});
  std::string out, err;
  ASSERT_EQ(RunCli({"acl", "list", "music"}, &out, &err), 0) << err;
  // One line per list that has names, with a tab after the label; empty lists print nothing.
  EXPECT_EQ(out, "na\t#everyone\ncustom\tadmin\n");
  ASSERT_EQ(RunCli({"acl", "list", "music", "--share-lists"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "rw\tadmin\n");
  ASSERT_EQ(RunCli({"--json", "acl", "list", "music", "--share-lists"}, &out, &err), 0) << err;
  Json::Value doc;
  ASSERT_TRUE(Json::Reader().parse(out, doc)) << out;
  EXPECT_EQ(doc["rw"].size(), 1u);
  EXPECT_EQ(doc["rw"][0].asString(), "admin");
  // JSON keeps an empty list as an empty array, unlike the text form. The custom key is missing
  // altogether because the share lists have no such list.
  EXPECT_TRUE(doc["ro"].isArray() && doc["ro"].empty());
  EXPECT_FALSE(doc.isMember("custom"));
}

}  // namespace
