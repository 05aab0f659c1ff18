/* delete: removes shares, with or without their data. A batch: each name has its own outcome,
 * and the command fails when any of them failed. */
#include <iostream>
#include <string>
#include <vector>

#include <tavoshare.h>

#include "progress_bar.h"
#include "registry.h"

namespace {

// Deletes a batch of shares in one library call and reports the outcome of each name. Delete
// copies the names into a list, passes it with a result record to TAVOShareDelete, then reads the
// record by index, relying on item i belonging to names[i]. ItemProblem words the error of a
// failed item. A follow-up error only adds a warning and does not change the exit status.
std::string ItemProblem(const std::string &name, int code) {
  switch (code) {
    case ERR_SHARE_NOT_FOUND: return "no share named " + name;
    case ERR_OPERATION_FAILED: return name + " was not processed";
    case ERR_READ_ONLY_HELD: return name + " is held read-only";
    default: return "cannot delete " + name;
  }
}

int Delete(tavocli::Context &ctx, const std::vector<std::string> &names, bool keepData) {
  tavo::SzListPtr list(VESKCSzListAlloc(names.size()));
  for (const auto &name : names) {
    // The push takes the address of the list pointer and can replace it, so the smart pointer
    // gives up ownership for the call. Whatever raw then holds goes back under ownership before
    // the result is tested, so the early return frees the list too.
    VESKSZLIST *raw = list.release();
    int pushed = VESKCSzListPush(&raw, name.c_str());
    list.reset(raw);
    if (pushed < 0) return tavocli::Fail(ctx, "out of memory");
  }
  PVESKCMRESULT raw = VESKCMResultAlloc();
  if (raw == nullptr) return tavocli::Fail(ctx, "out of memory");
  std::unique_ptr<VESKCMRESULT, decltype(&VESKCMResultFree)> result(raw, &VESKCMResultFree);
  {
    // Removing data is the long part; keeping it is a database change only.
    std::unique_ptr<tavocli::ProgressBar> bar;
    // Lives only in this inner block, so the bar is destroyed before the first result line is
    // written.
    if (!keepData) bar = std::make_unique<tavocli::ProgressBar>("deleting");
    raw = result.release();
    TAVOShareDelete(list.get(), keepData ? 0 : 1, &raw);
    result.reset(raw);
  }

  Json::Value items(Json::arrayValue);
  size_t failed = 0;
  int firstCode = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    int code = VESKCMResultCoreErrorGet(result.get(), static_cast<int>(i));
    int followUp = VESKCMResultPluginErrorGet(result.get(), static_cast<int>(i));
    Json::Value item;
    item["name"] = names[i];
    item["deleted"] = code == 0;
    if (code != 0) {
      // The old value of failed is compared, so only the first failure sets firstCode. With item
      // codes 0, A, B, firstCode ends as A and failed as 2.
      if (failed++ == 0) firstCode = code;
      std::string problem = ItemProblem(names[i], code);
      item["error"] = tavocli::ErrorJson(code, problem);
      if (!ctx.json) tavocli::FailCode(ctx, problem, code);
    } else if (!ctx.json) {
      tavocli::WriteOut(names[i] + (keepData ? ": deleted, folder kept\n" : ": deleted\n"));
    }
    // The share is gone but a follow-up (removing its data from "@tmp") failed.
    if (followUp != 0) {
      std::string problem = "some data of " + names[i] + " is left in @tmp";
      item["warning"] = tavocli::ErrorJson(followUp, problem);
      if (!ctx.json)
        tavocli::WriteErr("tavoshare: warning: " + problem + " [" + tavocli::Hex(followUp) + " " + VESKCErrName(followUp) + "]\n");
    }
    items.append(item);
  }
  if (ctx.json) {
    Json::Value doc;
    doc["items"] = items;
    // The top-level error appears only when an item failed. One failure among three names gives "1
    // of 3 shares were not deleted" with the code of that first failure.
    if (failed != 0) {
      doc["error"] = tavocli::ErrorJson(firstCode, std::to_string(failed) + " of " + std::to_string(names.size()) +
                                                       " shares were not deleted");
    }
    tavocli::PrintJson(doc);
  }
  return failed == 0 ? tavocli::kExitOk : tavocli::kExitFailed;
}

tavocli::Registrar deleteRegistrar({"delete"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *cmd = app.add_subcommand("delete", "Delete shares (their folders too unless --keep-data)");
  static std::vector<std::string> names;
  static bool keepData = false;
  cmd->add_option("NAME", names, "Share names")->required();
  cmd->add_flag("--keep-data", keepData, "Remove only the shares' settings; keep their folders");
  cmd->callback([&ctx] { ctx.exitCode = Delete(ctx, names, keepData); });
});

}  // namespace
