/*
 * Draws the library's progress reports as one line on stderr that is rewritten in place. The
 * constructor registers the object with the library and the destructor takes it off again; between
 * the two, each report goes through OnProgress, which keeps named items and, on a terminal, passes
 * the report to Draw. Draw limits the rate and prints what Format builds from the figures.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "output.h"

namespace tavocli {

namespace {

std::string Amount(int unit, double value) {
  char buf[32];
  if (unit == TAVO_PROGRESS_ITEMS) {
    snprintf(buf, sizeof(buf), "%.0f", value);
    return buf;
  }
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  // Stops at index 4, the last unit, so larger values stay in TiB. 1536 bytes take one step and
  // give "1.5 KiB".
  int i = 0;
  while (value >= 1024 && i < 4) value /= 1024, ++i;
  snprintf(buf, sizeof(buf), i == 0 ? "%.0f %s" : "%.1f %s", value, units[i]);
  return buf;
}

std::string Clock(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60".
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    snprintf(buf, sizeof(buf), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, sizeof(buf), "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

int TerminalWidth() {
  winsize ws{};
  // A failed call or a reported width of 20 columns or fewer, 0 included, falls back to 80.
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col : 80;
}

}  // namespace

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
  // The library keeps this raw pointer, so the object must stay where it is until the destructor
  // has run.
  TAVOShareProgressHandlerSet(&ProgressBar::OnProgress, this);
}

ProgressBar::~ProgressBar() {
  // Unregistered first, so that no report reaches an object that is gone.
  TAVOShareProgressHandlerSet(nullptr, nullptr);
  if (drawn_) tavocli::Err() << "\n" << std::flush;
}

void ProgressBar::OnProgress(const TAVOSHAREPROGRESS *pProgress, void *pArg) {
  auto *self = static_cast<ProgressBar *>(pArg);
  // Kept even when nothing is drawn, since the command's result needs the outcomes on a pipe too.
  if (pProgress->szItem != nullptr) self->items_.push_back({pProgress->szItem, pProgress->itemError});
  if (self->terminal_) self->Draw(*pProgress);
}

void ProgressBar::Draw(const TAVOSHAREPROGRESS &progress) {
  auto now = std::chrono::steady_clock::now();
  // The final report passes the time limit below, so the line left on screen shows the finished
  // figures. A total of 0 means it is unknown.
  bool last = progress.total != 0 && progress.done >= progress.total;
  // A redraw ten times a second is smooth enough and keeps a fast walk from flooding the terminal.
  if (drawn_ && !last && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawn_ = true;
  double elapsed = std::chrono::duration<double>(now - start_).count();
  // "\r" goes back to the line's start and "\033[K" erases what a longer previous line left
  // behind.
  tavocli::Err() << "\r" << Format(label_, progress, elapsed, TerminalWidth()) << "\033[K" << std::flush;
}

std::string ProgressBar::Format(const std::string &label, const TAVOSHAREPROGRESS &progress, double elapsedSeconds,
                                int width) {
  const double done = static_cast<double>(progress.done), total = static_cast<double>(progress.total);
  const char *unitName = progress.unit == TAVO_PROGRESS_ITEMS ? " items" : "";
  std::string counts = Amount(progress.unit, done);
  if (progress.total != 0) counts += "/" + Amount(progress.unit, total);
  counts += unitName;
  std::string rate, left;
  // The first moments would give a wild rate, and a done of 0 would make the rate a zero divisor
  // below.
  if (elapsedSeconds > 0.05 && done > 0) {
    double perSecond = done / elapsedSeconds;
    char buf[32];
    if (progress.unit == TAVO_PROGRESS_ITEMS) {
      snprintf(buf, sizeof(buf), "%.1f items/s", perSecond);
      rate = buf;
    } else {
      rate = Amount(progress.unit, perSecond) + "/s";
    }
    // With 1 of 2 items done after 2 seconds the rate is 0.5, so 1 / 0.5 gives "0:02 left".
    if (progress.total != 0 && done < total) left = Clock((total - done) / perSecond) + " left";
  }
  std::string tail;
  char percent[8] = "";
  if (progress.total != 0) snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(100 * done / total));
  tail = std::string(percent) + "  " + counts;
  if (!rate.empty()) tail += "  " + rate;
  if (!left.empty()) tail += "  " + left;
  // The bar takes what the label and the figures leave of the line.
  int barWidth = width - 1 - static_cast<int>(label.size() + tail.size()) - 4;
  std::string bar;
  // The 4 above covers " [", "]" and the blank before the figures. Width 80 with a 6-byte label
  // and a 40-byte tail leaves 29 cells; below 10 the bar is dropped.
  if (progress.total != 0 && barWidth >= 10) {
    int filled = static_cast<int>(barWidth * (done / total));
    // When done exceeds total, the count of '-' would otherwise be negative and turn into a huge
    // string length.
    if (filled > barWidth) filled = barWidth;
    bar = " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
  }
  return label + bar + " " + tail;
}

}  // namespace tavocli
