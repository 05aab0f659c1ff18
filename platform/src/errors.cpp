/* Per-thread last error. */
#include <tavo/errors.h>

namespace {

// Records a code, source file and line for each thread and turns codes into names. VESKCErrSetEx
// replaces all three fields together, so the getters describe one and the same failure. Nothing
// here resets the record on success, so it is meaningful only after a call has reported failure.
struct LastError {
  int code = ERR_NONE;
  const char *file = "";
  int line = 0;
};

/* Each thread reports its own failures: a library call in one thread must not see the
 * code another thread set a moment ago. */
thread_local LastError tLastError;

struct ErrName {
  int code;
  const char *name;
};

// The operator # takes the argument unexpanded, so one mention of a constant yields both its value
// and its spelling.
#define ERR_ENTRY(x) {x, #x}
// Searched from the top; a constant without a row here is reported as ERR_UNKNOWN.
const ErrName kErrNames[] = {
    ERR_ENTRY(ERR_NONE),
    ERR_ENTRY(ERR_BUFFER_TOO_SMALL),
    ERR_ENTRY(ERR_OUT_OF_MEMORY),
    ERR_ENTRY(ERR_LOCK_FAILED),
    ERR_ENTRY(ERR_UNLOCK_FAILED),
    ERR_ENTRY(ERR_FILE_NOT_FOUND),
    ERR_ENTRY(ERR_FILE_EXISTS),
    ERR_ENTRY(ERR_OPEN_FAILED),
    ERR_ENTRY(ERR_READ_FAILED),
    ERR_ENTRY(ERR_WRITE_FAILED),
    ERR_ENTRY(ERR_CREATE_FAILED),
    ERR_ENTRY(ERR_INVALID_ARGUMENT),
    ERR_ENTRY(ERR_BAD_SHARE_NAME),
    ERR_ENTRY(ERR_SHARE_EXISTS),
    ERR_ENTRY(ERR_SHARE_NOT_FOUND),
    ERR_ENTRY(ERR_SHARE_CHANGED),
    ERR_ENTRY(ERR_INVALID_PASSWORD),
    ERR_ENTRY(ERR_NOT_FOUND),
    ERR_ENTRY(ERR_STAT_FAILED),
    ERR_ENTRY(ERR_RENAME_FAILED),
    ERR_ENTRY(ERR_NO_SPACE),
    ERR_ENTRY(ERR_OPERATION_FAILED),
    ERR_ENTRY(ERR_CONFIG_RESTORE_FAILED),
    ERR_ENTRY(ERR_UNMOUNT_FAILED),
    ERR_ENTRY(ERR_REMOVE_FAILED),
    ERR_ENTRY(ERR_MOVE_FAILED),
    ERR_ENTRY(ERR_COPY_FAILED),
    ERR_ENTRY(ERR_MKDIR_FAILED),
    ERR_ENTRY(ERR_BAD_FORMAT),
    ERR_ENTRY(ERR_BACKUP_RUNNING),
    ERR_ENTRY(ERR_MOUNT_ENUM_FAILED),
    ERR_ENTRY(ERR_SYSTEM),
    ERR_ENTRY(ERR_VOLUME_INFO_FAILED),
    ERR_ENTRY(ERR_VOLUME_READ_ONLY),
    ERR_ENTRY(ERR_MOUNT_POINT),
    ERR_ENTRY(ERR_NOT_DIRECTORY),
    ERR_ENTRY(ERR_SYMLINK),
    ERR_ENTRY(ERR_WRONG_PASSWORD),
    ERR_ENTRY(ERR_KEY_FILE_MISSING),
    ERR_ENTRY(ERR_BAD_SHARE_PATH),
    ERR_ENTRY(ERR_ACL_NOT_SUPPORTED),
    ERR_ENTRY(ERR_NOT_SUPPORTED),
    ERR_ENTRY(ERR_PATH_EXISTS),
    ERR_ENTRY(ERR_NOT_ENCRYPTED),
    ERR_ENTRY(ERR_READ_ONLY_HELD),
};
#undef ERR_ENTRY

}  // namespace

extern "C" {

void VESKCErrSetEx(int code, const char *szFile, int line) {
  // Only the low 16 bits are kept: -1 is stored as 65535.
  tLastError.code = code & 0xFFFF;
  // The pointer is stored, not the text, so the string must outlive the record, as a literal does.
  // Null becomes an empty string.
  tLastError.file = szFile ? szFile : "";
  tLastError.line = line;
}

int VESKCErrGet(void) { return tLastError.code; }

const char *VESKCErrorGetFile(void) { return tLastError.file; }

int VESKCErrorGetLine(void) { return tLastError.line; }

// The result is a string literal, never null, and must not be freed.
const char *VESKCErrName(int code) {
  for (const ErrName &e : kErrNames)
    if (e.code == code) return e.name;
  return "ERR_UNKNOWN";
}

}  // extern "C"
