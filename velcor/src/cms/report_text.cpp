// Text rules of the validation reports.
#include "report_text.h"

#include <ctime>
#include <string>

#include "support/text.h"

namespace VelcorLib::report {

namespace {

// Widens byte by byte without decoding, so it is right only for ASCII such as digits and asctime
// text.
std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// The indent is decided per character: "a\n\nb" is stored as "  a\n\n  b".
void IndentBuffer::Append(char16_t c)
{
    // An empty line stays empty: indenting it would only add trailing blanks.
    if (m_atLineStart && c != u'\n')
        m_text.append(u"  ");
    m_text.push_back(c);
    m_atLineStart = c == u'\n';
}

// No put area is ever set, so single characters arrive here one at a time. Returning eof would
// signal failure, so an eof argument is answered with another value.
IndentBuffer::int_type IndentBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    Append(traits_type::to_char_type(c));
    return c;
}

// Blocks also go through Append, since a line feed inside one must indent the line after it.
std::streamsize IndentBuffer::xsputn(const char16_t* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i)
        Append(s[i]);
    return n;
}

void IndentStream::WriteTo(WideStream& os) const
{
    // If os is itself an IndentStream, the text is indented again, so two levels give four spaces.
    const std::u16string& text = Text();
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.flush();
}

void WriteLine(WideStream& os, const char16_t* label, const char16_t* value)
{
    // The line is assembled first and goes out in one write; a null value leaves just the label
    // and the line feed.
    std::u16string line(label);
    if (value)
        line.append(value);
    line.push_back(u'\n');
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.flush();
}

void WriteLine(WideStream& os, const char16_t* label, const std::u16string& value)
{
    WriteLine(os, label, value.c_str());
}

void WriteNarrowLine(WideStream& os, const char16_t* label, const char* value)
{
    const std::u16string wide =
        value ? Utf8ToWideLenient(value, std::char_traits<char>::length(value)) : std::u16string();
    WriteLine(os, label, wide);
}

void WriteRaw(WideStream& os, const char16_t* label, const std::u16string& text)
{
    std::u16string line(label);
    line.append(text);
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.flush();
}

std::u16string NameOf(const char16_t* const* table, size_t count, int64_t value)
{
    // With a count of 3, value 2 gives table[2], while 3 and -1 give "<unknown 3>" and "<unknown
    // -1>".
    if (value >= 0 && static_cast<uint64_t>(value) < count)
        return table[value];
    return u"<unknown " + Ascii(std::to_string(value)) + u">";
}

std::u16string AsctimeText(int64_t time)
{
    const time_t t = static_cast<time_t>(time);
    struct tm parts = {};
    // asctime_r needs 26 bytes and refuses (EOVERFLOW) what would not fit.
    char text[32] = {};
    // The comparison catches a time_t too narrow for the value. Each test runs only if the one
    // before passed, so asctime_r never sees parts that localtime_r did not fill.
    if (static_cast<int64_t>(t) != time || !localtime_r(&t, &parts) || !asctime_r(&parts, text))
        return u"<invalid time " + Ascii(std::to_string(time)) + u">\n";
    return Ascii(text);
}

}  // namespace VelcorLib::report
