#pragma once
/* Directory services the unit may belong to. Stand-ins: the joined and bound states and the
 * LDAP login suffix are settings in root + "/etc/tavo/directory.conf" (keys wins_joined and
 * ldap_bound, "yes" or "no", and ldap_suffix). */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_DIRECTORY_CONF "/etc/tavo/directory.conf"

TAVO_BEGIN_DECLS
/* 1 when the unit is joined to a Windows domain, 0 when not. */
TAVO_EXPORT int TAVOWinsIsJoined(void);
/* 1 when the unit is bound to an LDAP directory, 0 when not. */
TAVO_EXPORT int TAVOLDAPIsBinded(void);
/* The directory's login suffix: length (> 0), 0 when none, -1 on failure. */
TAVO_EXPORT int TAVOLDAPLoginSuffixGet(char *szBuf, size_t cbBuf);
/* Setters for sandboxes and tests. 0 or -1. */
TAVO_EXPORT int TAVOWinsJoinedSet(int joined);
TAVO_EXPORT int TAVOLDAPBindSet(int bound, const char *szSuffix);
TAVO_END_DECLS
