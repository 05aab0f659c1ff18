/* Plug-in runner. */
#include <tavo/plugin.h>
#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/file.h>
#include <tavo/kvfile.h>
#include <tavo/log.h>
#include <tavo/root.h>

#include "core_internal.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin_internal.h"

// Runs the executable files in a category and name folder under plugin.d and hands them their data
// through the environment. A caller creates a handle with VESKPluginSDKInit, adds arguments, calls
// VESKPluginAction for an action and ends with VESKPluginExit. The handle keeps its arguments
// between actions, so one handle can serve both the PRE and the POST run. Each action builds the
// environment anew from the handle and the process's own variables.
extern char **environ;

namespace {

constexpr int kActionPre = 4;
constexpr int kActionPost = 5;
const char kEnvPrefix[] = "TAVO_PLUGIN_";
/* A plug-in that never ends must not hold up every share operation: past this time it is
 * killed and counted as failed. The system key "plugin_timeout" of /etc/tavoinfo.conf
 * (seconds) changes it. */
constexpr int kDefaultPluginSeconds = 60;
const char kPluginTimeoutKey[] = "plugin_timeout";

int PluginSeconds() {
  char buf[32] = "";
  std::string conf = tavo::RootPath("/etc/tavoinfo.conf");
  // A lookup that yields nothing falls back to the default, as does a value that is no plain
  // number from 1 to 86400: "90" is taken, "90s" and "0" are not.
  if (VESKCFileGetKeyValue(conf.c_str(), kPluginTimeoutKey, buf, sizeof(buf), 0) <= 0) return kDefaultPluginSeconds;
  char *end = nullptr;
  long v = strtol(buf, &end, 10);
  if (end == buf || *end != '\0' || v <= 0 || v > 86400) return kDefaultPluginSeconds;
  return static_cast<int>(v);
}

/* Category and name become folder names: nothing that could leave plugin.d. */
bool PartIsSafe(const char *s) {
  return s && *s && strcmp(s, ".") != 0 && strcmp(s, "..") != 0 && !strchr(s, '/');
}

// Upper-cases ASCII letters and turns other characters outside A-Z, 0-9 and '_' into '_':
// "share-name" becomes TAVO_PLUGIN_SHARE_NAME. Different keys can meet in one variable, as "a-b"
// and "a.b" do; BuildEnv then keeps the later one.
std::string EnvKey(const std::string &key) {
  std::string out = kEnvPrefix;
  for (char c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out;
}

/* Our environment without any TAVO_PLUGIN_ variable, then the plug-in's. The documented
 * variables are set after the per-key ones, so a key such as "name" cannot change what
 * TAVO_PLUGIN_NAME says; the key stays readable through its TAVO_PLUGIN_ARG_<i>. */
std::vector<std::string> BuildEnv(const _VESKPLUGIN &p, int action) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (strncmp(*e, kEnvPrefix, sizeof(kEnvPrefix) - 1) != 0) env.emplace_back(*e);
  std::vector<std::pair<std::string, std::string>> vars;
  for (const auto &kv : p.args) vars.emplace_back(EnvKey(kv.first), kv.second);
  // Codes other than the two named ones are passed on as decimal text.
  std::string actionText = action == kActionPre ? "PRE" : action == kActionPost ? "POST" : std::to_string(action);
  vars.emplace_back("TAVO_PLUGIN_CATEGORY", p.category);
  vars.emplace_back("TAVO_PLUGIN_NAME", p.name);
  vars.emplace_back("TAVO_PLUGIN_ACTION", actionText);
  vars.emplace_back("TAVO_PLUGIN_ARGC", std::to_string(p.args.size()));
  for (size_t i = 0; i < p.args.size(); ++i)
    vars.emplace_back("TAVO_PLUGIN_ARG_" + std::to_string(i), p.args[i].first + "=" + p.args[i].second);
  /* Later settings of one variable replace earlier ones. */
  std::vector<std::pair<std::string, std::string>> merged;
  // A repeated name keeps its first position but takes the last value, so each name appears once
  // in the result.
  for (auto &v : vars) {
    bool replaced = false;
    for (auto &m : merged)
      if (m.first == v.first) {
        m.second = v.second;
        replaced = true;
        break;
      }
    if (!replaced) merged.push_back(v);
  }
  for (const auto &m : merged) env.push_back(m.first + "=" + m.second);
  return env;
}

std::string FolderOf(const _VESKPLUGIN &p) { return tavo::RootPath("/usr/tavo/etc/plugin.d/" + p.category + "/" + p.name); }

}  // namespace

extern "C" {

// On success the caller owns the handle and releases it with VESKPluginExit. The folder need not
// exist yet; it is looked up at each action.
int VESKPluginSDKInit(const char *szCategory, const char *szName, PVESKPLUGIN *ppPlugin) {
  if (!PartIsSafe(szCategory) || !PartIsSafe(szName) || !ppPlugin) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  auto *p = new _VESKPLUGIN;
  p->category = szCategory;
  p->name = szName;
  p->init = true;
  *ppPlugin = p;
  return 0;
  PLATFORM_GUARD_END(-1)
}

// A null value is stored as an empty string.
int VESKPluginSetArg(PVESKPLUGIN pPlugin, const char *szKey, const char *szValue) {
  if (!pPlugin || !pPlugin->init || !szKey || !*szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string value = szValue ? szValue : "";
  for (auto &kv : pPlugin->args)
    if (kv.first == szKey) {
      // Replacing in place keeps the argument's position, and with it the number in
      // TAVO_PLUGIN_ARG_<i>.
      kv.second = value;
      return 0;
    }
  pPlugin->args.emplace_back(szKey, value);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKPluginSetArgByInt(PVESKPLUGIN pPlugin, const char *szKey, long long value) {
  return VESKPluginSetArg(pPlugin, szKey, std::to_string(value).c_str());
}

int VESKPluginAction(int action, PVESKPLUGIN pPlugin) {
  if (!pPlugin || !pPlugin->init) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string dir = FolderOf(*pPlugin);
  // No folder means no plug-ins, which counts as success.
  if (VESKCFileCheckDir(dir.c_str()) != 1) return 0;
  PVESKSZLIST list = nullptr;
  if (VESKCFileEnumDir(dir.c_str(), nullptr, &list, VESKC_ENUM_DIR_FILES) < 0) return -1;
  std::vector<std::string> names;
  // The names are copied because the list is freed before they are used.
  for (size_t i = 0; i < VESKCSzListCount(list); ++i) names.emplace_back(VESKCSzListGet(list, i));
  VESKCSzListFree(list);

  std::vector<std::string> env = BuildEnv(*pPlugin, action);
  std::vector<char *> envp;
  // envp points into the strings of env, so env must stay unchanged and alive until the last
  // plug-in has run.
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int seconds = PluginSeconds();
  int failures = 0;
  for (const std::string &n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    // stat follows links, so a link to an executable regular file runs as well. Other entries are
    // skipped without counting as failures.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) continue;
    // A plug-in gets no command-line arguments beyond its own path.
    char *argv[] = {path.data(), nullptr};
    /* The plug-in's stdout goes to stderr: a caller printing a document on stdout keeps it whole. */
    bool timedOut = false;
    // The time limit applies to each plug-in separately: three plug-ins at 60 seconds can take
    // about three minutes.
    int rc = tavo::ExecvEnvTimed(path.c_str(), argv, envp.data(), VESKC_EXEC_STDOUT_TO_STDERR, seconds, &timedOut);
    if (timedOut) {
      ++failures;
      VESKCSyslog(LOG_ERR, "%s:%d plug-in %s/%s/%s killed after %d seconds, action %d", __FILE_NAME__, __LINE__,
                  pPlugin->category.c_str(), pPlugin->name.c_str(), n.c_str(), seconds, action);
    } else if (rc != 0) {
      ++failures;
      VESKCSyslog(LOG_ERR, "%s:%d plug-in %s/%s/%s failed, action %d, status %d", __FILE_NAME__, __LINE__,
                  pPlugin->category.c_str(), pPlugin->name.c_str(), n.c_str(), action, rc);
    }
  }
  // A failed plug-in does not stop the ones after it; the action reports -1 only once all have had
  // their turn.
  if (failures) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Tells only whether the folder exists, so an empty folder also gives 1.
int VESKPluginHasPlugins(const VESKPLUGIN *pPlugin) {
  if (!pPlugin || !pPlugin->init) return 0;
  PLATFORM_GUARD_BEGIN
  return VESKCFileCheckDir(FolderOf(*pPlugin).c_str()) == 1 ? 1 : 0;
  PLATFORM_GUARD_END(0)
}

int VESKPluginHasInit(const VESKPLUGIN *pPlugin) { return pPlugin && pPlugin->init ? 1 : 0; }

void VESKPluginExit(PVESKPLUGIN pPlugin) { delete pPlugin; }

}  // extern "C"
