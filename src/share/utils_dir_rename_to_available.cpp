// Renaming a folder found on disk to a free share name.
#include <stdio.h>

#include <string>

#include <tavoshare/links.h>

#include "frame/report.h"

// Moves a folder inside szDir to a name that the free-name search accepts. The search overwrites
// szName in place, so the old path is built before it runs; when the rename itself fails, szName
// already holds the new name.
int RenameDirToAvailable(char *szName, const char *szDir) {
  TAVO_C_GUARD(-1, {
    if (!szName || !szDir) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string oldPath = std::string(szDir) + "/" + szName;
    if (FindAvailableShareName(szName, szDir) != 0) return -1;
    std::string newPath = std::string(szDir) + "/" + szName;
    if (rename(oldPath.c_str(), newPath.c_str()) != 0) {
      TAVO_LOG(LOG_ERR, "failed to rename [%s] to [%s], errno=%m ", oldPath.c_str(), newPath.c_str());
      return -1;
    }
    return 0;
  })
}
