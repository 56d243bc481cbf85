#pragma once

// Marks what libmirvan.so exports. Everything else in the library is hidden.
#define MIRVAN_API __attribute__((visibility("default")))
