/* list, show: the shares in the database. */
#include <iostream>
#include <string>
#include <string_view>

#include <tavo/sharedb.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

/* The JSON array of share objects as PrintJson lays it out, written one share at a time: a
 * listing of thousands of shares never holds more than one of them. */
class ShareArrayWriter {
 public:
  explicit ShareArrayWriter(std::ostream &out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  void Add(const TAVOSHARE *share) {
    buf_ += count_++ == 0 ? "[\n  {" : ",\n  {";
    bool first = true;
    for (const auto &m : tavocli::ShareMembers(share)) {
      buf_ += first ? "\n    " : ",\n    ";
      first = false;
      Quote(m.key);
      buf_ += " : ";
      if (m.isBool) buf_ += m.flag ? "true" : "false";
      else Quote(m.text);
    }
    buf_ += "\n  }";
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Finish() {
    buf_ += count_ == 0 ? "[]\n" : "\n]\n";
    Flush();
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  /* Most texts need no escape; the others are quoted as the JSON printer quotes them. */
  void Quote(std::string_view text) {
    for (char c : text) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
        buf_ += Json::valueToQuotedString(std::string(text).c_str());
        return;
      }
    }
    buf_ += '"';
    buf_ += text;
    buf_ += '"';
  }
  void Flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  std::ostream &out_;
  std::string buf_;
  size_t count_ = 0;
};

int ListShares(tavocli::Context &ctx) {
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  if (!db) return tavocli::Fail(ctx, "cannot read the share database");
  ShareArrayWriter json(std::cout);
  size_t cursor = 0;
  for (;;) {
    TAVOSHARE *share = nullptr;
    int more = TAVOShareDBNext(db.get(), &cursor, &share);
    if (more < 0) return tavocli::Fail(ctx, "cannot read the share database");
    if (more == 0) break;
    tavo::SharePtr hold(share);
    if (ctx.json) {
      json.Add(share);
    } else {
      std::cout << tavocli::Printable(share->name) << "\t" << tavocli::Printable(share->path ? share->path : "") << "\n";
    }
  }
  if (ctx.json) json.Finish();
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

tavocli::Registrar listRegistrar({"list", "show"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *list = app.add_subcommand("list", "List the shares");
  list->callback([&ctx] { ctx.exitCode = ListShares(ctx); });

  auto *show = app.add_subcommand("show", "Show one share");
  static std::string name;
  show->add_option("NAME", name, "Share name")->required();
  show->callback([&ctx] { ctx.exitCode = Show(ctx, name); });
});

}  // namespace
