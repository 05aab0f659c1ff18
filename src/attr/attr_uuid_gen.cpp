/* A new share UUID from the system's generator. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/exec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
constexpr const char *kUuidGen = "/usr/bin/uuidgen";
struct FreeDeleter { void operator()(char *p) const { free(p); } };
using LinePtr = std::unique_ptr<char, FreeDeleter>;
}

extern "C" TAVO_EXPORT int ShareAttrUuidGen(char *szUuid, size_t cbUuid) {
  TAVO_CHECK_ARG(((void *)0) != szUuid, -1);
  TAVO_CHECK_ARG(SHARE_UUID_LENGTH < cbUuid, -1);
  TAVO_C_GUARD(-1, {
    FILE *fp = VESKCPopen(kUuidGen, "r", nullptr);
    if (!fp) {
      TAVO_LOG(LOG_ERR, "failed to execute %s (%m)", kUuidGen);
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, fp);
    VESKCPclose(fp);
    LinePtr hold(line);
    if (n <= 0) {
      TAVO_ERR_SET(ERR_READ_FAILED);
      return -1;
    }
    if (line[n - 1] == '\n') line[n - 1] = '\0';
    // The text becomes a file name in the system location; a generator printing anything
    // else is not trusted with that.
    if (!tavo::attr::IsUuidText(line)) {
      TAVO_ERR_SET(ERR_READ_FAILED);
      return -1;
    }
    snprintf(szUuid, cbUuid, "%s", line);
    return 0;
  })
}
