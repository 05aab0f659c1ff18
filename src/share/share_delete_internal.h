#pragma once
/* Pieces of share deletion that its own sources share. */
#include <tavoshare.h>

#include <vector>

#include "frame/report.h"
#include "frame/share_db_transaction.h"

/* The deletion's lines for a transaction that could not start. */
#define SHARE_DELETE_LOG_TXN_FAILURE(txn)                             \
  do {                                                                \
    if ((txn).locked()) TAVO_LOG(LOG_ERR, "Connot open the database."); \
    else TAVO_LOG(LOG_ERR, "Cannot lock smb.conf.");                  \
  } while (0)

namespace tavo {

/* What the "share_delete" plug-ins are told: the batch as the caller gave it, each item's
 * current code and the batch result. */
struct ShareDeletePluginContext {
  VESKPLUGIN *plugin = nullptr;
  const int *codes = nullptr;      /* one per item */
  int result = 0;
  int count = 0;
  TAVOSHARE *const *records = nullptr; /* one per item, NULL for names not found */
  int removeData = 0;
};

}  // namespace tavo

/* Sets the plug-in arguments of the batch; 0 or -1. */
int ShareDeletePluginArgsSet(const tavo::ShareDeletePluginContext *pContext);
/* Deletes one share of a batch but for its database entry and right-map section, which the batch
 * removes for all its shares at once; item `index` of pResult gets its code, *pDataRemoved tells
 * whether data was removed. 0 or -1. */
int ShareDeleteOne(PTAVOSHARE pShare, PVESKCMRESULT pResult, int index, int removeData,
                   PVESKSZLIST *ppMovedList, TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg,
                   bool *pDataRemoved);
/* Removes the right-map sections of deleted shares in one write (failures are logged). */
void ShareDeleteMapSections(const std::vector<const char *> &names);
/* The system event of a deleted share: its data removed, or kept. */
void ShareDeleteEventLog(const TAVOSHARE *share, bool dataRemoved);
/* Renames szPath into its volume's "@tmp" under a time-stamped name and appends the new path
 * to *ppMovedList. 0 or -1. */
int ShareMove2Tmp(const char *szPath, int fsType, PVESKSZLIST *ppMovedList);
/* The copy destinations are read once per process; this makes the next deletion read them
 * again (for tests that change them). */
void ShareDeleteCopyTargetsForget();
