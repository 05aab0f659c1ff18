/* Share database speed with 10,000 shares: open (one parse), look-up, enumeration. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void BM_OpenDatabase(benchmark::State &state) {
  BenchRoot();
  for (auto _ : state) {
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
    benchmark::DoNotOptimize(db.get());
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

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
