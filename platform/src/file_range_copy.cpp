/* Runs of one file written into another through a pipe. */
#include "core_internal.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavo::core {

namespace {
/* 1 MiB: the largest pipe an unprivileged process may make by default. */
constexpr int kPipeBytes = 1 << 20;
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
