/* volume list: the volumes under the root. */
#include <iostream>

#include <tavo/root.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

const char *FsTypeName(int type) {
  static const char *const names[] = {"other", "ext3", "ext4", "btrfs", "vfat", "ntfs", "exfat", "hfsplus"};
  return type >= 0 && type <= 7 ? names[type] : "unknown";
}

int VolumeList(tavocli::Context &ctx) {
  VESKSZLIST *raw = nullptr;
  if (TAVOVolumeEnum(&raw) < 0) return tavocli::Fail(ctx, "cannot enumerate the volumes");
  tavo::SzListPtr mounts(raw);
  Json::Value doc(Json::arrayValue);
  for (size_t i = 0; i < VESKCSzListCount(mounts.get()); ++i) {
    TAVOVOLINFO info{};
    if (TAVOMountVolInfoGet(VESKCSzListGet(mounts.get(), i), &info) < 0) continue;
    std::string sysPath = tavo::RootStrip(info.szMountPath);
    if (ctx.json) {
      Json::Value v;
      v["path"] = sysPath;
      v["real_path"] = info.szMountPath;
      v["fs_type"] = FsTypeName(info.fsType);
      v["location_type"] = info.locType;
      v["writable"] = info.writable != 0;
      v["acl"] = info.aclSupport != 0;
      v["declared"] = info.declared != 0;
      v["uuid"] = info.szUuid;
      doc.append(v);
    } else {
      std::cout << sysPath << "\t" << FsTypeName(info.fsType) << "\t" << (info.writable ? "rw" : "ro") << "\t"
                << (info.declared ? "declared" : "mounted") << "\n";
    }
  }
  if (ctx.json) tavocli::PrintJson(doc);
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  auto *volume = tavocli::Group(app, "volume", "Volumes");
  auto *list = volume->add_subcommand("list", "List the volumes");
  list->callback([&ctx] { ctx.exitCode = VolumeList(ctx); });
});

}  // namespace
