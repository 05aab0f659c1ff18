/* external export: publish a mounted partition of an external disk as a share. */
#include <string>

#include <tavoshare.h>

#include "registry.h"

namespace {

// Publishes an already mounted partition of an external disk as a share. The parser fills
// ExportOptions and admits only usb or esata as the bus; Export maps that word to the library's
// constant and makes a single library call.
struct ExportOptions {
  std::string device, mountPath, bus;
};

int Export(tavocli::Context &ctx, const ExportOptions &o) {
  // Any word other than usb becomes eSATA, which is right only because the IsMember check below
  // admits no third one. A new bus needs a change in both places.
  int bus = o.bus == "usb" ? TAVO_EXTERNAL_BUS_USB : TAVO_EXTERNAL_BUS_ESATA;
  if (TAVOShareExternalVolExport(o.device.c_str(), o.mountPath.c_str(), bus) != 0)
    return tavocli::Fail(ctx, "cannot export " + o.device + " at " + o.mountPath);
  return tavocli::Done(ctx, o.mountPath, "exported");
}

tavocli::Registrar externalRegistrar({"external"}, [](CLI::App &app, tavocli::Context &ctx) {
  static ExportOptions o;
  auto *external = tavocli::Group(app, "external", "Shares of external disks");
  auto *cmd = external->add_subcommand("export", "Publish a mounted partition of a USB or eSATA disk as a share");
  cmd->add_option("DEVICE", o.device, "The partition's device path (/dev/sdq1)")->required();
  cmd->add_option("MOUNTPATH", o.mountPath, "Where the partition is mounted")->required();
  cmd->add_option("--bus", o.bus, "usb or esata")->required()->check(CLI::IsMember({"usb", "esata"}));
  cmd->callback([&ctx] { ctx.exitCode = Export(ctx, o); });
});

}  // namespace
