#pragma once
// The decoded signature time stamps that a further signer list may take
// over. Internal; never installed.
//
// SignedCades and SignedCades2 build their signer lists over the very
// CMS_SignerInfo structures that SignedCms's list was just built from, and
// each of their entries parses its signer again. While such a list is
// built, a StampSourceScope names the SignedCms whose list is current, and
// a signer's parse copies the stamps of that list's entry for the same
// CMS_SignerInfo instead of decoding every token again. The match is by
// address of a signer that the named object owns, so an entry of any other
// structure never matches. Outside a scope every parse decodes; nothing
// changes a CMS_SignerInfo while a list is built.
namespace VelcorLib {

class SignedCms;

namespace cms {

// The SignedCms named by the innermost scope on this thread, else null.
inline const SignedCms*& StampSourceSlot()
{
    static thread_local const SignedCms* source = nullptr;
    return source;
}

class StampSourceScope
{
public:
    explicit StampSourceScope(const SignedCms* source) : m_pPrevious(StampSourceSlot())
    {
        StampSourceSlot() = source;
    }
    ~StampSourceScope() { StampSourceSlot() = m_pPrevious; }
    StampSourceScope(const StampSourceScope&) = delete;
    StampSourceScope& operator=(const StampSourceScope&) = delete;

private:
    const SignedCms* m_pPrevious;
};

}  // namespace cms
}  // namespace VelcorLib
