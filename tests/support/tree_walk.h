#pragma once
/* A listing of a folder tree for comparing a copy with its source: one line per entry with
 * its path, type, mode, owner, size, content digest, link target, extended attributes and
 * hard-link group (the first path of the same inode). Links are never followed. An entry of
 * the top folder named skipTop is left out with everything below it. */
#include <string>

namespace tavotest {
std::string TreeListing(const std::string &top, const std::string &skipTop = "");
/* Fills dir with what a copy must keep: nested folders, an owner and mode, a user xattr, POSIX
 * access and default ACLs, random data, a 64 MiB sparse file, a hard link, a relative link, a
 * fifo and a link planted to `outside`. */
void BuildSampleTree(const std::string &dir, const std::string &outside);
}  // namespace tavotest
