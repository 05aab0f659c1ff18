/*
 * Adapts two callback forms to one Report, which feeds a ProgressBar or, with JSON, writes
 * throttled lines to stderr. The choice is made once, in the constructor: bar_ stays null with
 * JSON.
 */
#include "work_progress.h"

#include <iostream>

#include "output.h"

namespace tavocli {

WorkProgress::WorkProgress(const std::string &label, bool json, int unit) : label_(label), json_(json), unit_(unit) {
  if (!json_) bar_ = std::make_unique<ProgressBar>(label);
}

void WorkProgress::Callback(unsigned long long done, unsigned long long files, unsigned long long total, void *pUserData) {
  static_cast<WorkProgress *>(pUserData)->Report(done, files, total, total != 0 && done >= total);
}

void WorkProgress::CountCallback(unsigned long long count, unsigned long long, unsigned long long, void *pUserData) {
  auto *self = static_cast<WorkProgress *>(pUserData);
  // The library passes increments: 3 and then 4 are reported as 3 and then 7. The total is given
  // as 0, unknown, so no report counts as the last.
  self->counted_ += count;
  self->Report(self->counted_, self->counted_, 0, false);
}

void WorkProgress::Report(unsigned long long done, unsigned long long files, unsigned long long total, bool last) {
  if (bar_) {
    // The null item name keeps these reports out of the bar's item list.
    TAVOSHAREPROGRESS progress{unit_, done, total, nullptr, 0};
    bar_->Show(progress);
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // The last report passes the limit, so the final figures are printed.
  if (!last && now - lastLine_ < std::chrono::seconds(1)) return;
  lastLine_ = now;
  tavocli::Err() << label_ << ": " << done;
  if (total != 0) tavocli::Err() << "/" << total;
  tavocli::Err() << (unit_ == TAVO_PROGRESS_BYTES ? " bytes" : " folders");
  if (unit_ == TAVO_PROGRESS_BYTES) tavocli::Err() << ", " << files << " files";
  tavocli::Err() << "\n" << std::flush;
}

}  // namespace tavocli
