#pragma once
// Internals of the HTTP response functions (reached by the tests): the
// line reader and the helpers that read status lines, header lines and
// HTTP dates.
#include <openssl/bio.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/tarn_http.h"

// --- lines of a BIO -------------------------------------------------------

// Reads a BIO in blocks and hands it out as pieces of at most 4094 bytes
// that end at an LF where a line ends (the pieces BIO_gets would give,
// NUL bytes included), knowing whether each piece starts a line.
class BioLineReader
{
public:
    static constexpr size_t kPieceMax = 4094;
    explicit BioLineReader(BIO* bio) : m_bio(bio) {}
    // Length of the next piece (> 0), 0 at the end of the data, -1 on a
    // read error.
    int NextPiece(const char** piece, bool* lineStart);
    // The next whole line, LF included when there is one: 1, 0 at the end,
    // -1 on a read error.
    int NextLine(std::string& line);
    // The bytes read from the BIO but not handed out yet.
    std::string_view TakeRest();

private:
    int Fill();

    BIO* m_bio;  // borrowed
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_lineStart = true;
    bool m_atEnd = false;
};

// --- response parsing internals
// -----------------------------------------------

// The status code of a status line, read as TARN_HTTP_GetCode reads it.
int HttpStatusOfLine(std::string_view line);
// Offset just past the empty line (CR LF at a line start) that ends a
// header block, or npos.
size_t FindHeaderEnd(std::string_view data);

// Name and value of "name<separator>value": the name without surrounding
// blanks and tabs, the value without them and without trailing CR/LF, and
// without a pair of enclosing double quotes. 1, or 0 (both empty) when there
// is no separator or the name is empty.
int SplitHeaderLine(std::string& name, std::string& value, std::string_view line, int separator);
// The class of the next token of an HTTP date (0 end, 1 too long, 2 word,
// 3 day, 4 long day, 5 month, 10 blank, 11 comma, 12 colon, 13 hyphen, 20-23
// digits: other count, one, two, four; 30 GMT); `token` gets its text.
int HTTPDate_NextToken(const char* text, char* token, int room);
int HTTPDate_IsRFC1123(const char* text);
int HTTPDate_IsRFC850(const char* text);
int HTTPDate_IsAsctime(const char* text);
int HTTPDate_IsAsctime2Digit(const char* text);
int HTTPDate_IsAsctime1Digit(const char* text);
