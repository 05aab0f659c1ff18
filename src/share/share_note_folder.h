#pragma once
/* A folder of notes kept while shares are worked on: one file per share, named after it. */
#include <string>
#include <vector>

namespace tavo {

/* A share name is one folder entry here; names that could leave the folder get no note. */
bool NoteNameFits(const std::string &name);
/* The names of the note files in folder that fit (none when it cannot be read). */
std::vector<std::string> NoteNames(const std::string &folder);
/* Puts the note of name into folder, whole: a reader never sees it half written. Not synced.
 * False when it could not be written. */
bool NoteWrite(const std::string &folder, const std::string &name, const std::string &text);

}  // namespace tavo
