/* Runs of one file written into another through a pipe. */
#include "core_internal.h"

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>

namespace tavo::core {

namespace {
/* 1 MiB: the largest pipe an unprivileged process may make by default. */
constexpr int kPipeBytes = 1 << 20;
constexpr size_t kPage = 4096;

/* Whether a run copied from offset from to offset to lands a few bytes further on within its
 * page. The kernel copies page to page with "rep movsb", which runs about eight times slower
 * when the target lies less than 64 bytes after the source modulo the page (measured on the
 * machines we run on): a set that makes a section a few bytes longer paid 0.5 ms per 1.4 MB. */
bool ShiftedSlightlyOn(size_t from, off_t to) {
  size_t shift = (static_cast<size_t>(to) - from) & (kPage - 1);
  return shift > 0 && shift < 64;
}

/* The run through the writer's buffer, read to and written from a place half a page from both
 * the source's and the target's place in their pages, so neither copy is the slow one. -1 when
 * the buffer is too small for that (nothing written then). */
int CopyHalfAPageOff(ChunkWriter &writer, int source, size_t at, size_t size) {
  for (size_t done = 0; done < size;) {
    size_t want = size - done + kPage;
    char *room = writer.Room(want);
    if (!room) return WriteErrorCode(errno);
    if (want <= kPage) return -1;  // the buffer's size: known at the first round
    size_t skip = (at + done + kPage / 2 - reinterpret_cast<uintptr_t>(room)) & (kPage - 1);
    size_t n = std::min(want - skip, size - done);
    if (!PreadAll(source, at + done, room + skip, n)) return ERR_READ_FAILED;
    if (!WriteAll(writer.fd(), room + skip, n)) return WriteErrorCode(errno);
    done += n;
  }
  return 0;
}
}  // namespace

FileRangeCopy::~FileRangeCopy() { Close(); }

void FileRangeCopy::Close() {
  for (int &end : pipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

int FileRangeCopy::Copy(int source, size_t at, size_t size, int out) {
  if (pipe_[0] < 0) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) return -1;
    /* A smaller pipe still works, in smaller runs. */
    fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
  }
  /* EINVAL at the first step: a file that cannot be spliced (or a target opened to append). */
  auto cannot = [](int err) { return err == EINVAL || err == ENOSYS; };
  loff_t from = static_cast<loff_t>(at);
  for (bool first = true; size > 0;) {
    ssize_t got = splice(source, &from, pipe_[1], nullptr, size, SPLICE_F_MOVE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && first && cannot(errno)) return -1;
    if (got <= 0) {
      Close();
      return ERR_READ_FAILED;
    }
    size -= static_cast<size_t>(got);
    while (got > 0) {
      ssize_t put = splice(pipe_[0], nullptr, out, nullptr, static_cast<size_t>(got), SPLICE_F_MOVE);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        int err = put < 0 ? errno : EIO;
        Close();  // what is left in the pipe must not reach a later copy
        return first && cannot(err) ? -1 : WriteErrorCode(err);
      }
      got -= put;
      first = false;
    }
  }
  return 0;
}

int FileRangeCopy::CopyThrough(ChunkWriter &writer, int source, size_t at, size_t size) {
  if (!writer.Flush()) return WriteErrorCode(errno);
  if (off_t to = lseek(writer.fd(), 0, SEEK_CUR); to >= 0 && ShiftedSlightlyOn(at, to)) {
    if (int rc = CopyHalfAPageOff(writer, source, at, size); rc >= 0) return rc;
  }
  if (spliceable_) {
    int rc = Copy(source, at, size, writer.fd());
    if (rc >= 0) return rc;
    spliceable_ = false;
  }
  for (size_t done = 0; done < size;) {
    size_t want = size - done;
    char *room = writer.Room(want);
    if (!room) return WriteErrorCode(errno);
    if (!PreadAll(source, at + done, room, want)) return ERR_READ_FAILED;
    writer.Filled(want);
    done += want;
  }
  return 0;
}

}  // namespace tavo::core
