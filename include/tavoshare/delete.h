#pragma once
/* Share deletion: a batch of shares given by name, each with its side data, its folder
 * (removed or kept) and its database entry. */
#include <tavoshare/common.h>

/* The on-disk part of deleting one share. It appends to *ppMovedList the new path of every
 * folder it renamed aside (the batch removes them together at its end) and returns 0 on
 * success, non-zero with the last error set on failure. */
typedef int (*TAVOSHARE_DELETE_REMOVER)(PTAVOSHARE pShare, int removeData, PVESKSZLIST *ppMovedList,
                                        void *pArg);

TAVO_BEGIN_DECLS
/* Deletes the named shares with the default remover. removeData non-zero removes their data,
 * 0 keeps the folders. *ppResult is replaced by a new multi-result record (the caller frees it)
 * holding one code per name, in list order: 0 deleted, 0x2A00 not processed, else the error
 * that stopped it. 0 when at least one share was deleted or none of the names was found,
 * -1 otherwise. */
TAVO_EXPORT int TAVOShareDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult);
/* The same with a caller-supplied remover (called with pRemoverArg). */
TAVO_EXPORT int TAVOShareCustomDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult,
                                      TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg);
/* Removes an encryption share's key files and its extended-attribute folder; nothing for a
 * plain share. */
TAVO_EXPORT void RemoveEncryptionKeys(const TAVOSHARE *pShare);
/* The default remover: unmounts what lies below the folder, then deletes the subvolume or
 * renames the folder into its volume's "@tmp". */
TAVO_EXPORT int ShareDeleteEntity(PTAVOSHARE pShare, int removeData, PVESKSZLIST *ppMovedList, void *pArg);
TAVO_END_DECLS
