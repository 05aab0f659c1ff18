#pragma once
/* Moving a share's data to another volume, or re-creating it in place with new btrfs
 * properties, keeping its name. */
#include <tavo/copy.h>
#include <tavoshare/args.h>
#include <tavoshare/common.h>

/* Moves the data of pOld to where pNew says; the share move and the transform take one.
 * The callback and its data go to the directory copy untouched. 0, or -1 with the last error. */
typedef int (*TAVOSHAREMOVER)(const TAVOSHARE *pOld, const TAVOSHARE *pNew, TAVOPROGRESSCALLBACK pfnProgress,
                              void *pUserData, PCTAVOSHAREARGS pArgs);

TAVO_BEGIN_DECLS
/* Whether the share may move from szOldPath to szNewPath: 0, or -1 with the last error
 * (ERR_INVALID_ARGUMENT, ERR_SYSTEM, ERR_NOT_ENCRYPTED for an unlocked encrypted share,
 * ERR_VOLUME_INFO_FAILED, ERR_NOT_SUPPORTED, ERR_PATH_EXISTS, ERR_VOLUME_READ_ONLY). The same
 * path passes only when pArgs asks for other btrfs properties than the share's subvolume has.
 * szDestVolume is not used. */
TAVO_EXPORT int ValidateShareMove(const TAVOSHARE *pShare, const char *szOldPath, const char *szNewPath,
                                  const char *szDestVolume, PCTAVOSHAREARGS pArgs);
/* 1 when the share's subvolume has other nodatacow or compression values than pArgs asks for,
 * 0 when they match or the folder is no subvolume, -1 on error. */
TAVO_EXPORT int ShareCheckCowCompressConvert(const TAVOSHARE *pShare, PCTAVOSHAREARGS pArgs);

/* The default mover: copies the share (plain, encrypted, encrypting or decrypting) into the
 * destination volume's temporary folder, renames it into place in one step, then carries the
 * extended-attribute folder, ACL and key files over and removes the old data. */
TAVO_EXPORT int TAVOShareMoveEntity(const TAVOSHARE *pOld, const TAVOSHARE *pNew, TAVOPROGRESSCALLBACK pfnProgress,
                                    void *pUserData, PCTAVOSHAREARGS pArgs);

/* Moves the share to szDestVolume (its own volume: re-created with the properties of pArgs).
 * The share is closed to access while it moves and reopened on every exit; SIGTERM during the
 * move ends the process in an orderly way. 0 or -1. */
TAVO_EXPORT int TAVOShareMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress,
                              void *pUserData, PCTAVOSHAREARGS pArgs);
/* The same orchestration with the caller's mover, without the snapshot-browsing unbind and
 * rebind and the check for mounts below the share. */
TAVO_EXPORT int TAVOShareCustomMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress,
                                    void *pUserData, TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs);
TAVO_END_DECLS
