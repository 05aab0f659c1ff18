/* volume list: the volumes under the root. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int VolumeList(tavocli::Context &ctx) {
  VESKSZLIST *raw = nullptr;
  if (TAVOShareVolumeEnum(&raw) < 0) return tavocli::Fail(ctx, "cannot enumerate the volumes");
  tavo::SzListPtr paths(raw);
  // Made an array from the start, so a system without volumes prints [] and not null.
  Json::Value doc(Json::arrayValue);
  for (size_t i = 0; i < VESKCSzListCount(paths.get()); ++i) {
    // Declared inside the loop and zeroed, so no field of one volume carries over to the next.
    TAVOSHAREVOLUME vol{};
    // A volume that cannot be read is left out, and the exit status stays 0.
    if (TAVOShareVolumeGet(VESKCSzListGet(paths.get(), i), &vol) < 0) continue;  // gone meanwhile
    if (ctx.json) {
      Json::Value v;
      v["path"] = vol.szPath;
      v["real_path"] = vol.szRealPath;
      v["fs_type"] = vol.szFsType;
      v["location_type"] = vol.locType;
      v["writable"] = vol.writable != 0;
      v["acl"] = vol.aclSupport != 0;
      v["declared"] = vol.declared != 0;
      v["uuid"] = vol.szUuid;
      doc.append(v);
    } else {
      // Text rows go out as they are found, separated by tabs, such as "/volume1", "btrfs", "rw",
      // "mounted". The JSON form is collected and printed once after the loop, to remain a single
      // document.
      tavocli::Out() << vol.szPath << "\t" << vol.szFsType << "\t" << (vol.writable ? "rw" : "ro") << "\t"
                << (vol.declared ? "declared" : "mounted") << "\n";
    }
  }
  if (ctx.json) tavocli::PrintJson(doc);
  return 0;
}

tavocli::Registrar volumeRegistrar({"volume"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *volume = tavocli::Group(app, "volume", "Volumes");
  auto *list = volume->add_subcommand("list", "List the volumes");
  list->callback([&ctx] { ctx.exitCode = VolumeList(ctx); });
});

}  // namespace
