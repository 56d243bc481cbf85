#pragma once

// Marks what libbrasko.so exports. Everything else in the library is hidden.
#define BRASKO_API __attribute__((visibility("default")))
