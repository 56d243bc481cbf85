#pragma once
// Starting and stopping the call trace of tarn_bt.h. No library calls these:
// a library's copy of the layer never records anything. They exist for the
// layer's own tests, which link the layer directly.
//
// Start and stop while no other thread is inside the layer: the entry
// points look the root record up without a lock.

// The current error text of a source, in a new allocation (freed with
// free), or null when there is none.
using TarnBtErrorText = char* (*)();

// Creates the root record: dumps go to `directory`, named after `baseName`.
// 0, or -1 when a root exists already or an argument is missing.
int tarn_bt_start(const char* directory, const char* baseName);
// Frees the root record with every thread's trace; the entry points are
// inert again.
void tarn_bt_stop();
// Registers (or replaces) the error source `key`. 0, or -1 without a root
// record or text function.
int tarn_bt_register_source(int key, const char* name, TarnBtErrorText text);
// Whether this thread's record keeps every call, failed or not.
void tarn_bt_keep_all(int keep);
