#pragma once
/* The note a create leaves while it works: which process creates which share, in which data
 * folder, and whether that folder was there before. A create that is killed between making the
 * folder and adding the entry leaves its note behind; `tavoshare check` then knows the folder
 * without an entry is the library's own (and removes it only when the create made it). */
#include <string>
#include <vector>

namespace tavo {

struct CreateNote {
  std::string name;
  std::string owner;   /* ProcessMarkOfSelf() of the creator */
  bool existed = false;
  std::string folder;  /* the data folder: the share path, or an encryption share's lower folder */
};

/* root + "/usr/tavo/etc/.share_creating": one file per share being created. */
std::string CreateNoteFolder();
/* Writes the note of this process for the share; false when it could not be written. */
bool CreateNoteWrite(const std::string &name, const std::string &folder, bool existed);
void CreateNoteRemove(const std::string &name);
/* The notes found, those of running creates included. */
std::vector<CreateNote> CreateNotesRead();

}  // namespace tavo
