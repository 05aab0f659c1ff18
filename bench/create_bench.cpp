/* Share creation speed beside 1,000 existing shares: the whole create (plug-in runner, lock,
 * folder, temporary folder, database write, right map, event) and the free-name search. Each
 * created share is deleted again outside the timing, so every create sees the same count. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>
#include <tavoshare.h>

namespace {

constexpr int kExisting = 1000;

const std::string &CreateRoot() {
  static std::string root = [] {
    char tmpl[] = "/tmp/tavo-bench-create-XXXXXX";
    std::string r = mkdtemp(tmpl);
    TAVOSandboxInit(r.c_str());
    std::ofstream out(r + TAVO_SHARE_DB_PATH);
    for (int i = 0; i < kExisting; ++i)
      out << "[old" << i << "]\n\tpath=" << r << "/volume1/old" << i << "\n\tbrowseable=yes\n";
    return r;
  }();
  return root;
}

/* The benchmarks of another file may use another root; this one is set and put back. */
class RootSwitch {
 public:
  RootSwitch() : previous_(TAVORootGet()) { TAVORootSet(CreateRoot().c_str()); }
  ~RootSwitch() { TAVORootSet(previous_.c_str()); }
 private:
  std::string previous_;
};

bool Delete(const std::string &name) {
  VESKSZLIST *raw = VESKCSzListAlloc(1);
  VESKCSzListPush(&raw, name.c_str());
  tavo::SzListPtr names(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  int rc = result ? TAVOShareDelete(names.get(), 1, &result) : -1;
  bool deleted = rc == 0 && VESKCMResultCoreErrorGet(result, 0) == 0;
  VESKCMResultFree(result);
  return deleted;
}

void BM_CreateShare(benchmark::State &state) {
  RootSwitch use;
  const std::string name = "new";
  for (auto _ : state) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), (CreateRoot() + "/volume1/" + name).c_str());
    if (TAVOShareCreate(share.get(), nullptr) != 0) {
      state.SkipWithError(("create failed: " + std::string(VESKCErrName(VESKCErrGet()))).c_str());
      break;
    }
    state.PauseTiming();
    bool deleted = Delete(name);
    state.ResumeTiming();
    if (!deleted) {
      state.SkipWithError(("delete failed: " + std::string(VESKCErrName(VESKCErrGet()))).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CreateShare)->Unit(benchmark::kMillisecond);

void BM_FindAvailableShareName(benchmark::State &state) {
  RootSwitch use;
  for (auto _ : state) {
    char name[TAVO_AVAILABLE_NAME_BUF] = "old1";
    benchmark::DoNotOptimize(FindAvailableShareName(name, nullptr));
  }
}
BENCHMARK(BM_FindAvailableShareName)->Unit(benchmark::kMicrosecond);

}  // namespace
