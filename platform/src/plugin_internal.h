#pragma once
/* The plug-in runner's handle; private to the platform (and its tests). */
#include <string>
#include <utility>
#include <vector>

#include <tavo/plugin.h>

struct _VESKPLUGIN {
  bool init = false;
  std::string category;
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;
};
