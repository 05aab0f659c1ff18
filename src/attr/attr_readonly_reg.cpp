/* Putting a subscriber's read-only hold on a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/holds.h>

#include <strings.h>

namespace {

/* The hold as it is to be stored: the stored one (other members kept) with the subscriber and
 * its new message. */
int NewHold(json_object *current, const char *szWho, const char *szMsg, tavo::attr::JsonPtr &next) {
  if (!current) {
    next.reset(json_object_new_object());
  } else {
    // The check refuses another subscriber's hold and any malformed one.
    if (ShareAttrReadOnlyCheck(current, szWho, nullptr) < 0) return -1;
    json_object *copy = nullptr;
    if (json_object_deep_copy(current, &copy, nullptr) != 0) copy = nullptr;
    next.reset(copy);
  }
  if (!next) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  if (!json_object_object_get_ex(next.get(), "subscriber", nullptr) &&
      json_object_object_add(next.get(), "subscriber", json_object_new_string(szWho)) != 0) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  if (json_object_object_add(next.get(), "report_msg", json_object_new_string(szMsg)) != 0) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareAttrReadOnlyReg(const char *szShareName, const char *szWho, const char *szMsg) {
  // Arguments.
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_CHECK_ARG(((void *)0) != szWho, -1);
  TAVO_CHECK_ARG('\0' != *szWho, -1);
  TAVO_CHECK_ARG(NULL != szMsg, -1);
  if (strcasecmp(szShareName, "homes") == 0) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  TAVO_C_GUARD(-1, {
    // The share must exist.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    // The subscriber's hold, read and written in one exclusive hold of the attribute lock: two subscribers
    // registering a free share at once cannot both find it free.
    tavo::attr::JsonPtr previous;
    tavo::attr::JsonPtr written;
    int rc = tavo::attr::ShareAttrChange(share.get(), SHARE_ATTR_READONLY, true,
                                         [&](json_object *current, tavo::attr::JsonPtr &next) {
                                           previous.reset(current ? json_object_get(current) : nullptr);
                                           int decision = NewHold(current, szWho, szMsg, next);
                                           if (decision > 0) written.reset(json_object_get(next.get()));
                                           return decision;
                                         });
    if (rc < 0) return -1;
    // The read-only flag in force before the hold, kept for its release.
    int readOnly = 0;
    if (VESKShareIsReadOnlyGet(share.get(), &readOnly) == 0 && readOnly) return 0;
    // Read-only while held.
    if (ShareAttrReadOnlyFlagApply(share.get(), 1) == 0) return 0;
    ShareAttrReadOnlyRollback(share.get(), written.get(), previous.get());
    return -1;
  })
}
