#pragma once
/* Progress of long work (deletion with data, restore of a volume, and every move, copy or walk):
 * the library calls the calling thread's handler as the work advances, so a front end can draw
 * a progress bar and learn each item's outcome. Without a handler nothing is reported. */
#include <tavoshare/common.h>

#define TAVO_PROGRESS_ITEMS 0 /* done and total count items (shares, folders) */
#define TAVO_PROGRESS_BYTES 1 /* done and total count bytes */

typedef struct _TAVOSHAREPROGRESS {
  int unit;                 /* TAVO_PROGRESS_ITEMS or TAVO_PROGRESS_BYTES */
  unsigned long long done;  /* work finished so far */
  unsigned long long total; /* all the work; 0 when not known */
  const char *szItem;       /* the item just finished (a share or folder name), or NULL */
  int itemError;            /* that item's error code, 0 when it succeeded */
} TAVOSHAREPROGRESS;

/* Called in the thread doing the work; the record is valid for the call only. The library keeps
 * its own last error across the call. */
typedef void (*TAVOSHARE_PROGRESS_HANDLER)(const TAVOSHAREPROGRESS *pProgress, void *pArg);

TAVO_BEGIN_DECLS
/* Sets the calling thread's handler (NULL to stop reporting). */
TAVO_EXPORT void TAVOShareProgressHandlerSet(TAVOSHARE_PROGRESS_HANDLER handler, void *pArg);
TAVO_END_DECLS
