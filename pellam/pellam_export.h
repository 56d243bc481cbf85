#pragma once

// Marks what libpellam.so exports. Everything else in the library is hidden.
#define PELLAM_API __attribute__((visibility("default")))
