/* Whole-file load and save of a JSON document. */
#include <tavo/json.h>

#include <errno.h>

#include <tavo/file.h>

namespace Json {

// Parsing goes into a separate value that is swapped in after success, so a failed load leaves
// this one unchanged.
bool Value::fromFile(const std::string &path) {
  std::string text;
  errno = 0;
  if (!tavo::ReadFile(path, text)) {
    // A failure that set no errno becomes EIO, so callers can rely on errno after false.
    if (errno == 0) errno = EIO;
    return false;
  }
  CharReader::Options options;
  options.failIfExtra = true;
  Value parsed;
  if (!CharReader(options).parse(text.data(), text.data() + text.size(), &parsed, nullptr)) {
    errno = EBADMSG;
    return false;
  }
  swap(parsed);
  return true;
}

bool Value::toFile(const std::string &path, unsigned int mode) const {
  errno = 0;
  if (tavo::WriteFileAtomic(path, toStyledString(), mode)) return true;
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace Json
