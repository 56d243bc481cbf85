#pragma once

// Marks what libdostel.so exports. Everything else in the library is hidden.
#define DOSTEL_API __attribute__((visibility("default")))
