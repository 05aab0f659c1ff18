#pragma once
/* The free-name search behind FindAvailableShareName, for callers with their own idea of a
 * free name; library-internal. */
#include <functional>
#include <string>

/* Whether a share of that name is in the database. */
bool ShareNameTaken(const std::string &name);
/* Tries the name, then "<name>_1", "<name>_2", ... (cut to the name length) until isFree says 1
 * (-1: the search fails). The candidate is left in szName. 0 found, -2 none within 100
 * attempts, -1 error. */
int FindAvailableShareNameWhere(char *szName, const std::function<int(const std::string &)> &isFree);
