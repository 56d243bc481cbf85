// What libpellam's copy of the support layer needs from the library itself.
#include "support/logger.h"

const char16_t kLogNamePrefix[] = u"CrlLogger";
