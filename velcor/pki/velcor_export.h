#pragma once

// Marks what libvelcor.so exports. Everything else in the library is hidden.
#define VELCOR_API __attribute__((visibility("default")))
