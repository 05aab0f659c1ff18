/* Share database speed with 10,000 shares: an open that reads and parses the file, a writer's
 * few look-ups, the first
 * look-up of one share in a file not read before (what `show` costs), look-ups through the
 * parsed database, enumeration. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>

namespace {

constexpr int kShares = 10000;

const std::string &BenchRoot() {
  static std::string root = [] {
    char tmpl[] = "/tmp/tavo-bench-XXXXXX";
    std::string r = mkdtemp(tmpl);
    TAVOSandboxInit(r.c_str());
    TAVORootSet(r.c_str());
    std::ofstream out(r + TAVO_SHARE_DB_PATH);
    for (int i = 0; i < kShares; ++i) {
      out << "[share" << i << "]\n\tpath=" << r << "/volume1/share" << i << "\n\tcomment=bench\n"
          << "\tbrowseable=yes\n\tread only=no\n\ttavo:status=0x0\n";
    }
    return r;
  }();
  return root;
}

/* A reader's open may be served by the process's cache; a writer's reads nothing until it looks
 * a name up. */
void BM_OpenDatabase(benchmark::State &state) {
  BenchRoot();
  for (auto _ : state) {
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    if (!db) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(db.get());
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

/* What a create, set or delete asks of its writer before the dump: the open and the look-up of
 * one name (range 1); a writer asking for three names (range 3) passes over the file three times. */
void BM_WriterOpenAndLookUps(benchmark::State &state) {
  BenchRoot();
  const char *names[] = {"Share5000", "share9999", "absent"};
  for (auto _ : state) {
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    for (long i = 0; i < state.range(0); ++i) {
      TAVOSHARE *share = nullptr;
      TAVOShareDBGet(db.get(), names[i], &share);
      TAVOShareFree(share);
    }
  }
}
BENCHMARK(BM_WriterOpenAndLookUps)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

/* The file is given a new text before each look-up, so the cache has not read it yet. */
void BM_FirstShareGet(benchmark::State &state) {
  const std::string db = BenchRoot() + TAVO_SHARE_DB_PATH;
  std::string text;
  {
    std::ifstream in(db);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(db) << "# " << i++ << "\n" << text;
    state.ResumeTiming();
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet("share5000", &share) != 0) {
      state.SkipWithError("look-up failed");
      break;
    }
    TAVOShareFree(share);
  }
  std::ofstream(db) << text;
}
BENCHMARK(BM_FirstShareGet)->Unit(benchmark::kMicrosecond);

void BM_LookUpInOpenDatabase(benchmark::State &state) {
  BenchRoot();
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  int i = 0;
  for (auto _ : state) {
    std::string name = "share" + std::to_string(i++ % kShares);
    TAVOSHARE *share = nullptr;
    TAVOShareDBGet(db.get(), name.c_str(), &share);
    TAVOShareFree(share);
  }
}
BENCHMARK(BM_LookUpInOpenDatabase);

void BM_ShareGet(benchmark::State &state) {
  BenchRoot();
  int i = 0;
  for (auto _ : state) {
    std::string name = "share" + std::to_string(i++ % kShares);
    TAVOSHARE *share = nullptr;
    TAVOShareGet(name.c_str(), &share);
    TAVOShareFree(share);
  }
}
BENCHMARK(BM_ShareGet)->Unit(benchmark::kMicrosecond);

void BM_EnumerateAll(benchmark::State &state) {
  BenchRoot();
  for (auto _ : state) {
    VESKSZLIST *list = nullptr;
    VESKShareEnum(&list, nullptr);
    tavo::SzListPtr hold(list);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_EnumerateAll)->Unit(benchmark::kMillisecond);

}  // namespace
