#pragma once
// The call trace of the procedural layer: its functions report their entry
// and exit, add messages on their error paths and mark the errors they
// meet. The trace keeps only the calls that failed and writes a thread's
// failing call tree to a dump.
//
// Nothing is recorded unless a root record exists, and no library creates
// one (tarn_bt_root.h is for the layer's own tests). Without it every entry
// point returns after one lookup that neither allocates nor locks;
// tarn_bt_enter and tarn_bt_write_dump return null. No entry point throws.
#include <cstdio>

struct tarn_bt_node;

// Opens a call: the handle to pass to tarn_bt_leave, or null.
tarn_bt_node* tarn_bt_enter(const char* file, int line, const char* function) noexcept;
// Closes the call opened by `node` (the layer passes mode 0; 1 never keeps
// an exit, -1 always does). A null handle is ignored. A handle that is not
// an open call of this thread ends the process after writing the dump.
void tarn_bt_leave(tarn_bt_node* node, int mode) noexcept;
// A message (at most 8191 characters).
void tarn_bt_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The source line shown with the next message.
void tarn_bt_set_line(int line) noexcept;
// The error banner, the message, and the thread's calls marked failed.
void tarn_bt_error(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The current error text of a registered error source, as a message; the
// second also as an error.
void tarn_bt_extension_errors(int source) noexcept;
void tarn_bt_error_extension(int source) noexcept;
// Writes this thread's trace to `target`, or to a new dump file when
// `target` is null. Returns the file's name ("*user_defined*" for a target)
// in a new allocation that the caller frees, or null.
char* tarn_bt_write_dump(FILE* target) noexcept;

// The error sources the layer names.
constexpr int kTarnBtCryptoErrors = 1;  // after failures of the crypto library
constexpr int kTarnBtTlsErrors = 2;     // after failures of a TLS connection

// One traced call of a function: entered here, left (mode 0) when the scope
// ends, on every return path.
class TarnBtCall
{
public:
    TarnBtCall(const char* source, int line, const char* function) noexcept
        : m_node(tarn_bt_enter(source, line, function))
    {}
    ~TarnBtCall() { tarn_bt_leave(m_node, 0); }
    TarnBtCall(const TarnBtCall&) = delete;
    TarnBtCall& operator=(const TarnBtCall&) = delete;

private:
    tarn_bt_node* m_node;
};

// `source` names the unit, as the dump shows it ("tarn_init_ssl").
#define TARN_BT_CALL(source) TarnBtCall tarnBtCall_(source, __LINE__, __func__)
