/* Whole-file JSON load and save for key-store files. */
#include <errno.h>

#include <json/json.h>

#include <memory>
#include <sstream>

#include <tavo/file.h>

#include "keymanager/keymanager_internal.h"

namespace tavo::km {

// Loads and saves whole JSON files and reports a failure as false with errno set, so that a caller
// can log it with %m. Errno is cleared before the file call, and a failure that leaves it at 0
// becomes EIO.
bool JsonFromFile(const std::string &path, Json::Value &value) {
  std::string text;
  errno = 0;
  if (!tavo::ReadFile(path, text)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    // EBADMSG tells malformed JSON, extra text after the value included, from a read error.
    errno = EBADMSG;
    return false;
  }
  return true;
}

bool JsonToFile(const std::string &path, const Json::Value &value, unsigned int mode) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  std::string text = Json::writeString(builder, value) + "\n";
  errno = 0;
  if (tavo::WriteFileAtomic(path, text, mode)) return true;
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace tavo::km
