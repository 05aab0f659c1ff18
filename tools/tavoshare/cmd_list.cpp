/* list, show: the shares in the database. */
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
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
  explicit ShareArrayWriter(std::ostream &out) : out_(out) {}
  void Add(const TAVOSHARE *share) {
    Put(count_++ == 0 ? std::string_view("[\n  {") : std::string_view(",\n  {"));
    bool first = true;
    for (const auto &m : tavocli::ShareMembers(share)) {
      Put(first ? std::string_view("\n    ") : std::string_view(",\n    "));
      first = false;
      Put("\"");
      Put(m.key); /* a member name needs no escape */
      Put("\" : ");
      if (m.isBool) Put(m.flag ? std::string_view("true") : std::string_view("false"));
      else Quote(m.text);
    }
    Put("\n  }");
  }
  void Finish() {
    Put(count_ == 0 ? std::string_view("[]\n") : std::string_view("\n]\n"));
    Flush();
  }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  /* Whether the text holds a character the JSON printer escapes: a control character, a quote,
   * a backslash or any byte of a multi-byte character. Eight bytes are looked at a time. */
  static bool NeedsEscape(std::string_view text) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    auto anyBelow = [](uint64_t x, uint64_t n) { return ((x - kOnes * n) & ~x & kHighs) != 0; };
    auto anyEqual = [&](uint64_t x, uint64_t c) { return anyBelow(x ^ (kOnes * c), 1); };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t x;
      memcpy(&x, text.data() + i, 8);
      if ((x & kHighs) || anyBelow(x, 0x20) || anyEqual(x, '"') || anyEqual(x, '\\')) return true;
    }
    for (; i < text.size(); ++i) {
      auto u = static_cast<unsigned char>(text[i]);
      if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') return true;
    }
    return false;
  }
  /* Most texts need no escape; the others are quoted as the JSON printer quotes them. */
  void Quote(std::string_view text) {
    if (NeedsEscape(text)) {
      Put(Json::valueToQuotedString(std::string(text).c_str()));
      return;
    }
    Put("\"");
    Put(text);
    Put("\"");
  }
  void Put(std::string_view text) {
    if (text.empty()) return; /* an absent member is an empty view without data */
    if (used_ + text.size() > kBufferSize) {
      Flush();
      if (text.size() > kBufferSize) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    memcpy(buf_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Flush() {
    out_.write(buf_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }
  std::ostream &out_;
  std::unique_ptr<char[]> buf_{new char[kBufferSize]};
  size_t used_ = 0;
  size_t count_ = 0;
};

int ListShares(tavocli::Context &ctx) {
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  if (!db) return tavocli::Fail(ctx, "cannot read the share database");
  ShareArrayWriter json(tavocli::Out());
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
      tavocli::Out() << tavocli::Printable(share->name) << "\t" << tavocli::Printable(share->path ? share->path : "") << "\n";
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
    tavocli::Out() << key << ": " << tavocli::Printable(v.isBool() ? (v.asBool() ? "yes" : "no") : v.asString()) << "\n";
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
