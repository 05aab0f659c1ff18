#pragma once
/* NFS export rules, kept in root + "/etc/exports" in exports(5) syntax: one line per exported
 * path, `<path> <client>(<options>) ...`. The path is written with octal escapes (\040 for a
 * space, likewise tab, newline, backslash, '#', '"' and other control characters), so no share
 * path can add a line or an export. Clients and options are checked: a client holding blanks,
 * '(' or ')' or a control character, and options holding anything but [A-Za-z0-9_=,:/.@-], are
 * refused with ERR_INVALID_ARGUMENT.
 *
 * "/etc/exports_tavo" holds the same lines for the rules the system keeps for a share beside
 * the live ones (the "extended" rules re-applied after a flag change); the rule map
 * "/usr/tavo/etc/nfs_rule.map" keeps rules of shares that are gone, for restore and export.
 * Paths given are real paths (root included), as in the share database; the files store them
 * as given. With the root "/", a change also runs "exportfs -ra" when that program exists. */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_NFS_EXPORTS "/etc/exports"
#define TAVO_NFS_EXPORTS_EXT "/etc/exports_tavo"
#define TAVO_NFS_RULE_MAP "/usr/tavo/etc/nfs_rule.map"

typedef struct _TAVONFSRULE {
  char *szClient;   /* "*", a host name, an address or a network ("192.168.1.0/24") */
  char *szOptions;  /* without parentheses: "rw,sync,no_subtree_check"; may be "" */
  struct _TAVONFSRULE *next;
} TAVONFSRULE, *PTAVONFSRULE;

TAVO_BEGIN_DECLS
/* A rule (copies of both strings), NULL with ERR_OUT_OF_MEMORY or ERR_INVALID_ARGUMENT. */
TAVO_EXPORT PTAVONFSRULE TAVONFSRuleAlloc(const char *szClient, const char *szOptions);
/* Frees the whole chain; NULL allowed. */
TAVO_EXPORT void TAVONFSRuleExtFree(PTAVONFSRULE pRules);
/* The rules of szPath in the file szSysFile (TAVO_NFS_EXPORTS or TAVO_NFS_EXPORTS_EXT):
 * the number of rules (chain in *ppRules), 0 when the path has none, -1 on failure. */
TAVO_EXPORT int TAVONFSRuleExtGet(const char *szSysFile, const char *szPath, PTAVONFSRULE *ppRules);
/* Replaces every rule of szPath, in both files, by the chain (NULL: removes them). 0 or -1. */
TAVO_EXPORT int TAVONFSRuleExtSetAll(const char *szPath, const TAVONFSRULE *pRules);
/* Removes the rules of szPath from both files; 0 also when it had none. */
TAVO_EXPORT int TAVONFSRuleRemove(const char *szPath);
/* Moves the rules of szOldPath (and of paths below it) to szNewPath in both files. 0 or -1. */
TAVO_EXPORT int TAVONFSRuleChangePath(const char *szOldPath, const char *szNewPath);
/* Rules kept in the rule map for a share that left (by name, mount path and device key; the
 * last two may be NULL): count, 0 none, -1 failure. Set stores them (NULL chain: forgets). */
TAVO_EXPORT int TAVONFSRuleExtMapGet(const char *szName, const char *szMountPath, const char *szDeviceKey, PTAVONFSRULE *ppRules);
TAVO_EXPORT int TAVONFSRuleExtMapSet(const char *szName, const char *szMountPath, const char *szDeviceKey, const TAVONFSRULE *pRules);
/* Rules kept in the rule map under a GUID (external volumes): count, 0 none, -1 failure. */
TAVO_EXPORT int TAVONFSRuleGetByGUID(const char *szGuid, PTAVONFSRULE *ppRules);
TAVO_EXPORT int TAVONFSRuleSetByGUID(const char *szGuid, const TAVONFSRULE *pRules);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct NFSRuleDeleter { void operator()(TAVONFSRULE *p) const { TAVONFSRuleExtFree(p); } };
using NFSRulePtr = std::unique_ptr<TAVONFSRULE, NFSRuleDeleter>;
}  // namespace tavo
#endif
