#pragma once
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
TAVO_END_DECLS
