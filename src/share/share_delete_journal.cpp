/*
 * Keeps one small file per share name, whose first line is the mark of the process that wrote it.
 * Writing, removing and owner lookup first check the name with NoteNameFits, so a rejected name
 * never becomes part of a path.
 */
#include "share/share_delete_journal.h"

#include <unistd.h>

#include <tavo/file.h>
#include <tavo/root.h>

#include "frame/close_mark.h"
#include "share/share_note_folder.h"

namespace tavo {

std::string DeleteNoteFolder() { return RootPath("/usr/tavo/etc/.share_deleting"); }

namespace {

std::string NotePath(const std::string &name) { return DeleteNoteFolder() + "/" + name; }

}  // namespace

bool DeleteNoteWrite(const std::string &name) {
  if (!NoteNameFits(name)) return false;
  // Not synced, as the create note; its folder is made, as the create note's, only when the
  // write fails without it.
  const std::string notes = DeleteNoteFolder();
  const std::string text = ProcessMarkOfSelf() + "\n";
  if (NoteWrite(notes, name, text)) return true;
  return TAVOFSMkdirP(notes.c_str(), 0700, -1, -1) == 0 && NoteWrite(notes, name, text);
}

void DeleteNoteRemove(const std::string &name) {
  if (NoteNameFits(name)) unlink(NotePath(name).c_str());
}

std::string DeleteNoteOwner(const std::string &name) {
  std::string text;
  if (!NoteNameFits(name) || !ReadFile(NotePath(name), text)) return "";
  // Text without a newline is returned whole, since find then gives npos.
  return text.substr(0, text.find('\n'));
}

std::vector<DeleteNote> DeleteNotesRead() {
  std::vector<DeleteNote> notes;
  // A note removed between the listing and this read stays in the result with an empty owner.
  for (const std::string &name : NoteNames(DeleteNoteFolder())) notes.push_back(DeleteNote{name, DeleteNoteOwner(name)});
  return notes;
}

}  // namespace tavo
