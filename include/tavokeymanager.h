#pragma once
/* Key manager classes (machine key, keys, key stores). */
#include <tavoshare.h>
