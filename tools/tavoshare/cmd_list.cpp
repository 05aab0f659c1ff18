/* list, show: the shares in the database. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int List(tavocli::Context &ctx) {
  VESKSZLIST *raw = nullptr;
  if (VESKShareEnum(&raw, nullptr) < 0) return tavocli::Fail(ctx, "cannot read the share database");
  tavo::SzListPtr names(raw);
  Json::Value doc(Json::arrayValue);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(VESKCSzListGet(names.get(), i), &share) < 0) continue;  // removed meanwhile
    tavo::SharePtr hold(share);
    if (ctx.json) {
      doc.append(tavocli::ShareToJson(share));
    } else {
      std::cout << tavocli::Printable(share->name) << "\t" << tavocli::Printable(share->path ? share->path : "") << "\n";
    }
  }
  if (ctx.json) tavocli::PrintJson(doc);
  return 0;
}

int Show(tavocli::Context &ctx, const std::string &name) {
  TAVOSHARE *share = nullptr;
  if (TAVOShareGet(name.c_str(), &share) < 0) return tavocli::Fail(ctx, "no share named " + name);
  tavo::SharePtr hold(share);
  Json::Value obj = tavocli::ShareToJson(share);
  if (ctx.json) {
    tavocli::PrintJson(obj);
    return 0;
  }
  for (const auto &key : obj.getMemberNames()) {
    const Json::Value &v = obj[key];
    std::cout << key << ": " << tavocli::Printable(v.isBool() ? (v.asBool() ? "yes" : "no") : v.asString()) << "\n";
  }
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  auto *list = app.add_subcommand("list", "List the shares");
  list->callback([&ctx] { ctx.exitCode = List(ctx); });

  auto *show = app.add_subcommand("show", "Show one share");
  static std::string name;
  show->add_option("NAME", name, "Share name")->required();
  show->callback([&ctx] { ctx.exitCode = Show(ctx, name); });
});

}  // namespace
