#pragma once
// The call trace of the procedural layer, in its inert form: no library
// ever starts the recorder, so every entry point does nothing and
// tarn_bt_enter / tarn_bt_write_dump return null. Inline, so the calls cost
// nothing and leave no symbol. Arguments at call sites are still evaluated:
// do not build trace texts that need freeing just to pass them here.
#include <cstdio>

struct tarn_bt_node;

inline tarn_bt_node* tarn_bt_enter(const char*, int, const char*)
{
    return nullptr;
}
inline void tarn_bt_leave(tarn_bt_node*, int) {}
inline void tarn_bt_printf(const char*, ...) {}
inline void tarn_bt_set_line(int) {}
inline void tarn_bt_error(const char*, ...) {}
inline void tarn_bt_extension_errors(int) {}
inline void tarn_bt_error_extension(int) {}
inline char* tarn_bt_write_dump(FILE*)
{
    return nullptr;
}
