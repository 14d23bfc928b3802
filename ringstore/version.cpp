#include "ringstore.h"

RINGSTORE_API const char* rsVersion() { return VOSTREL_VERSION; }
