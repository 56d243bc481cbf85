// A small JSON reader for the manifests that the test PKI generator and the
// peer supervisor write. Test support only: it reads what those tools write
// (objects, arrays, strings with escapes, numbers, booleans, null) and
// throws std::runtime_error on anything else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarntest {

class JsonValue
{
public:
    enum class Kind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    };

    static JsonValue Parse(std::string_view text);

    Kind GetKind() const { return m_kind; }
    bool IsNull() const { return m_kind == Kind::Null; }

    // Typed access; a value of another kind throws std::runtime_error.
    bool AsBool() const;
    int64_t AsInt() const;  // a number with a fraction is truncated
    double AsDouble() const;
    const std::string& AsString() const;
    const std::vector<JsonValue>& AsArray() const;
    const std::map<std::string, JsonValue, std::less<>>& AsObject() const;

    // Object member; throws std::out_of_range naming the key when absent.
    const JsonValue& At(std::string_view key) const;
    // Object member or nullptr.
    const JsonValue* Find(std::string_view key) const;

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    int64_t m_number = 0;
    double m_double = 0;
    std::string m_string;
    std::vector<JsonValue> m_array;
    std::map<std::string, JsonValue, std::less<>> m_object;

    friend class JsonParser;
};

// Whole file as text; throws std::runtime_error naming the path.
std::string ReadTextFile(const std::string& path);

}  // namespace tarntest
