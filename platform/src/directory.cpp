/* Directory-service states: settings under the root standing in for the domain and LDAP
 * clients. */
#include <tavo/directory.h>
#include <tavo/errors.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>

#include <string.h>

#include <new>
#include <string>

namespace {
// Keeps the domain-join and LDAP-bind states as keys of one settings file under the root, where
// the setters write and the getters read. No exception leaves the entry points: the two yes-or-no
// queries then answer 0, the others set ERR_SYSTEM and return -1.
std::string Conf() { return tavo::RootPath(TAVO_DIRECTORY_CONF); }
int IsYes(const char *szKey) {
  char buf[16];
  // A missing key, a failed read and anything but a lower-case yes all count as no.
  return VESKCFileGetKeyValue(Conf().c_str(), szKey, buf, sizeof(buf), 0) > 0 && strcmp(buf, "yes") == 0 ? 1 : 0;
}
}  // namespace

int TAVOWinsIsJoined(void) {
  try { return IsYes("wins_joined"); } catch (...) { return 0; }
}

int TAVOLDAPIsBinded(void) {
  try { return IsYes("ldap_bound"); } catch (...) { return 0; }
}

int TAVOLDAPLoginSuffixGet(char *szBuf, size_t cbBuf) {
  try {
    if (!szBuf || cbBuf == 0) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
    // Emptied first, so strlen below has a terminated string even when no value is found.
    szBuf[0] = '\0';
    int rc = VESKCFileGetKeyValue(Conf().c_str(), "ldap_suffix", szBuf, cbBuf, 0);
    return rc < 0 ? -1 : static_cast<int>(strlen(szBuf));
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

int TAVOWinsJoinedSet(int joined) {
  try {
    return VESKCFileSetKeyValue(Conf().c_str(), "wins_joined", joined ? "yes" : "no", 0) == 0 ? 0 : -1;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

int TAVOLDAPBindSet(int bound, const char *szSuffix) {
  try {
    if (VESKCFileSetKeyValue(Conf().c_str(), "ldap_bound", bound ? "yes" : "no", 0) != 0) return -1;
    return VESKCFileSetKeyValue(Conf().c_str(), "ldap_suffix", szSuffix ? szSuffix : "", 0) == 0 ? 0 : -1;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}
