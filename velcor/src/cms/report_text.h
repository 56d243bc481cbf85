#pragma once
// The text rules every validation report prints by: an indenting stream for
// nested reports, lines written without locale facets, table names with a
// fallback for values outside the table, and asctime text that never
// dereferences a refused conversion.
//
// libstdc++ gives std::basic_ostream<char16_t> no usable facets: std::endl
// throws std::bad_cast, and inserting a narrow text, a number or anything
// after width() sets badbit and writes nothing. Everything here therefore
// goes through write, put and flush only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace VelcorLib::report {

using WideStream = std::basic_ostream<char16_t>;

// Collects what a nested report prints and puts two spaces in front of
// every line that has text. The spaces go in lazily, when the first
// character of a line arrives, so the text after the final line feed is
// empty and the parent's next line is not shifted by a dangling indent.
class IndentBuffer : public std::basic_streambuf<char16_t>
{
public:
    const std::u16string& Text() const { return m_text; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char16_t* s, std::streamsize n) override;

private:
    void Append(char16_t c);

    std::u16string m_text;
    bool m_atLineStart = true;
};

class IndentStream : public WideStream
{
public:
    IndentStream() : WideStream(&m_buffer) {}
    IndentStream(const IndentStream&) = delete;
    IndentStream& operator=(const IndentStream&) = delete;

    const std::u16string& Text() const { return m_buffer.Text(); }
    // Writes the collected text into `os`.
    void WriteTo(WideStream& os) const;

private:
    IndentBuffer m_buffer;
};

// `label`, `value` and a line feed, then a flush.
void WriteLine(WideStream& os, const char16_t* label, const char16_t* value);
void WriteLine(WideStream& os, const char16_t* label, const std::u16string& value);
// As above for a narrow value read as UTF-8 (OIDs, reasons, genTime are
// ASCII); bytes that are not UTF-8 show as U+FFFD rather than vanish.
void WriteNarrowLine(WideStream& os, const char16_t* label, const char* value);
// `label` and a text that carries its own line feed, then a flush.
void WriteRaw(WideStream& os, const char16_t* label, const std::u16string& text);

// table[value] for 0 <= value < count, else "<unknown N>" with N in decimal.
std::u16string NameOf(const char16_t* const* table, size_t count, int64_t value);

// asctime_r of localtime_r of `time`, with its line feed:
// "Mon Mar  4 10:00:00 2024\n". A time either call refuses (a year past
// 9999, or past the range of int) gives "<invalid time N>\n".
std::u16string AsctimeText(int64_t time);

// A Clone of `report` (null for null), held until it is committed.
template <class T>
std::unique_ptr<T> CloneOf(const T* report)
{
    return std::unique_ptr<T>(report ? report->Clone() : nullptr);
}

// Puts `report` into an owning slot; the report held before is deleted
// unless the caller hands the same one back.
template <class T>
void Adopt(T*& slot, T* report)
{
    if (report != slot)
        delete slot;
    slot = report;
}

}  // namespace VelcorLib::report
