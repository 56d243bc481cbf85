// The test executable plays the part of a library carrying the support
// layer: it gives the layer its logger-name prefix.
#include "support/logger.h"

const char16_t kLogNamePrefix[] = u"Test";
