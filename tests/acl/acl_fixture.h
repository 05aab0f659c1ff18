/*
 * Prepares accounts and a share folder, and stores ACLs on that folder for the tests. A list of
 * Ace values passes through MakeAcl into a library record, which WriteAcl puts on the folder.
 * RawAcl and WriteRaw go past the library to the extended attribute itself, so a test can compare
 * bytes or plant damaged ones. SetUp has to run before the rest, since it creates the accounts and
 * fills musicPath.
 */
#pragma once
/* A sandbox with users, groups and one hand-made share "music" on /volume1. */
#include <sys/xattr.h>

#include <string>
#include <vector>

#include <tavo/acl.h>
#include <tavo/errors.h>
#include <tavo/user.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace acltest {

// The defaults make {tag, id, mask} an allow entry with the usual inheritance; a fourth value of 0
// turns it into a deny.
struct Ace {
  int tag;
  int id;
  int permission;
  int allow = 1;
  int inherit = TAVO_ACL_INHERIT_DEFAULT;
};

/* An ACL record holding exactly these entries. */
inline tavo::AclPtr MakeAcl(const std::vector<Ace> &entries) {
  tavo::AclPtr acl(TAVOACLAlloc(0));
  for (const auto &e : entries) {
    PTAVOACE ace = TAVOACLAceAlloc();
    ace->tag = e.tag;
    ace->id = e.id;
    ace->permission = e.permission;
    ace->allow = e.allow;
    ace->inherit = static_cast<unsigned short>(e.inherit);
    EXPECT_EQ(TAVOACLAceAppend(acl.get(), ace), 0);
  }
  return acl;
}

class AclSandbox : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so its failure has to be
    // checked here before anything is added.
    if (HasFatalFailure()) return;
    AddGroup("staff", 2001);
    AddGroup("guests", 2002);
    // The ids matter to the tests: 1024, 1025, 1026 and 100 are treated differently when levels
    // are worked out through groups. The listings show 1024 as "admin" and 1025 as "guest".
    AddUser("alice", 1024, {"staff"});
    AddUser("bob", 1026);
    AddUser("visitor", 1025);
    AddUser("daemon100", 100);
    AddShareByHand("music");
    musicPath = Volume1() + "/music";
  }

  tavo::SharePtr Music() const { return Share("music"); }
  tavo::SharePtr Share(const std::string &name) const {
    // Starts as null and the check is non-fatal, so a failed lookup is reported by the share's
    // name.
    PTAVOSHARE raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0) << name;
    return tavo::SharePtr(raw);
  }

  /* Writes exactly these entries as the folder's ACL. */
  void WriteAcl(const std::string &path, const std::vector<Ace> &entries) {
    tavo::AclPtr acl = MakeAcl(entries);
    ASSERT_TRUE(acl);
    ASSERT_EQ(TAVOACLSet(path.c_str(), -1, acl.get()), 0) << VESKCErrName(VESKCErrGet());
  }

  /* The raw attribute value ("" when absent). */
  static std::string RawAcl(const std::string &path) {
    char buf[65536];
    ssize_t n = getxattr(path.c_str(), TAVOACLXattrName(), buf, sizeof buf);
    // Built from the returned length, because the value is binary and a zero byte must not end it.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }
  static void WriteRaw(const std::string &path, const std::string &value) {
    // Flags 0 create the attribute or replace an existing one.
    ASSERT_EQ(setxattr(path.c_str(), TAVOACLXattrName(), value.data(), value.size(), 0), 0);
  }

  std::string musicPath;
};

}  // namespace acltest
