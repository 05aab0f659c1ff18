/* Reading attribute files and recognising UUID texts. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace tavo::attr {

namespace {

/* Errors that say what is at the path (nothing, a link loop, a folder), not that reading it
 * failed for the moment. */
bool IsShapeError(int err) { return err == ENOENT || err == ELOOP || err == ENOTDIR || err == EISDIR; }

}  // namespace

// Reads the whole leaf into memory, then parses it and accepts only an object. Open, read and
// allocation failures go through one lambda that sorts them into damaged, link or unreadable.
// ShareAttrGet moves the file aside only when it is damaged, so this sorting decides whether a
// file survives a failure.
JsonPtr ParseObjectFile(const AttrFolder &folder, bool *pUnreadable) {
  auto failed = [&](int err) -> JsonPtr {
    bool link = folder.IsLink(folder.leaf());
    bool damaged = !link && IsShapeError(err);
    if (pUnreadable) *pUnreadable = !damaged;
    TAVO_ERR_SET(damaged ? ERR_BAD_FORMAT : link ? ERR_SYMLINK : ERR_OPEN_FAILED);
    return nullptr;
  };
  if (pUnreadable) *pUnreadable = false;
  int fd = folder.Open(folder.leaf(), O_RDONLY);
  if (fd < 0) return failed(errno);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int err = errno;
      close(fd);
      return failed(err);
    }
    break;
  }
  close(fd);
  json_tokener *tok = json_tokener_new();
  // ENOMEM is no shape error, so a memory shortage counts as unreadable, not as damage.
  if (!tok) return failed(ENOMEM);
  JsonPtr obj(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
  json_tokener_free(tok);
  // An empty file yields no object and ends here as damaged, with *pUnreadable still false.
  if (!obj || !json_object_is_type(obj.get(), json_type_object)) {
    TAVO_ERR_SET(ERR_BAD_FORMAT);
    return nullptr;
  }
  return obj;
}

bool IsUuidText(const char *text) {
  if (!text || strlen(text) != SHARE_UUID_LENGTH) return false;
  for (int i = 0; i < SHARE_UUID_LENGTH; ++i) {
    // Groups of 8-4-4-4-12 put the dashes at 8, 8+1+4=13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace tavo::attr
