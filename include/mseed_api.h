// libmseed's API for our code: include this, not <libmseed.h>. On MinGW
// libmseed.h defines stat and fstat as macros (for its own sources), which
// break every standard header included after it; they are taken back here.
#pragma once
#include <libmseed.h>

#if defined(__MINGW32__)
#undef stat
#undef fstat
#endif
