/*
 * Holds a tree of keys in memory and serves it through three doors: the Reg* calls, the internal
 * readers and the control functions that fill or clear it. Paths are split into segments and
 * walked from the root or from an open handle's node, with names folded to upper case for lookup.
 * One mutex guards the tree and the handle table, and it is not recursive, so the helpers that
 * expect it held must not lock it again. Nodes are shared between tree and handles, so a node
 * removed from the tree lives on while a handle names it.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/RegistryControl.h"
#include "platform/registry/registry_internal.h"

namespace tarnwin {

namespace {

struct Value
{
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// Each child sits in both `children`, for lookup, and `order`, for listing in creation order. Code
// that adds or removes a child must change both, or listing and lookup disagree.
struct Node
{
    std::u16string name;                                       // as made
    std::map<std::u16string, std::shared_ptr<Node>> children;  // by folded name
    std::vector<std::shared_ptr<Node>> order;                  // as made
    std::map<std::u16string, Value> values;                    // by folded name
};

// The keys of `handles` are the addresses given out by RegOpenKeyExW; the mapped pointer is what
// keeps an opened node alive. The root is reached through `machine` and needs no entry here.
struct State
{
    std::mutex mutex;
    std::shared_ptr<Node> machine = std::make_shared<Node>();
    std::unordered_map<const void*, std::shared_ptr<Node>> handles;
};

State& S()
{
    static State* state = new State;  // handles a host keeps at exit stay valid
    return *state;
}

// Folds only a to z, so "Atr" and "ATR" meet at one map key while letters outside ASCII stay
// distinct by case. Each lookup and insert in the maps must use the folded form.
std::u16string Fold(const std::u16string& text)
{
    std::u16string folded(text);
    for (char16_t& unit : folded)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    return folded;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives "A" and "B", and an empty path gives no segments.
std::vector<std::u16string> Segments(const std::u16string& path)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    // With `<=` the loop also runs when `start` equals the size, where it finds an empty part and
    // skips it. Setting `end` to the size when no backslash is left makes the next `start` pass
    // the size and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Under the lock: the node of `path` below `from`, made when `create`.
std::shared_ptr<Node> Walk(std::shared_ptr<Node> from, const std::u16string& path, bool create)
{
    // A path without segments returns `from` itself. When creating, missing ancestors are made on
    // the way, and the first spelling of a name is the one kept for listing.
    for (const std::u16string& segment : Segments(path)) {
        auto it = from->children.find(Fold(segment));
        if (it == from->children.end()) {
            if (!create)
                return nullptr;
            auto child = std::make_shared<Node>();
            child->name = segment;
            from->order.push_back(child);
            it = from->children.emplace(Fold(segment), child).first;
        }
        from = it->second;
    }
    return from;
}

// Under the lock: the node a handle names, or null.
std::shared_ptr<Node> NodeOf(State& s, HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return s.machine;
    auto it = s.handles.find(key);
    return it == s.handles.end() ? nullptr : it->second;
}

// Common end of the control setters. A value whose folded name already exists is replaced, type
// included, and a null name means the key's unnamed value.
bool SetValue(const char16_t* path, const char16_t* name, DWORD type, std::vector<BYTE> bytes)
{
    if (!path || !*path)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> node = Walk(s.machine, path, true);
    // A path of backslashes alone passes the first test but walks to the root, which takes no
    // values here.
    if (!node || node == s.machine)
        return false;
    node->values[Fold(name ? name : u"")] = Value{type, std::move(bytes)};
    return true;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, DWORD, HKEY* result)
{
    if (!result || options != 0)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> from = NodeOf(s, parent);
    if (!from)
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    // A null or empty subkey opens another handle to the parent's own node.
    std::shared_ptr<Node> node = Walk(from, subKey ? subKey : u"", false);
    if (!node)
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // Each open is a handle of its own, closed once.
    auto* handle = reinterpret_cast<HKEY>(new char);
    // The one-byte allocation serves only as a unique address, and the table entry holds the real
    // node. Two opens of one key therefore give two handles that are closed independently.
    s.handles.emplace(handle, std::move(node));
    *result = handle;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Follows the usual two-step read: a call with null `data` learns the size, a second one fetches
// the bytes. With both `data` and `bytes` null it only tells whether the value exists and, if
// asked, its type.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* bytes)
{
    if (reserved || (data && !bytes))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> node = NodeOf(s, key);
    if (!node)
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    auto it = node->values.find(Fold(valueName ? valueName : u""));
    if (it == node->values.end())
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    const Value& value = it->second;
    // Written before the size test, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type)
        *type = value.type;
    if (!bytes)
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    const DWORD size = static_cast<DWORD>(value.bytes.size());
    // Nothing is copied in part. For the string "AB", stored as 6 bytes with its terminator, a
    // 4-byte buffer gets ERROR_MORE_DATA and 6 in `*bytes`.
    if (data && *bytes < size) {
        *bytes = size;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (data && size > 0)
        std::memcpy(data, value.bytes.data(), size);
    *bytes = size;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Looking the handle up first means an unknown or already closed one is refused before the delete.
// Erasing the entry drops this handle's share of the node, which frees the node if the tree has
// let go of it.
LSTATUS RegCloseKey(HKEY key)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.handles.find(key);
    if (it == s.handles.end())
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    delete reinterpret_cast<char*>(key);
    s.handles.erase(it);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

namespace registry {

// Returns copies of the names, so the caller can go on to call ReadValue for each without holding
// the lock.
std::vector<std::u16string> SubkeyNames(const std::u16string& path)
{
    std::vector<std::u16string> out;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> node = Walk(s.machine, path, false);
    if (node)
        for (const auto& child : node->order)
            out.push_back(child->name);
    return out;
}

// The outputs are written only on success; on false they keep what the caller had in them.
bool ReadValue(const std::u16string& path, const std::u16string& name, unsigned long& type,
               std::vector<unsigned char>& bytes)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> node = Walk(s.machine, path, false);
    if (!node)
        return false;
    auto it = node->values.find(Fold(name));
    if (it == node->values.end())
        return false;
    type = it->second.type;
    bytes = it->second.bytes;
    return true;
}

}  // namespace registry

namespace control {

bool SetRegistryString(const char16_t* path, const char16_t* name, const char16_t* value)
{
    const std::u16string text(value ? value : u"");
    // The extra unit is the terminator, which c_str() supplies for the copy: "AB" gives (2 + 1) *
    // 2 = 6 bytes.
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(char16_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return SetValue(path, name, REG_SZ, std::move(bytes));
}

bool SetRegistryBinary(const char16_t* path, const char16_t* name, const unsigned char* data,
                       size_t length)
{
    // Null data is accepted with length 0 and stores an empty value.
    if (!data && length != 0)
        return false;
    return SetValue(path, name, REG_BINARY, std::vector<BYTE>(data, data + length));
}

bool DeleteRegistryKey(const char16_t* path)
{
    if (!path)
        return false;
    // Splits off the last segment and walks to its parent, since removal needs the parent's two
    // lists. For "A\B" the parent path becomes "A\", whose trailing backslash Segments ignores;
    // for "A" it is empty and the parent is the root.
    std::vector<std::u16string> segments = Segments(path);
    if (segments.empty())
        return false;
    const std::u16string last = Fold(segments.back());
    segments.pop_back();
    std::u16string parentPath;
    for (const auto& segment : segments)
        parentPath += segment + u"\\";
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Node> parent = Walk(s.machine, parentPath, false);
    if (!parent)
        return false;
    auto it = parent->children.find(last);
    if (it == parent->children.end())
        return false;
    // `order` is cleaned first because the comparison reads the node through `it`, which erasing
    // from `children` makes invalid.
    parent->order.erase(std::remove(parent->order.begin(), parent->order.end(), it->second),
                        parent->order.end());
    parent->children.erase(it);
    return true;
}

void ResetRegistry()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the tree is replaced. The handle table stays, so open handles keep their old nodes and
    // still count in LiveRegistryHandles until closed.
    s.machine = std::make_shared<Node>();
}

size_t LiveRegistryHandles()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.size();
}

bool RegisterSmartCard(const char16_t* name, const unsigned char* atr, size_t atrLength,
                       const unsigned char* mask, size_t maskLength, const char16_t* csp)
{
    if (!name || !*name || !atr || atrLength == 0 || atrLength > 36 ||
        (mask && maskLength != atrLength))
        return false;
    const std::u16string path =
        std::u16string(u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\") + name;
    // Stands in for a null mask: 0xFF in each position makes every ATR bit count in the
    // comparison.
    const std::vector<unsigned char> fullMask(atrLength, 0xFF);
    return SetRegistryBinary(path.c_str(), u"ATR", atr, atrLength) &&
           SetRegistryBinary(path.c_str(), u"ATRMask", mask ? mask : fullMask.data(), atrLength) &&
           SetRegistryString(path.c_str(), u"Crypto Provider", csp ? csp : u"");
}

}  // namespace control

}  // namespace tarnwin
