#pragma once
/* The share attribute store: small per-share JSON facts kept outside the share database.
 * Each attribute lives in one of two locations: the file "TAVO@.attr" in the share folder's
 * extended-attribute folder (it moves with the share and carries the share's UUID), or a file
 * named by that UUID under /usr/tavo/etc/tavoshare.attr. One system-wide lock, nesting per
 * thread, serialises readers (shared) and writers (exclusive); files are replaced whole. */
#include <tavoshare/common.h>

struct json_object;

/* Characters of a share UUID ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"); buffers hold more. */
#define SHARE_UUID_LENGTH 36

/* Attribute IDs. */
#define SHARE_ATTR_UUID 0u     /* "uuid", in the share's own folder */
#define SHARE_ATTR_READONLY 1u /* "readonly", in the system location */

/* Locations. */
#define SHARE_ATTR_LOC_SHARE 1
#define SHARE_ATTR_LOC_SYSTEM 2

/* Names of the files and folders of the store (system paths). */
#define SHARE_ATTR_FILE_NAME "TAVO@.attr"
#define SHARE_ATTR_SYSTEM_DIR "/usr/tavo/etc/tavoshare.attr"
#define SHARE_ATTR_LOCK_FILE "/run/tavosdk/lock/lock_shareattr"

/* Lock operation bits (flock's). */
#define SHARE_ATTR_LOCK_SH 1
#define SHARE_ATTR_LOCK_EX 2
#define SHARE_ATTR_LOCK_NB 4
#define SHARE_ATTR_LOCK_UN 8

typedef struct _SHARE_ATTR_INFO {
  const char *szKey; /* JSON member name; constant, not owned by the caller */
  int location;      /* SHARE_ATTR_LOC_* */
} SHARE_ATTR_INFO;

TAVO_BEGIN_DECLS
/* The table row of an attribute ID. 0, or -1 (ERR_INVALID_ARGUMENT for an ID above 1 or a
 * NULL record). */
TAVO_EXPORT int ShareAttrInfoGet(unsigned int id, SHARE_ATTR_INFO *pInfo);
/* The attribute file of the share for a location, healed first: a damaged file is moved
 * aside, and a missing or damaged in-share file is replaced by one with a new UUID.
 * 0, or -1 (ERR_BUFFER_TOO_SMALL when the path does not fit). */
TAVO_EXPORT int ShareAttrConfigPathGet(const TAVOSHARE *pShare, int location, char *szPath, size_t cbPath);
/* 0 when the file is acceptable for its location, else -1 with ERR_FILE_NOT_FOUND,
 * ERR_BAD_FORMAT or ERR_NOT_FOUND. */
TAVO_EXPORT int ShareAttrConfigHealthCheck(const char *szPath, int location);
/* Moves a damaged file aside to "<path>.bad.<seconds>"; szReason (optional) goes to the log. */
TAVO_EXPORT int ShareAttrBadConfigRename(const char *szPath, const char *szReason);
/* A new UUID text (36 characters, lower case) from /usr/bin/uuidgen; cbUuid must exceed 36. */
TAVO_EXPORT int ShareAttrUuidGen(char *szUuid, size_t cbUuid);
/* Takes the attribute lock: op is SHARE_ATTR_LOCK_SH or _EX, optionally | _NB (101 tries,
 * 50 ms apart). Nests per thread; an exclusive hold covers nested shared requests; a shared
 * hold is never upgraded (ERR_LOCK_FAILED). */
TAVO_EXPORT int ShareAttrConfigLock(int op);
/* Releases one level of the attribute lock; 0 also when not held. */
TAVO_EXPORT int ShareAttrConfigUnlock(void);
/* Writes a JSON object to szPath atomically (temporary file, fsync, rename), mode 0644. */
TAVO_EXPORT int ShareAttrConfigDump(const char *szPath, struct json_object *pValueObj);
/* The attribute's value with a new reference (release with json_object_put), or NULL
 * (ERR_FILE_NOT_FOUND: no file; ERR_NOT_FOUND: no member; ERR_BAD_FORMAT: unreadable file). */
TAVO_EXPORT struct json_object *ShareAttrGet(const TAVOSHARE *pShare, unsigned int id);
/* Stores value under the attribute's member, keeping the file's other members; NULL removes
 * the member. The store takes its own reference. 0 or -1. */
TAVO_EXPORT int ShareAttrSet(const TAVOSHARE *pShare, unsigned int id, struct json_object *value);
/* The share's UUID, created on first use. cbUuid must exceed SHARE_UUID_LENGTH. 0 or -1. */
TAVO_EXPORT int TAVOShareUuidGet(const TAVOSHARE *pShare, char *szUuid, size_t cbUuid);

/* The "share_attr_set" plug-ins of the category "share", told that an attribute of a share
 * changed: Init prepares the runner with SHARE_NAME, SHARE_ATTR_ID and SHARE_ATTR_NAME (after
 * a failure of these the runner stays open for Exit); Action sets RESULT and runs the
 * plug-ins for one action (TAVO_PLUGIN_ACTION_PRE / _POST), returning the runner's result;
 * Exit closes the runner. */
TAVO_EXPORT int ShareAttrSetPluginInit(PVESKPLUGIN *ppPlugin, const char *szShareName, unsigned int attrId);
TAVO_EXPORT int ShareAttrSetPluginAction(int action, PVESKPLUGIN pPlugin, int result);
TAVO_EXPORT int ShareAttrSetPluginExit(PVESKPLUGIN pPlugin);
TAVO_END_DECLS
