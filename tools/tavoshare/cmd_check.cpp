/* check: what interrupted operations left behind; --repair mends it. */
#include <iostream>
#include <string>

#include <tavoshare.h>

#include "registry.h"

namespace {

// Runs the library's share check and turns its findings into output. TAVOShareCheck gets Report as
// its callback and a Findings object as the untyped context that Report casts back. Report
// collects each finding for the JSON document and, in text mode, also prints it as it arrives.
// Check then derives the exit status from the returned count.
struct Findings {
  bool json = false;
  Json::Value items = Json::Value(Json::arrayValue);
};

void Report(const char *kind, const char *subject, int repaired, void *ctx) {
  auto *f = static_cast<Findings *>(ctx);
  Json::Value item;
  item["kind"] = kind;
  item["subject"] = subject;
  item["repaired"] = repaired != 0;
  f->items.append(item);
  if (!f->json) tavocli::Out() << kind << " " << subject << (repaired ? " (repaired)" : "") << "\n";
}

/* Exit 0 when nothing is left to mend, 1 when findings remain or the check could not run. */
int Check(tavocli::Context &ctx, bool repair) {
  Findings findings;
  findings.json = ctx.json;
  // A negative return means the check itself failed. Otherwise it is the number still unrepaired,
  // so a --repair run that mends everything exits 0 even though it listed findings.
  int left = TAVOShareCheck(repair ? 1 : 0, Report, &findings);
  if (left < 0) return tavocli::Fail(ctx, "cannot check the shares");
  if (ctx.json) {
    Json::Value doc;
    doc["findings"] = findings.items;
    doc["unrepaired"] = left;
    tavocli::PrintJson(doc);
  }
  return left == 0 ? tavocli::kExitOk : tavocli::kExitFailed;
}

tavocli::Registrar checkRegistrar({"check"}, [](CLI::App &app, tavocli::Context &ctx) {
  static bool repair = false;
  auto *cmd = app.add_subcommand("check", "Report what interrupted share operations left behind");
  cmd->add_flag("--repair", repair, "Mend what can be mended");
  cmd->callback([&ctx] { ctx.exitCode = Check(ctx, repair); });
});

}  // namespace
