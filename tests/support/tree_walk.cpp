/*
 * Turns a folder tree into sorted text so that two trees can be compared as strings, and builds a
 * sample tree to try that on. The walk goes depth first in name order, writing a line of metadata
 * per entry and sharing one inode map across the whole tree to group hard links. Content and
 * attribute values enter the lines as hashes, which keeps them short and free of binary data.
 */
#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace tavotest {
namespace {

// A file that cannot be opened gives a fixed word instead of a number. A read error ends the loop,
// so the digest then covers the bytes read up to that point.
std::string Digest(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  unsigned long long h = 1469598103934665603ull;
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  close(fd);
  return std::to_string(h);
}

// Reads the attributes of a link itself, not of its target. Names are sorted because the kernel
// promises no order. std::hash is stable only within one run of a program, so listings must not be
// stored and compared later.
std::string Xattrs(const std::string &path) {
  std::vector<char> names(65536);
  ssize_t len = llistxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> items;
  // The names come as one block of NUL-terminated strings: after "user.a" at offset 0 the next
  // starts at 6 + 1 = 7.
  for (ssize_t off = 0; len > 0 && off < len; off += static_cast<ssize_t>(strlen(names.data() + off)) + 1) {
    std::string name = names.data() + off;
    std::vector<char> value(65536);
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    items.push_back(name + "=" + (v < 0 ? std::string("?") : std::to_string(std::hash<std::string>()(std::string(value.data(), v)))));
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (auto &i : items) out += i + ";";
  return out;
}

// The names are collected and the directory closed before descending, so depth does not add open
// descriptors. A directory that cannot be opened keeps its own line but lists nothing below it.
void Walk(const std::string &top, const std::string &rel, const std::string &skipTop, std::map<std::pair<dev_t, ino_t>, std::string> &inodes,
          std::vector<std::string> &lines) {
  std::string dir = rel.empty() ? top : top + "/" + rel;
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *de = readdir(d))
    if (strcmp(de->d_name, ".") && strcmp(de->d_name, "..")) names.push_back(de->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    // Applies at the top level only; a deeper entry with the same name is listed.
    if (rel.empty() && n == skipTop) continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    std::string p = top + "/" + r;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << r << " mode=" << std::oct << st.st_mode << std::dec << " uid=" << st.st_uid << " gid=" << st.st_gid;
    if (S_ISREG(st.st_mode)) {
      line << " size=" << st.st_size << " data=" << Digest(p);
      if (st.st_nlink > 1) {
        // emplace keeps an existing entry, so later paths report the first one visited. In the
        // sample tree docs/deep is walked before docs/hard, and both lines say link=docs/deep/b.
        // The device is part of the key because inode numbers are unique only within a filesystem.
        auto it = inodes.emplace(std::make_pair(st.st_dev, st.st_ino), r).first;
        line << " link=" << it->second;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      char t[4096] = {0};
      // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
      readlink(p.c_str(), t, sizeof(t) - 1);
      line << " target=" << t;
    }
    if (!S_ISLNK(st.st_mode)) line << " mtime=" << st.st_mtim.tv_sec;
    line << " xattr=" << Xattrs(p);
    lines.push_back(line.str());
    if (S_ISDIR(st.st_mode)) Walk(top, r, skipTop, inodes, lines);
  }
}

}  // namespace

std::string TreeListing(const std::string &top, const std::string &skipTop) {
  std::map<std::pair<dev_t, ino_t>, std::string> inodes;
  std::vector<std::string> lines;
  Walk(top, "", skipTop, inodes, lines);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto &l : lines) out += l + "\n";
  return out;
}

// Needs root for the chown, and a filesystem with ACLs and user attributes. Both paths are put
// between single quotes unescaped, so they must not contain one. The chain stops at the first
// failing command. The sparse file ends up 67108864 + 4 bytes long, its only data being "tail" at
// the end.
void BuildSampleTree(const std::string &dir, const std::string &outside) {
  auto sh = [](const std::string &c) { return system(c.c_str()); };
  std::string q = "'" + dir + "'";
  sh("mkdir -p " + q + "/docs/deep " + q + "/media && echo hello > " + q + "/docs/a.txt && "
     "head -c 300000 /dev/urandom > " + q + "/media/big.bin && "
     "truncate -s 64M " + q + "/media/sparse.img && printf tail >> " + q + "/media/sparse.img && "
     "echo small > " + q + "/docs/deep/b && ln " + q + "/docs/deep/b " + q + "/docs/hard && "
     "ln -s ../docs/a.txt " + q + "/media/rel-link && ln -s '" + outside + "' " + q + "/planted && "
     "mkfifo " + q + "/docs/fifo && chown 1234:2345 " + q + "/docs/a.txt && chmod 0640 " + q + "/docs/a.txt && "
     "chmod 0750 " + q + "/docs/deep && setfattr -n user.tag -v blue " + q + "/docs/a.txt && "
     "setfacl -m u:1234:rwx " + q + "/media && setfacl -d -m g:2345:rx " + q + "/media && "
     "touch -d 2001-02-03 " + q + "/docs/a.txt");
}

}  // namespace tavotest
