/* scripts/check-layers on a copy of the source tree with one include planted per case. */
#include <string>

#include "sandbox.h"

namespace {

using tavotest::Sh;

struct Plant {
  const char *file;     /* relative to the copied tree */
  const char *include;  /* the line planted */
  int status;           /* what the check must exit with */
};

TEST(LayerCheck, FailsOnEveryPlantedBadInclude) {
  char tmpl[] = "/tmp/tavo-layers-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string copy = std::string(tmpl) + "/tree";
  const std::string src = TAVO_SOURCE_DIR;
  const Plant plants[] = {
      {nullptr, nullptr, 0},  // the tree as it is
      {"tools/tavoshare/planted.cpp", "#include <tavoshare.h>", 0},
      {"tools/tavoshare/planted.cpp", "#include <tavo/errors.h>", 0},  // included by the public headers
      {"tools/tavoshare/planted.cpp", "#include <tavo/root.h>", 0},    // a listed platform service
      {"tools/tavoshare/planted.cpp", "#include <tavo/volume.h>", 1},
      {"tools/tavoshare/planted.cpp", "#include <frame/report.h>", 1},
      {"tools/tavoshare/planted.cpp", "#include \"../../src/frame/report.h\"", 1},
      {"tools/tavoshare/planted.cpp", "#include <share_internal.h>", 1},
      {"src/frame/planted.cpp", "#include \"volume_internal.h\"", 1},
      {"src/frame/planted.cpp", "#include \"../../platform/src/core_internal.h\"", 1},
      {"src/frame/planted.cpp", "#include <tavo/volume.h>", 0},
  };
  for (const auto &p : plants) {
    ASSERT_EQ(Sh("rm -rf '" + copy + "' && mkdir -p '" + copy + "/platform' '" + copy + "/docs' '" + copy +
                 "/scripts' && cd '" + src + "' && cp -r tools src include '" + copy + "/' && cp -r platform/include platform/src '" +
                 copy + "/platform/' && cp docs/design.md '" + copy + "/docs/' && cp scripts/check-layers '" + copy +
                 "/scripts/'"),
              0);
    if (p.file != nullptr) tavotest::WriteText(copy + "/" + p.file, std::string(p.include) + "\n");
    std::string out;
    EXPECT_EQ(Sh("'" + copy + "/scripts/check-layers' '" + copy + "' 2>&1", &out), p.status)
        << (p.include ? p.include : "unchanged tree") << " in " << (p.file ? p.file : "-") << "\n" << out;
    if (p.status == 1) EXPECT_NE(out.find(std::string(p.file) + ":1:"), std::string::npos) << out;
  }
  Sh(std::string("rm -rf '") + tmpl + "'");
}

}  // namespace
