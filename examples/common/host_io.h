#pragma once
// Files as a host reads and writes them: every failure is reported with the
// system's reason, so that the error line can name the file and why.
// A directory is refused at open: reading one "succeeds" with no bytes on
// some paths (an ifstream opens it), and a time stamp or a hash over
// nothing must never pass for one over the file the user meant.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// Calls consume(data, size) for each piece of the file, in order. False
// with `why` set ("No such file or directory", "Is a directory", ...) when
// the file cannot be opened or a read fails part-way: what was consumed
// until then must be thrown away.
template <class Consume>
bool ReadPieces(const std::string& path, Consume&& consume, std::string& why)
{
    errno = 0;
    detail::FileCloser in{std::fopen(path.c_str(), "rb")};
    if (!in.file) {
        why = detail::SystemReason(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(in.file), &st) != 0) {
        why = detail::SystemReason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer, 1, sizeof buffer, in.file);
        if (n > 0)
            consume(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(in.file)) {
                why = detail::SystemReason(errno);
                return false;
            }
            return true;  // end of file
        }
    }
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
// once: a large document is held once, never regrown through copies. On
// failure `bytes` is left empty. See ReadPieces.
template <class Bytes>
bool ReadInto(const std::string& path, Bytes& bytes, std::string& why)
{
    bytes.RemoveAll();
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.Reserve(static_cast<size_t>(st.st_size));
    const bool read = ReadPieces(
        path,
        [&](const char* data, size_t size) {
            bytes.Append(reinterpret_cast<const unsigned char*>(data), size);
        },
        why);
    if (!read)
        bytes.RemoveAll();
    return read;
}

// The whole file; see ReadPieces.
inline bool ReadFile(const std::string& path, std::string& bytes, std::string& why)
{
    std::string read;
    if (!ReadPieces(
            path, [&](const char* data, size_t size) { read.append(data, size); }, why))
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
