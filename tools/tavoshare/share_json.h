#pragma once
/* The share record as the JSON object that `show`, `list` and the changing commands print. */
#include <json/json.h>

struct _TAVOSHARE;

namespace tavocli {

Json::Value ShareToJson(const struct _TAVOSHARE *pShare);

}  // namespace tavocli
