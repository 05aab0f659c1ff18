#pragma once
/* The note a delete keeps on each share it works on: which process deletes it. A delete passes
 * over a share whose note names another running process, so two deletes never both take it. A
 * note whose process is gone was left by a delete that was killed; `tavoshare check` finishes
 * that delete when the share's data is gone already and drops the note otherwise.
 *
 * The note is not synced to disk: it guards against a process that dies, which leaves the page
 * cache intact. After a power cut the note may be lost while the data was moved aside; the share
 * then shows as an orphan entry, and its data stays in "@tmp" for as long as the entry exists. */
#include <string>
#include <vector>

namespace tavo {

struct DeleteNote {
  std::string name;
  std::string owner;  /* ProcessMarkOfSelf() of the deleting process */
};

/* root + "/usr/tavo/etc/.share_deleting": one file per share being deleted. */
std::string DeleteNoteFolder();
/* Writes the note of this process for the share; false when it could not be written. */
bool DeleteNoteWrite(const std::string &name);
void DeleteNoteRemove(const std::string &name);
/* The owner the share's note names; empty when there is no note. */
std::string DeleteNoteOwner(const std::string &name);
/* The notes found, those of running deletes included. */
std::vector<DeleteNote> DeleteNotesRead();

}  // namespace tavo
