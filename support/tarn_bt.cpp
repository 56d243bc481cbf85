// The call trace of the procedural layer (tarn_bt.h). Inert until a test
// creates the root record (tarn_bt_root.h); from then on each thread that
// enters the layer gets a record with its list of nodes: entries, exits and
// messages. A call that ends without an error on its thread is taken out of
// the list again, so what stays is the tree of the calls that failed.
#include "support/tarn_bt.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/tarn_bt_root.h"
#include "support/tarn_util.h"

namespace {

constexpr unsigned kNodeMagic = 0x12345678u;
constexpr size_t kTextSize = 8192;  // a message keeps at most 8191 characters
// A dump file name that exists gets "-01" .. "-99" before the dump is given up.
constexpr int kMaxNameTries = 99;

enum NodeType
{
    kEntry = 256,
    kExit = 512,
    kMessage = 1024,
};

const char kErrorBanner[] = "========================== ERROR ==========================";

}  // namespace

struct tarn_bt_node
{
    int type;
    const char* file;  // borrowed: the layer passes literals
    int line;
    const char* function;  // borrowed, as file
    char* text;            // owned (malloc); messages only, null when it could not be made
    TarnTimeval wall;
    TarnTimeval cpu;
    unsigned magic;
    tarn_bt_node* next;
};

namespace {

struct ThreadRecord
{
    std::thread::id id;
    unsigned long number = 0;
    unsigned long tid = 0;
    std::mutex mutex;
    tarn_bt_node* first = nullptr;
    tarn_bt_node* last = nullptr;
    int line = 0;  // for the next message; 0: none
    bool failed = false;
    bool keepAll = false;
    int retcode = 0;
    TarnTimeval startWall{};
    TarnTimeval startCpu{};
};

struct ErrorSource
{
    int key;
    std::string name;
    TarnBtErrorText text;
    std::mutex mutex;
};

struct Root
{
    std::mutex ringMutex;
    // The thread records, the one used last first.
    std::list<std::unique_ptr<ThreadRecord>> ring;
    std::list<std::unique_ptr<ErrorSource>> sources;
    std::string directory;
    std::string baseName;
    unsigned long nextNumber = 1;
};

// The one piece of state here: the root record, null while the trace is off.
struct TraceState
{
    std::atomic<Root*> root{nullptr};
};
TraceState g_trace;

Root* CurrentRoot() noexcept
{
    return g_trace.root.load(std::memory_order_acquire);
}

// ---- times --------------------------------------------------------------------

TarnTimeval tarn_bt_get_time() noexcept
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return {static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec)};
}

// Process CPU time, kernel and user.
TarnTimeval tarn_bt_get_cpu_time() noexcept
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    long micro = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    seconds += micro / 1000000;
    micro %= 1000000;
    return {static_cast<int>(seconds), static_cast<int>(micro)};
}

// "%d.%03d" seconds, "%d:%d.%03d" minutes, "%d:%d:%d.%03d" hours.
std::string tarn_bt_format_duration(const TarnTimeval& since, const TarnTimeval& at)
{
    TarnTimeval d{};
    if (TimevalSubtract(&d, &at, &since) != 0)
        d = {0, 0};  // a clock set back: no negative durations
    const int ms = d.microseconds / 1000;
    const int s = d.seconds;
    char text[64];
    if (s < 60)
        std::snprintf(text, sizeof text, "%d.%03d", s, ms);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%d:%d.%03d", s / 60, s % 60, ms);
    else
        std::snprintf(text, sizeof text, "%d:%d:%d.%03d", s / 3600, s / 60 % 60, s % 60, ms);
    return text;
}

// "[wall/cpu]", both since the thread record was made.
std::string tarn_bt_format_times(const ThreadRecord& rec, const tarn_bt_node& node)
{
    return "[" + tarn_bt_format_duration(rec.startWall, node.wall) + "/" +
           tarn_bt_format_duration(rec.startCpu, node.cpu) + "]";
}

// ---- thread records and nodes -----------------------------------------------------

// This thread's record, locked; made on its first use.
ThreadRecord* tarn_bt_lock_thread(Root& root, std::unique_lock<std::mutex>& hold)
{
    ThreadRecord* rec = nullptr;
    {
        std::lock_guard<std::mutex> ring(root.ringMutex);
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = root.ring.begin(); it != root.ring.end(); ++it) {
            if ((*it)->id == self) {
                root.ring.splice(root.ring.begin(), root.ring, it);
                rec = root.ring.front().get();
                break;
            }
        }
        if (!rec) {
            auto made = std::make_unique<ThreadRecord>();
            made->id = self;
            made->number = root.nextNumber++;
            made->tid = static_cast<unsigned long>(syscall(SYS_gettid));
            made->startWall = tarn_bt_get_time();
            made->startCpu = tarn_bt_get_cpu_time();
            root.ring.push_front(std::move(made));
            rec = root.ring.front().get();
        }
    }
    hold = std::unique_lock<std::mutex>(rec->mutex);
    return rec;
}

tarn_bt_node* tarn_bt_new_node(int type, const char* file, int line, const char* function,
                               char* text) noexcept
{
    auto* node = static_cast<tarn_bt_node*>(std::malloc(sizeof(tarn_bt_node)));
    if (!node) {
        std::free(text);
        return nullptr;
    }
    node->type = type;
    node->file = file;
    node->line = line;
    node->function = function;
    node->text = text;
    node->wall = tarn_bt_get_time();
    node->cpu = tarn_bt_get_cpu_time();
    node->magic = kNodeMagic;
    node->next = nullptr;
    return node;
}

void tarn_bt_append_node(ThreadRecord& rec, tarn_bt_node* node) noexcept
{
    if (!node)
        return;
    if (rec.last)
        rec.last->next = node;
    else
        rec.first = node;
    rec.last = node;
}

void tarn_bt_free_nodes(tarn_bt_node* node) noexcept
{
    while (node) {
        tarn_bt_node* next = node->next;
        std::free(node->text);
        node->magic = 0;
        std::free(node);
        node = next;
    }
}

// The text of a message in a new allocation; null when it cannot be made.
char* tarn_bt_vasprintf(const char* format, va_list args) noexcept
{
    char text[kTextSize];
    errno = 0;
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return errno == EILSEQ ? strdup("EILSEQ in printf(), check your locale settings") : nullptr;
    return strdup(text);
}

// A message node carrying the line set with tarn_bt_set_line, if any.
void tarn_bt_add_message(ThreadRecord& rec, char* text) noexcept
{
    tarn_bt_append_node(rec, tarn_bt_new_node(kMessage, nullptr, rec.line, nullptr, text));
    rec.line = 0;
}

void tarn_bt_error_banner(ThreadRecord& rec) noexcept
{
    const int line = rec.line;
    rec.line = 0;
    tarn_bt_add_message(rec, strdup(kErrorBanner));
    rec.line = line;  // the line belongs to the error's own message
}

// The current text of the error source `key`, in a new allocation.
char* tarn_bt_get_extension_error(Root& root, int key) noexcept
{
    ErrorSource* source = nullptr;
    {
        std::lock_guard<std::mutex> ring(root.ringMutex);
        for (auto& s : root.sources)
            if (s->key == key)
                source = s.get();
    }
    if (!source)
        return strdup("unregistered extension");
    char* text = nullptr;
    {
        std::lock_guard<std::mutex> hold(source->mutex);
        text = source->text();
    }
    return text ? text : strdup("can't retrieve an error");
}

// ---- the dump -------------------------------------------------------------------

void tarn_bt_dump_message(FILE* out, const ThreadRecord& rec, const tarn_bt_node& node,
                          const std::string& indent)
{
    std::string head = indent + tarn_bt_format_times(rec, node) + " ";
    if (node.line != 0)
        head += "L:" + std::to_string(node.line) + " ";
    const char* text = node.text ? node.text : "(*NULL*)";
    // Continuation lines start under the first line's text.
    const std::string under(head.size(), ' ');
    std::fputs(head.c_str(), out);
    for (const char* p = text; *p; ++p) {
        std::fputc(*p, out);
        if (*p == '\n' && p[1] != '\0')
            std::fputs(under.c_str(), out);
    }
    std::fputc('\n', out);
}

void tarn_bt_dump_thread(FILE* out, const ThreadRecord& rec)
{
    std::fprintf(out, "*** thread %lu (TID=%lu)\n", rec.number, rec.tid);
    size_t depth = 0;
    for (const tarn_bt_node* node = rec.first; node; node = node->next) {
        if (node->type == kExit && depth > 0)
            --depth;
        const std::string indent(2 * depth, ' ');
        const std::string times = tarn_bt_format_times(rec, *node);
        switch (node->type) {
        case kEntry:
            std::fprintf(out, "%s<%s @ %s:%d %s>\n", indent.c_str(), node->function, node->file,
                         node->line, times.c_str());
            ++depth;
            break;
        case kExit:
            std::fprintf(out, "%s</%s %s>\n", indent.c_str(), node->function, times.c_str());
            break;
        default:
            tarn_bt_dump_message(out, rec, *node, indent);
            break;
        }
    }
    std::fprintf(out, "*** retcode is %d\n", rec.retcode);
}

// directory/base_YYYY-MM-DD_hh-mm-ss-mmm_N, created exclusively for the
// owner alone; "-01" .. "-99" appended while the name exists.
FILE* tarn_bt_create_dump_file(const Root& root, const ThreadRecord& rec, std::string& name)
{
    std::string stem = root.directory + "/" + root.baseName;
    timespec now{};
    tm local{};
    char stamp[64];
    if (clock_gettime(CLOCK_REALTIME, &now) == 0 && localtime_r(&now.tv_sec, &local)) {
        std::snprintf(stamp, sizeof stamp, "_%04i-%02i-%02i_%02i-%02i-%02i-%03i_",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
        stem += stamp;
    } else {
        stem += "_notime_";
    }
    stem += std::to_string(rec.number);
    for (int attempt = 0; attempt <= kMaxNameTries; ++attempt) {
        name = stem;
        if (attempt > 0) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "-%02i", attempt);
            name += suffix;
        }
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FILE* out = fdopen(fd, "w");
            if (!out)
                close(fd);
            return out;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

char* WriteDumpLocked(const Root& root, const ThreadRecord& rec, FILE* target)
{
    if (target) {
        tarn_bt_dump_thread(target, rec);
        std::fflush(target);
        return strdup("*user_defined*");
    }
    std::string name;
    FILE* out = tarn_bt_create_dump_file(root, rec, name);
    if (!out)
        return nullptr;
    tarn_bt_dump_thread(out, rec);
    const bool written = std::fclose(out) == 0;
    return written ? strdup(name.c_str()) : nullptr;
}

// ---- leaving a call -------------------------------------------------------------

[[noreturn]] void tarn_bt_abort(const Root& root, ThreadRecord& rec, char* text) noexcept
{
    tarn_bt_error_banner(rec);
    tarn_bt_add_message(rec, text);
    try {
        std::free(WriteDumpLocked(root, rec, nullptr));
    } catch (...) {
        // Ending the process all the same: the trace is broken.
    }
    std::abort();
}

// The handle is one of this thread's nodes (found by address before it is
// read) and carries the check value. `depth` gets the number of calls open
// around it.
void tarn_bt_check_pointer(const Root& root, ThreadRecord& rec, tarn_bt_node* node,
                           size_t& depth) noexcept
{
    if (!node)
        tarn_bt_abort(root, rec, strdup("tarn_bt_check_pointer(): NULL pointer"));
    depth = 0;
    const tarn_bt_node* p = rec.first;
    for (; p && p != node; p = p->next) {
        if (p->type == kEntry)
            ++depth;
        else if (p->type == kExit && depth > 0)
            --depth;
    }
    if (!p)
        tarn_bt_abort(root, rec, strdup("tarn_bt_check_pointer(): unknown pointer"));
    if (node->magic != kNodeMagic || node->type != kEntry)
        tarn_bt_abort(root, rec, strdup("tarn_bt_check_pointer(): bad magic number"));
}

// From the entry on, every call opened after it must have been left.
void tarn_bt_check_parity(const Root& root, ThreadRecord& rec, const tarn_bt_node* node) noexcept
{
    int open = 0;
    for (const tarn_bt_node* p = node; p; p = p->next) {
        if (p->type == kEntry)
            ++open;
        else if (p->type == kExit)
            --open;
    }
    const int more = open - 1;  // the entry itself is the one call to close
    if (more == 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "tarn_bt_check_parity(): enter/leave mismatch (%d more %s())",
                  more > 0 ? more : -more, more > 0 ? "tarn_bt_enter" : "tarn_bt_leave");
    tarn_bt_abort(root, rec, strdup(text));
}

// Runs `body` on this thread's record when the trace is on; nothing the
// trace does may fail the layer's own call.
template <class Body>
void OnThread(Body&& body) noexcept
{
    Root* root = CurrentRoot();
    if (!root)
        return;
    try {
        std::unique_lock<std::mutex> hold;
        ThreadRecord* rec = tarn_bt_lock_thread(*root, hold);
        body(*root, *rec);
    } catch (...) {
        // Out of memory inside the trace: this step goes unrecorded.
    }
}

// Adopts `text` (malloc'ed, may be null): the thread record takes it, or it
// is freed when no record is open.
void AddMessage(char* text, bool asError) noexcept
{
    bool used = false;
    OnThread([&](Root&, ThreadRecord& rec) {
        if (asError)
            tarn_bt_error_banner(rec);
        used = true;
        tarn_bt_add_message(rec, text);
        if (asError)
            rec.failed = true;
    });
    if (!used)
        std::free(text);
}

void AddFormatted(const char* format, va_list args, bool asError) noexcept
{
    // The text is made before the thread record is locked: formatting may
    // take time, and a failure to make it is still recorded ("(*NULL*)").
    AddMessage(CurrentRoot() ? tarn_bt_vasprintf(format, args) : nullptr, asError);
}

void AddExtension(int source, bool asError) noexcept
{
    Root* root = CurrentRoot();
    if (!root)
        return;
    AddMessage(tarn_bt_get_extension_error(*root, source), asError);
}

}  // namespace

// ---- entry points -------------------------------------------------------------------

tarn_bt_node* tarn_bt_enter(const char* file, int line, const char* function) noexcept
{
    tarn_bt_node* node = nullptr;
    OnThread([&](Root&, ThreadRecord& rec) {
        node = tarn_bt_new_node(kEntry, file, line, function, nullptr);
        tarn_bt_append_node(rec, node);
    });
    return node;
}

void tarn_bt_leave(tarn_bt_node* node, int mode) noexcept
{
    if (!node)
        return;  // tarn_bt_enter gave none: the trace was off or out of memory
    OnThread([&](Root& root, ThreadRecord& rec) {
        size_t depth = 0;
        tarn_bt_check_pointer(root, rec, node, depth);
        tarn_bt_check_parity(root, rec, node);
        if (rec.failed || (mode != 1 && (rec.keepAll || mode == -1))) {
            tarn_bt_append_node(
                rec, tarn_bt_new_node(kExit, node->file, node->line, node->function, nullptr));
            // A failed outermost call keeps its tree; the next call on this
            // thread starts clean again.
            if (depth == 0)
                rec.failed = false;
            return;
        }
        tarn_bt_node* before = nullptr;
        for (tarn_bt_node* p = rec.first; p != node; p = p->next)
            before = p;
        if (before)
            before->next = nullptr;
        else
            rec.first = nullptr;
        rec.last = before;
        tarn_bt_free_nodes(node);
    });
}

void tarn_bt_printf(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    AddFormatted(format, args, false);
    va_end(args);
}

void tarn_bt_set_line(int line) noexcept
{
    OnThread([&](Root&, ThreadRecord& rec) { rec.line = line; });
}

void tarn_bt_error(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    AddFormatted(format, args, true);
    va_end(args);
}

void tarn_bt_extension_errors(int source) noexcept
{
    AddExtension(source, false);
}

void tarn_bt_error_extension(int source) noexcept
{
    AddExtension(source, true);
}

char* tarn_bt_write_dump(FILE* target) noexcept
{
    char* name = nullptr;
    OnThread([&](Root& root, ThreadRecord& rec) { name = WriteDumpLocked(root, rec, target); });
    return name;
}

// ---- starting and stopping (tests only) --------------------------------------------------

int tarn_bt_start(const char* directory, const char* baseName)
{
    if (!directory || !baseName || CurrentRoot())
        return -1;
    auto* root = new (std::nothrow) Root;
    if (!root)
        return -1;
    try {
        root->directory = directory;
        root->baseName = baseName;
    } catch (...) {
        delete root;
        return -1;
    }
    Root* none = nullptr;
    if (!g_trace.root.compare_exchange_strong(none, root, std::memory_order_acq_rel)) {
        delete root;
        return -1;
    }
    return 0;
}

void tarn_bt_stop()
{
    Root* root = g_trace.root.exchange(nullptr, std::memory_order_acq_rel);
    if (!root)
        return;
    for (auto& rec : root->ring)
        tarn_bt_free_nodes(rec->first);
    delete root;
}

int tarn_bt_register_source(int key, const char* name, TarnBtErrorText text)
{
    Root* root = CurrentRoot();
    if (!root || !text)
        return -1;
    try {
        std::lock_guard<std::mutex> ring(root->ringMutex);
        for (auto& s : root->sources) {
            if (s->key == key) {
                std::lock_guard<std::mutex> hold(s->mutex);
                s->name = name ? name : "";
                s->text = text;
                return 0;
            }
        }
        auto source = std::make_unique<ErrorSource>();
        source->key = key;
        source->name = name ? name : "";
        source->text = text;
        root->sources.push_back(std::move(source));
    } catch (...) {
        return -1;
    }
    return 0;
}

void tarn_bt_keep_all(int keep)
{
    OnThread([&](Root&, ThreadRecord& rec) { rec.keepAll = keep != 0; });
}
