#include "pki/MiniJson.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarntest {

class JsonParser
{
public:
    explicit JsonParser(std::string_view text) : m_text(text) {}

    JsonValue ParseDocument()
    {
        JsonValue v = ParseValue(0);
        SkipSpace();
        if (m_pos != m_text.size())
            Fail("trailing characters");
        return v;
    }

private:
    // Manifests nest three levels; anything far deeper is not ours.
    static constexpr int kMaxDepth = 64;

    std::string_view m_text;
    size_t m_pos = 0;

    [[noreturn]] void Fail(const char* what) const
    {
        throw std::runtime_error("JSON: " + std::string(what) + " at offset " +
                                 std::to_string(m_pos));
    }

    void SkipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\r' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    bool Consume(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    JsonValue ParseValue(int depth)
    {
        if (depth > kMaxDepth)
            Fail("nesting too deep");
        SkipSpace();
        if (m_pos >= m_text.size())
            Fail("unexpected end");
        JsonValue v;
        char c = m_text[m_pos];
        if (c == '{') {
            v.m_kind = JsonValue::Kind::Object;
            ++m_pos;
            SkipSpace();
            if (Consume("}"))
                return v;
            for (;;) {
                SkipSpace();
                std::string key = ParseString();
                SkipSpace();
                if (!Consume(":"))
                    Fail("expected ':'");
                v.m_object[key] = ParseValue(depth + 1);
                SkipSpace();
                if (Consume("}"))
                    return v;
                if (!Consume(","))
                    Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.m_kind = JsonValue::Kind::Array;
            ++m_pos;
            SkipSpace();
            if (Consume("]"))
                return v;
            for (;;) {
                v.m_array.push_back(ParseValue(depth + 1));
                SkipSpace();
                if (Consume("]"))
                    return v;
                if (!Consume(","))
                    Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.m_kind = JsonValue::Kind::String;
            v.m_string = ParseString();
            return v;
        }
        if (Consume("true") || Consume("false")) {
            v.m_kind = JsonValue::Kind::Bool;
            v.m_bool = m_text[m_pos - 4] == 't';  // "true" or "alse"
            return v;
        }
        if (Consume("null"))
            return v;
        return ParseNumber();
    }

    // RFC 8259 §6 numbers. Integers of up to 18 digits are kept exactly;
    // anything with a fraction or exponent (the peers' timestamps) as double.
    JsonValue ParseNumber()
    {
        size_t start = m_pos;
        auto digits = [&] {
            size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos - from;
        };
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        size_t intDigits = digits();
        if (intDigits == 0)
            Fail("expected a value");
        bool integral = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            integral = false;
            if (digits() == 0)
                Fail("expected digits after '.'");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            integral = false;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (digits() == 0)
                Fail("expected an exponent");
        }
        JsonValue v;
        v.m_kind = JsonValue::Kind::Number;
        const std::string text(m_text.substr(start, m_pos - start));
        if (integral && intDigits > 18)
            Fail("integer too long");
        v.m_double = std::strtod(text.c_str(), nullptr);
        v.m_number = integral ? std::stoll(text) : static_cast<int64_t>(v.m_double);
        return v;
    }

    unsigned ParseHex4()
    {
        if (m_pos + 4 > m_text.size())
            Fail("short \\u escape");
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            char h = m_text[m_pos++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= unsigned(h - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return cp;
    }

    static void AppendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::string ParseString()
    {
        if (!Consume("\""))
            Fail("expected a string");
        std::string out;
        for (;;) {
            if (m_pos >= m_text.size())
                Fail("unterminated string");
            char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                Fail("unterminated escape");
            char e = m_text[m_pos++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = ParseHex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (!Consume("\\u"))
                        Fail("lone high surrogate");
                    unsigned lo = ParseHex4();
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        Fail("bad low surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    Fail("lone low surrogate");
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                Fail("unknown escape");
            }
        }
    }
};

JsonValue JsonValue::Parse(std::string_view text)
{
    return JsonParser(text).ParseDocument();
}

namespace {
[[noreturn]] void WrongKind(const char* wanted)
{
    throw std::runtime_error(std::string("JSON: value is not ") + wanted);
}
}  // namespace

bool JsonValue::AsBool() const
{
    if (m_kind != Kind::Bool)
        WrongKind("a boolean");
    return m_bool;
}

int64_t JsonValue::AsInt() const
{
    if (m_kind != Kind::Number)
        WrongKind("a number");
    return m_number;
}

double JsonValue::AsDouble() const
{
    if (m_kind != Kind::Number)
        WrongKind("a number");
    return m_double;
}

const std::string& JsonValue::AsString() const
{
    if (m_kind != Kind::String)
        WrongKind("a string");
    return m_string;
}

const std::vector<JsonValue>& JsonValue::AsArray() const
{
    if (m_kind != Kind::Array)
        WrongKind("an array");
    return m_array;
}

const std::map<std::string, JsonValue, std::less<>>& JsonValue::AsObject() const
{
    if (m_kind != Kind::Object)
        WrongKind("an object");
    return m_object;
}

const JsonValue* JsonValue::Find(std::string_view key) const
{
    const auto& o = AsObject();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

const JsonValue& JsonValue::At(std::string_view key) const
{
    const JsonValue* v = Find(key);
    if (!v)
        throw std::out_of_range("JSON: no member \"" + std::string(key) + "\"");
    return *v;
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tarntest
