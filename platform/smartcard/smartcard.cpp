/*
 * Answers the wide-character smart-card calls by translating names between UTF-16 and UTF-8,
 * passing reader work to the pcsc bridge and matching cards against the registry. Reader and card
 * lists leave as multi-strings in blocks allocated here. The block set shared by HandOut and
 * SCardFreeMemory records which addresses are outstanding, so each list obtained must be given
 * back through SCardFreeMemory. Contexts are the bridge's own values and carry no state here.
 */
#include "platform/smartcard/smartcard.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/kernel/utf8.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_internal.h"
#include "platform/smartcard/pcsc_bridge.h"

namespace tarnwin {

namespace {

// The blocks the list calls allocated, until SCardFreeMemory.
struct State
{
    std::mutex mutex;
    std::unordered_set<const void*> blocks;
};

State& S()
{
    static State* state = new State;
    return *state;
}

const char16_t kCalais[] = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards";

// Bound of one reader name and of the readers listed: pcsc-lite's own
// limits are far below these.
constexpr size_t kMaxReaders = 256;

// The lead byte selects a length of one to four bytes, and the low six bits of each following byte
// are joined on: C3 A9 gives (3 << 6) | 0x29 = U+00E9. A byte that is no lead, or whose sequence
// would run past the end, becomes U+FFFD and advances by one, so the loop always moves on.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < text.size()) {
            code = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                   ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            n = 4;
        }
        i += n;
        // Values above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// The reverse of Utf16, used for reader names going to the bridge. A null pointer gives an empty
// string.
std::string Utf8(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        // Reading `text[1]` stays within the string, because the current unit is not the
        // terminator. D83D DE00 joins to 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra
        // increment skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        AppendUtf8(out, c);
    }
    return out;
}

LONG Result(uint32_t code)
{
    return static_cast<LONG>(code);
}

// A UTF-16 multi-string of `names` in a block of the stand-in's, handed to
// the caller's LPWSTR*.
LONG HandOut(const std::vector<std::u16string>& names, LPWSTR out, DWORD* length)
{
    // The names "A" and "BC" become A, NUL, B, C, NUL, NUL: 6 units, which is also the length
    // reported. The count is in UTF-16 units and includes all terminators.
    std::u16string joined;
    for (const auto& name : names) {
        joined += name;
        joined += u'\0';
    }
    joined += u'\0';
    if (names.empty())
        joined += u'\0';  // an empty list is two terminators too
    auto* block = static_cast<char16_t*>(std::malloc(joined.size() * sizeof(char16_t)));
    if (!block)
        return Result(SCARD_E_NO_MEMORY);
    std::memcpy(block, joined.data(), joined.size() * sizeof(char16_t));
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Recorded before the caller sees the address, since SCardFreeMemory refuses blocks that
        // are not in the set.
        s.blocks.insert(block);
    }
    *reinterpret_cast<LPWSTR*>(out) = block;
    *length = static_cast<DWORD>(joined.size());
    return Result(SCARD_S_SUCCESS);
}

// Compares only as many bytes as the registered ATR has, ignoring bits whose mask is 0. With mask
// F0, a card byte 3B matches a registered 38, as both give 30. The card's ATR comes without a
// length, so `atr` must be readable for the longest entry compared, at most 36 bytes.
bool Matches(const BYTE* atr, const std::vector<unsigned char>& registered,
             const std::vector<unsigned char>& mask)
{
    if (registered.empty() || registered.size() > 36 || mask.size() != registered.size())
        return false;
    for (size_t i = 0; i < registered.size(); ++i)
        if ((atr[i] & mask[i]) != (registered[i] & mask[i]))
            return false;
    return true;
}

}  // namespace

// The context is written whatever the outcome, so the caller has to judge by the result and not by
// the value.
LONG SCardEstablishContext(DWORD, const void*, const void*, SCARDCONTEXT* context)
{
    if (!context)
        return Result(SCARD_E_INVALID_PARAMETER);
    uint64_t c = 0;
    const uint32_t rv = pcsc::Establish(c);  // pcsc-lite ignores the scope
    *context = static_cast<SCARDCONTEXT>(c);
    return Result(rv);
}

LONG SCardReleaseContext(SCARDCONTEXT context)
{
    return Result(pcsc::Release(context));
}

// Serves only the form in which the list is allocated here: `*length` must hold SCARD_AUTOALLOCATE
// on entry and `readers` is really the address of a pointer. `*length` is overwritten with the
// unit count, so it must be set again before each call.
LONG SCardListReadersW(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers, DWORD* length)
{
    if (groups || !readers || !length || *length != SCARD_AUTOALLOCATE)
        return Result(SCARD_E_INVALID_PARAMETER);
    std::vector<std::string> names;
    const uint32_t rv = pcsc::ListReaders(context, names);
    if (rv != SCARD_S_SUCCESS)
        return Result(rv);
    std::vector<std::u16string> wide;
    for (size_t i = 0; i < names.size() && i < kMaxReaders; ++i)
        wide.push_back(Utf16(names[i]));
    return HandOut(wide, readers, length);
}

// Works on a narrow copy of the states and writes back only after success. On an error, a timeout
// included, the caller's event states and ATRs stay as they were.
LONG SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATEW* states,
                           DWORD count)
{
    if ((!states && count) || count > kMaxReaders)
        return Result(SCARD_E_INVALID_PARAMETER);
    std::vector<pcsc::ReaderState> narrow(count);
    for (DWORD i = 0; i < count; ++i) {
        // Found while still filling the copy, so one missing name refuses the whole call before
        // the bridge is asked.
        if (!states[i].szReader)
            return Result(SCARD_E_INVALID_PARAMETER);
        narrow[i].reader = Utf8(states[i].szReader);
        narrow[i].currentState = states[i].dwCurrentState;
    }
    const uint32_t rv = pcsc::GetStatusChange(context, timeout, narrow);
    if (rv != SCARD_S_SUCCESS)
        return Result(rv);
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = narrow[i].eventState;
        // Cleared first so that a shorter ATR, or none after a card is removed, leaves no bytes of
        // an earlier one.
        std::memset(states[i].rgbAtr, 0, sizeof states[i].rgbAtr);
        const size_t n = narrow[i].atr.size() < sizeof states[i].rgbAtr ? narrow[i].atr.size()
                                                                        : sizeof states[i].rgbAtr;
        if (n > 0)
            std::memcpy(states[i].rgbAtr, narrow[i].atr.data(), n);
        states[i].cbAtr = static_cast<DWORD>(n);
    }
    return Result(rv);
}

// Tests the ATR against the registered cards in the order their keys were made and lists each that
// matches. No match is still a success, with an empty list that must be freed like any other.
LONG SCardListCardsW(SCARDCONTEXT, const BYTE* atr, const void* interfaces, DWORD count,
                     LPWSTR cards, DWORD* length)
{
    if (!atr || interfaces || count != 0 || !cards || !length || *length != SCARD_AUTOALLOCATE)
        return Result(SCARD_E_INVALID_PARAMETER);
    const std::u16string calais(kCalais);
    std::vector<std::u16string> found;
    for (const std::u16string& name : registry::SubkeyNames(calais)) {
        const std::u16string path = calais + u"\\" + name;
        unsigned long type = 0;
        std::vector<unsigned char> registered;
        std::vector<unsigned char> mask;
        // The registry lock is taken anew for each read, so a key deleted since the names were
        // listed simply fails here and is skipped.
        if (!registry::ReadValue(path, u"ATR", type, registered) || type != REG_BINARY)
            continue;
        // Without a binary mask every bit counts. A mask that exists but differs in length from
        // the ATR is kept, and Matches then rejects the entry.
        if (!registry::ReadValue(path, u"ATRMask", type, mask) || type != REG_BINARY)
            mask.assign(registered.size(), 0xFF);
        if (Matches(atr, registered, mask))
            found.push_back(name);
    }
    return HandOut(found, cards, length);
}

LONG SCardFreeMemory(SCARDCONTEXT, LPCVOID memory)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Erasing doubles as the ownership test: null, an address from elsewhere or a block already
    // freed is not in the set, so it is refused and never reaches free().
    if (s.blocks.erase(memory) == 0)
        return Result(SCARD_E_INVALID_PARAMETER);
    std::free(const_cast<void*>(memory));
    return Result(SCARD_S_SUCCESS);
}

}  // namespace tarnwin
