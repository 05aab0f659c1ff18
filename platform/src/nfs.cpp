/* NFS export rules in exports(5) syntax under the root, and the rule map of shares that left. */
#include <tavo/nfs.h>
#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/lock.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/szhash.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "guard.h"

namespace {

// Reads and edits NFS export rules in two exports files and keeps further rules in a sectioned map
// file, under share names and GUIDs. A change to the exports files goes through Edit, which takes
// the lock, loads each file into lines and parsed exports, lets a callback alter them, saves what
// changed and then has the exports refreshed. The map stores rules in the text form of an export
// line, so it shares that parser and formatter. Callers receive rules as linked chains, which they
// release with TAVONFSRuleExtFree.
struct Rule {
  std::string client;
  std::string options;
};

struct Export {
  std::string path;
  std::vector<Rule> rules;
};

/* Lines that are not exports (comments, blanks, lines we cannot read) are kept verbatim. */
struct ExportsFile {
  // The raw text of an export line is not written back: Save formats the line anew from its entry
  // in exports.
  std::vector<std::pair<bool, std::string>> lines;  // (is export, raw text) in order
  // The n-th true line belongs to the n-th entry here, so whoever adds an export must append to
  // both vectors.
  std::vector<Export> exports;                       // parallel to lines with first == true
};

// Refuses the characters that would end or split a client in an export line: blanks, control
// characters, brackets, quotes, backslash and '#'. Bytes above 0x7f pass.
bool ClientOk(const std::string &c) {
  if (c.empty()) return false;
  for (unsigned char ch : c)
    if (ch <= 0x20 || ch == 0x7f || ch == '(' || ch == ')' || ch == '"' || ch == '\\' || ch == '#') return false;
  return true;
}

// An empty option string is accepted and is written as "()".
bool OptionsOk(const std::string &o) {
  for (unsigned char ch : o) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              strchr("_=,:/.@-", ch) != nullptr;
    // strchr also finds the terminating zero of its set, so a zero byte would count as allowed
    // without the separate test.
    if (!ok || ch == 0) return false;
  }
  return true;
}

// Writes blanks, control characters, backslash, '#' and '"' as three octal digits, so that
// ParsePath reads the same path back: "/a b" becomes "/a\040b".
std::string EscapePath(const std::string &path) {
  std::string out;
  for (unsigned char ch : path) {
    if (ch <= 0x20 || ch == 0x7f || ch == '\\' || ch == '#' || ch == '"') {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\%03o", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

/* Reads the export path at the start of the line; false when the line holds no export. */
bool ParsePath(const std::string &line, size_t &pos, std::string &path) {
  // pos is left just behind the path, and behind the closing quote if there is one, which is where
  // ParseLine goes on with the clients.
  pos = line.find_first_not_of(" \t");
  if (pos == std::string::npos || line[pos] == '#') return false;
  bool quoted = line[pos] == '"';
  if (quoted) ++pos;
  while (pos < line.size()) {
    char ch = line[pos];
    // Inside quotes a blank belongs to the path and only the closing quote ends it; without quotes
    // the first blank does.
    if (quoted ? ch == '"' : (ch == ' ' || ch == '\t')) break;
    if (ch == '\\' && pos + 3 < line.size() && line[pos + 1] >= '0' && line[pos + 1] <= '7') {
      // An octal escape takes four characters of the line and gives one byte: "\040" becomes a
      // space.
      path += static_cast<char>(strtol(line.substr(pos + 1, 3).c_str(), nullptr, 8));
      pos += 4;
      continue;
    }
    path += ch;
    ++pos;
  }
  if (quoted && pos < line.size()) ++pos;
  return !path.empty();
}

// Splits the rest of the line at blanks, one rule per token: "/a h1(rw,sync) h2" gives h1 with
// "rw,sync" and h2 with empty options. A path with no clients still counts as an export, with no
// rules.
bool ParseLine(const std::string &line, Export &exp) {
  size_t pos = 0;
  if (!ParsePath(line, pos, exp.path)) return false;
  while (pos < line.size()) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || line[pos] == '#') break;
    size_t end = line.find_first_of(" \t", pos);
    std::string tok = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    Rule r;
    size_t open = tok.find('(');
    if (open == std::string::npos) {
      r.client = tok;
    } else {
      r.client = tok.substr(0, open);
      size_t close = tok.find(')', open);
      r.options = tok.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    // A token such as "(ro)" names no client and stands for every host.
    if (r.client.empty()) r.client = "*";
    exp.rules.push_back(std::move(r));
  }
  return true;
}

std::string FormatLine(const Export &exp) {
  std::string line = EscapePath(exp.path);
  for (const auto &r : exp.rules) line += " " + r.client + "(" + r.options + ")";
  return line;
}

// Fills file in line order. Its caller must pass an empty ExportsFile, since lines are appended.
bool Load(const std::string &realFile, ExportsFile &file) {
  std::string text;
  if (access(realFile.c_str(), F_OK) != 0) return true;  // no file: no exports
  if (!tavo::ReadFile(realFile, text)) { VESKCErrSet(ERR_OPEN_FAILED); return false; }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // The last line may lack its newline; pos then jumps to the end and stops the loop.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    Export exp;
    if (ParseLine(line, exp)) {
      file.lines.emplace_back(true, line);
      file.exports.push_back(std::move(exp));
    } else {
      file.lines.emplace_back(false, line);
    }
  }
  return true;
}

bool Save(const std::string &realFile, const ExportsFile &file) {
  std::string text;
  size_t e = 0;
  for (const auto &l : file.lines) {
    if (l.first) {
      // e must advance for each export line, even one that is then skipped, or the later lines
      // would be paired with the wrong exports.
      const Export &exp = file.exports[e++];
      if (exp.rules.empty()) continue;  // a path without clients is no export
      text += FormatLine(exp) + "\n";
    } else {
      text += l.second + "\n";
    }
  }
  std::string dir = realFile.substr(0, realFile.rfind('/'));
  TAVOFSMkdirP(dir.c_str(), 0755, -1, -1);
  if (!tavo::WriteFileAtomic(realFile, text, 0644)) { VESKCErrSet(ERR_WRITE_FAILED); return false; }
  return true;
}

// Copies the chain, which stays the caller's. A null chain gives no rules, a null client becomes
// "*" and null options become empty.
std::vector<Rule> FromChain(const TAVONFSRULE *p) {
  std::vector<Rule> out;
  for (; p; p = p->next) out.push_back({p->szClient ? p->szClient : "*", p->szOptions ? p->szOptions : ""});
  return out;
}

bool RulesOk(const std::vector<Rule> &rules) {
  for (const auto &r : rules)
    if (!ClientOk(r.client) || !OptionsOk(r.options)) { VESKCErrSet(ERR_INVALID_ARGUMENT); return false; }
  return true;
}

// Returns the number of rules, so 0 with a null chain means there are none. If one rule cannot be
// allocated, the part built so far is freed and *ppRules is left alone.
int ToChain(const std::vector<Rule> &rules, PTAVONFSRULE *ppRules) {
  // tail points at the link to fill next, first head and then each node's next, which keeps the
  // order without a special case for the first node.
  PTAVONFSRULE head = nullptr, *tail = &head;
  for (const auto &r : rules) {
    PTAVONFSRULE n = TAVONFSRuleAlloc(r.client.c_str(), r.options.c_str());
    if (!n) { TAVONFSRuleExtFree(head); return -1; }
    *tail = n;
    tail = &n->next;
  }
  *ppRules = head;
  return static_cast<int>(rules.size());
}

/* Serialises every change of the two files across processes. */
class ExportsLock {
 public:
  // A failed lock shows only through held(), so that must be checked before the files are touched.
  ExportsLock() { VESKCFileLockByFile(tavo::RootPath("/run/tavosdk/lock/nfs_exports.lock").c_str(), 1, &fd_); }
  ~ExportsLock() { if (fd_ >= 0) VESKCFileUnlockByFile(fd_); }
  bool held() const { return fd_ >= 0; }
 private:
  int fd_ = -1;
};

void Reexport() {
  // Only a real system has a kernel NFS server to tell; a sandbox keeps its files to itself.
  if (strcmp(TAVORootGet(), "/") == 0 && access("/usr/sbin/exportfs", X_OK) == 0)
    VESKCExecl("/usr/sbin/exportfs", VESKC_EXEC_QUIET, "-ra", nullptr);
}

bool IsUnder(const std::string &path, const std::string &dir) {
  // The character after the prefix must be a slash: "/vol/a/x" lies under "/vol/a", but "/vol/ab"
  // does not.
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

/* Applies fn to the exports of both files, under the lock, and writes back what changed. */
template <typename Fn>
int Edit(Fn fn) {
  // Held from before the first load until after the refresh, so no other holder of the lock can
  // change a file between its load and its save.
  ExportsLock lock;
  if (!lock.held()) { VESKCErrSet(ERR_LOCK_FAILED); return -1; }
  bool any = false;
  for (const char *sys : {TAVO_NFS_EXPORTS, TAVO_NFS_EXPORTS_EXT}) {
    std::string real = tavo::RootPath(sys);
    ExportsFile file;
    if (!Load(real, file)) return -1;
    // fn runs once per file and returns whether it changed anything; on false the file is not
    // rewritten.
    bool changed = fn(file, sys);
    if (changed) {
      if (!Save(real, file)) return -1;
      any = true;
    }
  }
  if (any) Reexport();
  return 0;
}

std::string RulesText(const std::vector<Rule> &rules) {
  // The path "x" is a placeholder that lets FormatLine do the work. "x h1(rw)" loses its first two
  // characters and leaves "h1(rw)"; without rules the line is just "x" and the result is empty.
  Export exp{"x", rules};
  std::string line = FormatLine(exp);
  return line.size() > 2 ? line.substr(2) : std::string();
}

std::vector<Rule> RulesFromText(const std::string &text) {
  Export exp;
  ParseLine("x " + text, exp);
  return exp.rules;
}

int MapGet(const std::string &section, const char *szDeviceKey, PTAVONFSRULE *ppRules) {
  std::string map = tavo::RootPath(TAVO_NFS_RULE_MAP);
  char buf[8192];
  if (szDeviceKey && *szDeviceKey) {
    int d = VESKCFileGetSectionValue(map.c_str(), section.c_str(), "device", buf, sizeof(buf));
    if (d < 0) return -1;
    // Rules recorded for another device count as no rules, not as an error. A record without a
    // device matches any key.
    if (d > 0 && *buf && strcmp(buf, szDeviceKey) != 0) return 0;
  }
  // buf is reused here, so the device comparison has to be finished first.
  int rc = VESKCFileGetSectionValue(map.c_str(), section.c_str(), "rules", buf, sizeof(buf));
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  return ToChain(RulesFromText(buf), ppRules);
}

int MapSet(const std::string &section, const char *szMountPath, const char *szDeviceKey, const TAVONFSRULE *pRules) {
  std::string map = tavo::RootPath(TAVO_NFS_RULE_MAP);
  // A null chain removes the whole section, with its mount path and device.
  if (!pRules) return VESKCFileRemoveSection(map.c_str(), section.c_str()) == 0 ? 0 : -1;
  std::vector<Rule> rules = FromChain(pRules);
  if (!RulesOk(rules)) return -1;
  tavo::SzHashPtr hash(VESKCSzHashAlloc(8));
  if (!hash) { VESKCErrSet(ERR_OUT_OF_MEMORY); return -1; }
  // The setter takes the address of the raw pointer and may change it, so ownership leaves the
  // smart pointer for these calls and the final pointer is handed back afterwards.
  PVESKSZHASH h = hash.release();
  VESKCSzHashSetValue(&h, "rules", RulesText(rules).c_str());
  if (szMountPath) VESKCSzHashSetValue(&h, "mount path", szMountPath);
  if (szDeviceKey) VESKCSzHashSetValue(&h, "device", szDeviceKey);
  hash.reset(h);
  std::string dir = map.substr(0, map.rfind('/'));
  TAVOFSMkdirP(dir.c_str(), 0755, -1, -1);
  return VESKCFileSetSection(map.c_str(), section.c_str(), nullptr, hash.get(), "\t%s=%s\n") == 0 ? 0 : -1;
}

}  // namespace

PTAVONFSRULE TAVONFSRuleAlloc(const char *szClient, const char *szOptions) {
  PLATFORM_GUARD_BEGIN
  if (!szClient || !ClientOk(szClient) || (szOptions && !OptionsOk(szOptions))) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Zeroed memory leaves next null and lets the failure path below free a half-filled rule.
  auto *r = static_cast<PTAVONFSRULE>(calloc(1, sizeof(TAVONFSRULE)));
  if (r) {
    r->szClient = strdup(szClient);
    r->szOptions = strdup(szOptions ? szOptions : "");
  }
  if (!r || !r->szClient || !r->szOptions) {
    TAVONFSRuleExtFree(r);
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  return r;
  PLATFORM_GUARD_END(nullptr)
}

// Frees the whole chain from the given rule on; null is accepted. next is read before its node is
// freed.
void TAVONFSRuleExtFree(PTAVONFSRULE pRules) {
  while (pRules) {
    PTAVONFSRULE next = pRules->next;
    free(pRules->szClient);
    free(pRules->szOptions);
    free(pRules);
    pRules = next;
  }
}

// Takes no lock. The path must match exactly after unescaping, and the rules of several lines for
// the same path are joined in file order.
int TAVONFSRuleExtGet(const char *szSysFile, const char *szPath, PTAVONFSRULE *ppRules) {
  PLATFORM_GUARD_BEGIN
  if (!szSysFile || !szPath || !*szPath || !ppRules) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  *ppRules = nullptr;
  ExportsFile file;
  if (!Load(tavo::RootPath(szSysFile), file)) return -1;
  std::vector<Rule> rules;
  for (const auto &exp : file.exports)
    if (exp.path == szPath) rules.insert(rules.end(), exp.rules.begin(), exp.rules.end());
  return ToChain(rules, ppRules);
  PLATFORM_GUARD_END(-1)
}

// Replaces all rules of the path in both files, adding a line where a file has none. A null chain
// leaves the path without rules, and Save then drops its lines.
int TAVONFSRuleExtSetAll(const char *szPath, const TAVONFSRULE *pRules) {
  PLATFORM_GUARD_BEGIN
  if (!szPath || !*szPath) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  std::vector<Rule> rules = FromChain(pRules);
  if (!RulesOk(rules)) return -1;
  return Edit([&](ExportsFile &file, const char *) {
    bool placed = false;
    for (auto &exp : file.exports) {
      if (exp.path != szPath) continue;
      exp.rules = placed ? std::vector<Rule>() : rules;  // later duplicates of the path go
      placed = true;
    }
    if (!placed && !rules.empty()) {
      // The raw text can stay empty, as Save builds the line from the export pushed next.
      file.lines.emplace_back(true, "");
      file.exports.push_back({szPath, rules});
    }
    return placed || !rules.empty();
  });
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleRemove(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!szPath || !*szPath) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  return Edit([&](ExportsFile &file, const char *) {
    bool changed = false;
    for (auto &exp : file.exports)
      if (exp.path == szPath && !exp.rules.empty()) { exp.rules.clear(); changed = true; }
    return changed;
  });
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleChangePath(const char *szOldPath, const char *szNewPath) {
  PLATFORM_GUARD_BEGIN
  if (!szOldPath || !*szOldPath || !szNewPath || !*szNewPath) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  std::string oldPath(szOldPath), newPath(szNewPath);
  return Edit([&](ExportsFile &file, const char *) {
    bool changed = false;
    for (auto &exp : file.exports) {
      if (!IsUnder(exp.path, oldPath)) continue;
      // Only the prefix is exchanged: moving "/vol/a" to "/vol/b" turns "/vol/a/x" into
      // "/vol/b/x".
      exp.path = newPath + exp.path.substr(oldPath.size());
      changed = true;
    }
    return changed;
  });
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleExtMapGet(const char *szName, const char *szMountPath, const char *szDeviceKey, PTAVONFSRULE *ppRules) {
  PLATFORM_GUARD_BEGIN
  if (!szName || !*szName || !ppRules) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  (void)szMountPath;  // a share keeps its rules across volumes; the device key tells disks apart
  *ppRules = nullptr;
  // The "share:" and "guid:" prefixes keep a share name and an equal GUID string in separate
  // sections.
  return MapGet(std::string("share:") + szName, szDeviceKey, ppRules);
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleExtMapSet(const char *szName, const char *szMountPath, const char *szDeviceKey, const TAVONFSRULE *pRules) {
  PLATFORM_GUARD_BEGIN
  if (!szName || !*szName) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  return MapSet(std::string("share:") + szName, szMountPath, szDeviceKey, pRules);
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleGetByGUID(const char *szGuid, PTAVONFSRULE *ppRules) {
  PLATFORM_GUARD_BEGIN
  if (!szGuid || !*szGuid || !ppRules) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  *ppRules = nullptr;
  return MapGet(std::string("guid:") + szGuid, nullptr, ppRules);
  PLATFORM_GUARD_END(-1)
}

int TAVONFSRuleSetByGUID(const char *szGuid, const TAVONFSRULE *pRules) {
  PLATFORM_GUARD_BEGIN
  if (!szGuid || !*szGuid) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  return MapSet(std::string("guid:") + szGuid, nullptr, nullptr, pRules);
  PLATFORM_GUARD_END(-1)
}
