#pragma once
// Files as a host reads and writes them: every failure is reported with the
// system's reason, so that the error line can name the file and why.
// A directory is refused at open: reading one "succeeds" with no bytes on
// some paths (an ifstream opens it), and a time stamp or a hash over
// nothing must never pass for one over the file the user meant.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/host_cli.h"
#include "common/host_text.h"

namespace example {

namespace detail {

// Closes at scope end; fclose's own result is checked by the writer.
struct FileCloser
{
    std::FILE* file;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};

inline std::string SystemReason(int error)
{
    return error ? std::strerror(error) : "read error";
}

}  // namespace detail

// Files read whole (certificates, keys, signatures, an embedded signature's
// content) are held in memory, so their size is bounded: a file past it is
// an error, never an allocation until the process fails. The bound is
// counted while reading, so a pipe or a device (/dev/zero) meets it as a
// file does. 1 GiB holds any signature or certificate and the documents
// the hosts are measured with; a detached signature's document is hashed
// in pieces, without bound, wherever the signature lets the host take its
// digest that way. A test build sets a small bound so that its rows need
// not read a gigabyte.
#ifndef TARN_HOST_WHOLE_FILE_BOUND
#define TARN_HOST_WHOLE_FILE_BOUND (uint64_t{1} << 30)
#endif
inline constexpr uint64_t kWholeFileBound = TARN_HOST_WHOLE_FILE_BOUND;
static_assert(kWholeFileBound > 0, "a whole-file bound of 0 would refuse every file");

// The bound in the words of the help texts and of the error: "1 GiB".
inline std::string WholeFileBoundText()
{
    static const struct
    {
        uint64_t size;
        const char* unit;
    } kUnits[] = {
        {uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
    for (const auto& unit : kUnits)
        if (kWholeFileBound % unit.size == 0)
            return std::to_string(kWholeFileBound / unit.size) + " " + unit.unit;
    return std::to_string(kWholeFileBound) + " bytes";
}

namespace detail {

inline std::string TooLargeReason()
{
    return "larger than " + WholeFileBoundText() + ", the most this program reads whole";
}

// ReadPieces with a bound: false with `why` set, before consuming the
// piece that would take the total past `bound`.
template <class Consume>
bool ReadPiecesUpTo(const std::string& path, uint64_t bound, Consume&& consume, std::string& why)
{
    errno = 0;
    FileCloser in{std::fopen(path.c_str(), "rb")};
    if (!in.file) {
        why = SystemReason(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(in.file), &st) != 0) {
        why = SystemReason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return false;
    }
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer, 1, sizeof buffer, in.file);
        if (n > bound - total) {
            why = TooLargeReason();
            return false;
        }
        total += n;
        if (n > 0)
            consume(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(in.file)) {
                why = SystemReason(errno);
                return false;
            }
            return true;  // end of file
        }
    }
}

}  // namespace detail

// Calls consume(data, size) for each piece of the file, in order, however
// large the file is. False with `why` set ("No such file or directory", "Is
// a directory", ...) when the file cannot be opened or a read fails
// part-way: what was consumed until then must be thrown away.
template <class Consume>
bool ReadPieces(const std::string& path, Consume&& consume, std::string& why)
{
    return detail::ReadPiecesUpTo(path, UINT64_MAX, std::forward<Consume>(consume), why);
}

// True when `path` opens for reading as a file (not a directory); else
// false with `why` set as ReadPieces sets it. Lets a host name a missing
// document before it reads anything else, as it did when it read it first.
inline bool CanRead(const std::string& path, std::string& why)
{
    errno = 0;
    detail::FileCloser in{std::fopen(path.c_str(), "rb")};
    struct stat st;
    if (!in.file || fstat(fileno(in.file), &st) != 0) {
        why = detail::SystemReason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return false;
    }
    return true;
}

// The whole file into `bytes` (a TarnArray, or any byte array with
// RemoveAll, Reserve and Append), with room for the file's size taken at
// once: a large document is held once, never regrown through copies. False
// with `why` set, and `bytes` empty, as ReadPieces fails, and for a file
// past kWholeFileBound (a regular file before anything is read).
template <class Bytes>
bool ReadInto(const std::string& path, Bytes& bytes, std::string& why)
{
    bytes.RemoveAll();
    uint64_t room = 0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > kWholeFileBound) {
            why = detail::TooLargeReason();
            return false;
        }
        room = static_cast<uint64_t>(st.st_size);
        bytes.Reserve(static_cast<size_t>(room));
    }
    uint64_t held = 0;
    const bool read = detail::ReadPiecesUpTo(
        path, kWholeFileBound,
        [&](const char* data, size_t size) {
            // A pipe's size is learnt as it comes: room doubles, and never
            // goes past the bound, whatever the array's own growth would be.
            if (held + size > room) {
                room = std::min(kWholeFileBound, std::max(held + size, 2 * room));
                bytes.Reserve(static_cast<size_t>(room));
            }
            bytes.Append(reinterpret_cast<const unsigned char*>(data), size);
            held += size;
        },
        why);
    if (!read)
        bytes.RemoveAll();
    return read;
}

// The whole file, up to kWholeFileBound; see ReadInto.
inline bool ReadFile(const std::string& path, std::string& bytes, std::string& why)
{
    std::string read;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > kWholeFileBound) {
        why = detail::TooLargeReason();
        return false;
    }
    if (!detail::ReadPiecesUpTo(
            path, kWholeFileBound, [&](const char* data, size_t size) { read.append(data, size); },
            why))
        return false;
    bytes.swap(read);
    return true;
}

// Replaces the file by `size` bytes; false with `why` set when it cannot be
// created or written in full (a full disk shows at fclose at the latest).
inline bool WriteFile(const std::string& path, const void* data, size_t size, std::string& why)
{
    errno = 0;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        why = detail::SystemReason(errno);
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        why = detail::SystemReason(written ? errno : writeError);
        return false;
    }
    return true;
}

// Calls add(block) for every PEM certificate block of the file at `path`,
// in order. Throws HostFailure when the file cannot be read or holds no
// certificate; what add throws (the library's exception for a block it
// cannot decode) passes through.
template <class Add>
void ReadCertificates(const std::string& path, Add&& add)
{
    std::string text, why;
    if (!ReadFile(path, text, why))
        throw HostFailure{why};
    const std::vector<std::string> blocks = PemCertificates(text);
    if (blocks.empty())
        throw HostFailure{"holds no PEM certificate"};
    for (const std::string& block : blocks)
        add(block);
}

}  // namespace example
