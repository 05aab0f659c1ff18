/* hold: read-only holds that other packages put on shares. */
#include <stdlib.h>

#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

// Shows, places and releases the read-only hold a subscriber has on a share. Status asks for the
// subscriber first and, only if there is one, for its message; the reg and unreg callbacks each
// make one library call and turn its result into an exit status. The three commands bind their
// options to the same static strings.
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
    // The subscriber and message keys exist only while the share is held, so a reader of the JSON
    // should look at held first.
    if (who) {
      doc["subscriber"] = who;
      doc["message"] = msg ? msg : "";
    }
    tavocli::PrintJson(doc);
  } else if (who) {
    // Text output passes both strings through Printable, while the JSON branch stores them as they
    // are.
    tavocli::Out() << "held by " << tavocli::Printable(who) << ": " << tavocli::Printable(msg ? msg : "") << "\n";
  } else {
    tavocli::Out() << "free\n";
  }
  return 0;
}

tavocli::Registrar holdRegistrar({"hold"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string name, who, message;
  auto *hold = tavocli::Group(app, "hold", "Read-only holds on shares");
  auto *status = hold->add_subcommand("status", "Print who holds a share read-only, and its message, or free");
  status->add_option("NAME", name, "Share name")->required();
  status->callback([&ctx] { ctx.exitCode = Status(ctx, name); });
  auto *regCmd = hold->add_subcommand("reg", "Put WHO's hold on a share (it becomes read-only), or renew it");
  regCmd->add_option("NAME", name, "Share name")->required();
  regCmd->add_option("WHO", who, "Subscriber holding the share")->required();
  regCmd->add_option("MESSAGE", message, "Message shown when the hold refuses an operation")->required();
  regCmd->callback([&ctx] {
    // Only 0 counts as success here, while the getter in Status reports failure with a negative
    // value.
    ctx.exitCode = TAVOShareAttrReadOnlyReg(name.c_str(), who.c_str(), message.c_str()) == 0
                       ? tavocli::Done(ctx, name, "held by " + who)
                       : tavocli::Fail(ctx, "cannot hold " + name);
  });
  auto *unreg = hold->add_subcommand("unreg", "Release WHO's hold on a share");
  unreg->add_option("NAME", name, "Share name")->required();
  unreg->add_option("WHO", who, "Subscriber holding the share")->required();
  unreg->callback([&ctx] {
    ctx.exitCode = TAVOShareAttrReadOnlyUnreg(name.c_str(), who.c_str()) == 0
                       ? tavocli::Done(ctx, name, "released by " + who)
                       : tavocli::Fail(ctx, "cannot release " + name);
  });
});

}  // namespace
