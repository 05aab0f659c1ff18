#pragma once
/* Where `create` and `create-default` put a new share. */
#include <string>

#include "output.h"

struct _TAVOSHARE;

namespace tavocli {

/* The path the library gives the share of that name on the volume (a system path, "/volume1").
 * 0 with the path set, or the exit status after reporting that there is no such volume. */
int NewSharePath(const Context &ctx, const std::string &volume, const std::string &name, std::string &path);
/* The failure of a creation, from the last error, named by its cause. Returns kExitFailed. */
int CreateFailed(const Context &ctx, const std::string &volume, const std::string &name);

}  // namespace tavocli
