/* hold: read-only holds that other packages put on shares. */
#include <stdlib.h>

#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int Status(tavocli::Context &ctx, const std::string &name) {
  char *who = nullptr;
  if (TAVOShareAttrReadOnlySubscriberGet(name.c_str(), &who) < 0)
    return tavocli::Fail(ctx, "cannot read the hold of " + name);
  std::unique_ptr<char, decltype(&free)> whoHold(who, &free);
  char *msg = nullptr;
  // Asking as nobody yields the holder's message.
  if (who) TAVOShareAttrReadOnlyCanReg(name.c_str(), nullptr, &msg);
  std::unique_ptr<char, decltype(&free)> msgHold(msg, &free);
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["held"] = who != nullptr;
    if (who) {
      doc["subscriber"] = who;
      doc["message"] = msg ? msg : "";
    }
    tavocli::PrintJson(doc);
  } else if (who) {
    std::cout << "held by " << who << ": " << (msg ? msg : "") << "\n";
  } else {
    std::cout << "free\n";
  }
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  static std::string name;
  auto *hold = tavocli::Group(app, "hold", "Read-only holds on shares");
  auto *status = hold->add_subcommand("status", "Print who holds a share read-only, and its message, or free");
  status->add_option("NAME", name, "Share name")->required();
  status->callback([&ctx] { ctx.exitCode = Status(ctx, name); });
});

}  // namespace
