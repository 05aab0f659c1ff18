/* A new share UUID, made in the process by libuuid (random where the system has entropy). */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <stdio.h>
#include <uuid/uuid.h>

extern "C" TAVO_EXPORT int ShareAttrUuidGen(char *szUuid, size_t cbUuid) {
  TAVO_CHECK_ARG(((void *)0) != szUuid, -1);
  TAVO_CHECK_ARG(SHARE_UUID_LENGTH < cbUuid, -1);
  TAVO_C_GUARD(-1, {
    uuid_t raw;
    char text[37];
    uuid_generate(raw);
    uuid_unparse_lower(raw, text);
    snprintf(szUuid, cbUuid, "%s", text);
    return 0;
  })
}
