#pragma once
/* Per-thread last error: a code, the source module and line that raised it. */
#include <tavo/export.h>

#define ERR_NONE 0x0000
#define ERR_BUFFER_TOO_SMALL 0x0100
#define ERR_OUT_OF_MEMORY 0x0200
#define ERR_LOCK_FAILED 0x0400
#define ERR_UNLOCK_FAILED 0x0500
#define ERR_FILE_NOT_FOUND 0x0700
#define ERR_FILE_EXISTS 0x0800
#define ERR_OPEN_FAILED 0x0900
#define ERR_READ_FAILED 0x0A00
#define ERR_WRITE_FAILED 0x0B00
#define ERR_CREATE_FAILED 0x0C00
#define ERR_INVALID_ARGUMENT 0x0D00
#define ERR_BAD_SHARE_NAME 0x1200
#define ERR_SHARE_EXISTS 0x1300
#define ERR_SHARE_NOT_FOUND 0x1400
/* The stored share is no longer the record a compare-and-set update started from. */
#define ERR_SHARE_CHANGED 0x1500
#define ERR_INVALID_PASSWORD 0x1B00
#define ERR_NOT_FOUND 0x2000
#define ERR_STAT_FAILED 0x2700
#define ERR_RENAME_FAILED 0x2800
#define ERR_NO_SPACE 0x2900
#define ERR_OPERATION_FAILED 0x2A00
#define ERR_CONFIG_RESTORE_FAILED 0x2B00
#define ERR_UNMOUNT_FAILED 0x2C00
#define ERR_REMOVE_FAILED 0x3900
#define ERR_MOVE_FAILED 0x3A00
#define ERR_COPY_FAILED 0x3B00
#define ERR_MKDIR_FAILED 0x3C00
#define ERR_BAD_FORMAT 0x4000
#define ERR_BACKUP_RUNNING 0x6400
#define ERR_MOUNT_ENUM_FAILED 0x6A00
#define ERR_SYSTEM 0x8100
#define ERR_VOLUME_INFO_FAILED 0x8300
#define ERR_VOLUME_READ_ONLY 0x8400
#define ERR_MOUNT_POINT 0x9A00
#define ERR_NOT_DIRECTORY 0xA000
#define ERR_SYMLINK 0xA100 /* a path below a volume is a symbolic link; it is not followed */
#define ERR_WRONG_PASSWORD 0xA800
#define ERR_KEY_FILE_MISSING 0xA900
#define ERR_BAD_SHARE_PATH 0xBE00
#define ERR_ACL_NOT_SUPPORTED 0xD700
#define ERR_NOT_SUPPORTED 0xD900
#define ERR_PATH_EXISTS 0xE700
#define ERR_NOT_ENCRYPTED 0xE800
#define ERR_READ_ONLY_HELD 0xF400

TAVO_BEGIN_DECLS
TAVO_EXPORT void VESKCErrSetEx(int code, const char *szFile, int line);
TAVO_EXPORT int VESKCErrGet(void);
TAVO_EXPORT const char *VESKCErrorGetFile(void);
TAVO_EXPORT int VESKCErrorGetLine(void);
/* Symbolic name of a code ("ERR_SHARE_NOT_FOUND"); "ERR_UNKNOWN" for codes outside the table. */
TAVO_EXPORT const char *VESKCErrName(int code);
TAVO_END_DECLS

/* Sets the last error with the calling module's base name and line. */
#define VESKCErrSet(code) VESKCErrSetEx((code), __FILE_NAME__, __LINE__)

#ifdef __cplusplus
namespace tavo {
/* Saves the last error and puts it back when it goes out of scope, so a notification or a
 * clean-up cannot replace the code the caller must see. */
class ErrorStateSaver {
 public:
  ErrorStateSaver() : code_(VESKCErrGet()), file_(VESKCErrorGetFile()), line_(VESKCErrorGetLine()) {}
  ~ErrorStateSaver() { VESKCErrSetEx(code_, file_, line_); }
  ErrorStateSaver(const ErrorStateSaver &) = delete;
  ErrorStateSaver &operator=(const ErrorStateSaver &) = delete;
 private:
  int code_;
  const char *file_;
  int line_;
};
}  // namespace tavo
#endif
