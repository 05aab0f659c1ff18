/* The system root. The root set by TAVORootSet wins over $TAVO_ROOT; both are read on every
 * call so a test that changes the environment or the setting sees it at once. */
#include <tavo/root.h>

#include <tavo/errors.h>

#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "core_internal.h"
#include "share_internal.h"

namespace {

std::mutex g_rootMutex;
std::string g_rootSet;  /* empty: not set */
bool g_rootIsSet = false;

/* "/a/b///" -> "/a/b"; "" and "///" -> "/". */
std::string TrimRoot(const char *sz) {
  std::string r = sz ? sz : "";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r.empty()) r = "/";
  return r;
}

std::string CurrentRoot() {
  {
    std::lock_guard<std::mutex> hold(g_rootMutex);
    if (g_rootIsSet) return g_rootSet;
  }
  const char *env = getenv("TAVO_ROOT");
  if (env && *env) return TrimRoot(env);
  return "/";
}

}  // namespace

namespace tavo {

std::string RootPath(const std::string &sysPath) {
  std::string root = CurrentRoot();
  if (root == "/") return sysPath;
  if (sysPath.empty() || sysPath == "/") return root;
  if (sysPath[0] != '/') return root + "/" + sysPath;
  return root + sysPath;
}

std::string RootStrip(const std::string &path) {
  std::string root = CurrentRoot();
  if (root == "/") return path;
  if (path == root) return "/";
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
    std::string rest = path.substr(root.size());
    size_t i = 0;
    while (i + 1 < rest.size() && rest[i + 1] == '/') ++i;  /* "<root>//x" -> "/x" */
    return rest.substr(i);
  }
  return path;
}

std::string ProgramPath(const std::string &program) {
  std::string root = CurrentRoot();
  if (root == "/" || program.empty() || program[0] != '/') return program;
  std::string staged = root + program;
  if (access(staged.c_str(), F_OK) == 0) return staged;
  return program;
}

}  // namespace tavo

namespace {

/* A path in, its mapping out through the caller's buffer. */
int MapOut(const char *szIn, char *szBuf, size_t cbBuf, std::string (*map)(const std::string &)) {
  if (!szIn) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  return tavo::core::CopyOut(map(szIn), szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

}  // namespace

extern "C" {

const char *TAVORootGet(void) {
  /* Per thread, so the text stays valid for the caller while another thread asks again. */
  static thread_local std::string tls;
  PLATFORM_GUARD_BEGIN
  tls = CurrentRoot();
  return tls.c_str();
  PLATFORM_GUARD_END("/")
}

int TAVORootSet(const char *szRoot) {
  PLATFORM_GUARD_BEGIN
  std::lock_guard<std::mutex> hold(g_rootMutex);
  if (!szRoot || !*szRoot) {
    g_rootIsSet = false;
    g_rootSet.clear();
    return 0;
  }
  if (szRoot[0] != '/') {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  g_rootSet = TrimRoot(szRoot);
  g_rootIsSet = true;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVORootPath(const char *szSysPath, char *szBuf, size_t cbBuf) {
  return MapOut(szSysPath, szBuf, cbBuf, tavo::RootPath);
}

int TAVORootStrip(const char *szPath, char *szBuf, size_t cbBuf) {
  return MapOut(szPath, szBuf, cbBuf, tavo::RootStrip);
}

int TAVORootProgramPath(const char *szProgram, char *szBuf, size_t cbBuf) {
  return MapOut(szProgram, szBuf, cbBuf, tavo::ProgramPath);
}

}  // extern "C"
