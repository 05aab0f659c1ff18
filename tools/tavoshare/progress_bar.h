#pragma once
/* Long work (delete with data, restore of a volume, moves, copies) shows a progress bar while a
 * ProgressBar lives: the library's progress reports drawn on stderr when stderr is a terminal,
 * nothing on a pipe or file, never anything on stdout (so a --json document stays whole). The
 * items the library reports with an outcome are kept for the command's own result. */
#include <chrono>
#include <string>
#include <vector>

#include <tavoshare.h>

namespace tavocli {

class ProgressBar {
 public:
  struct Item {
    std::string name;
    int code; /* 0 when the item succeeded */
  };

  explicit ProgressBar(std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  const std::vector<Item> &Items() const { return items_; }
  /* A report that comes through a callback of the operation's own (moves, switches). */
  void Show(const TAVOSHAREPROGRESS &progress) { OnProgress(&progress, this); }

  /* One line of the bar: "<label> [####----]  50%  1/2 items  0.5 items/s  0:02 left". */
  static std::string Format(const std::string &label, const TAVOSHAREPROGRESS &progress, double elapsedSeconds,
                            int width);

 private:
  static void OnProgress(const TAVOSHAREPROGRESS *pProgress, void *pArg);
  void Draw(const TAVOSHAREPROGRESS &progress);

  std::string label_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  std::vector<Item> items_;
};

}  // namespace tavocli
