// Copies of velcor's name class share one X509_NAME: what a copy reads,
// what a change made through GetX509Name reaches, how long a shared name
// lives, and copies used from several threads at once. Names are built
// here; no fixture.
#include <velcor/X509Name.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/x509.h>

#include "common/printers.h"
#include "support/ossl_ptr.h"

namespace {

using tarntest::ToUtf8;
using VelcorLib::X509Name;

X509NamePtr NameOf(const std::vector<std::pair<const char*, const char*>>& entries)
{
    X509NamePtr name(X509_NAME_new());
    for (const auto& [field, value] : entries)
        EXPECT_EQ(1, X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>(value), -1,
                                                -1, 0));
    return name;
}

const std::vector<std::pair<const char*, const char*>> kBase = {
    {"C", "CZ"}, {"O", "Firma, a.s."}, {"CN", "Jan Novak"}};

std::vector<unsigned char> Der(const X509Name& name)
{
    const auto der = name.Export();
    return std::vector<unsigned char>(der.GetData(), der.GetData() + der.GetSize());
}

std::vector<unsigned char> Der(const X509_NAME* name)
{
    unsigned char* out = nullptr;
    const int length = i2d_X509_NAME(name, &out);
    std::vector<unsigned char> der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

// Everything the class reads from the OpenSSL name.
struct Reading
{
    std::vector<unsigned char> der;
    std::string hash;
    std::string text;
    bool operator==(const Reading& other) const
    {
        return der == other.der && hash == other.hash && text == other.text;
    }
};

Reading Read(const X509Name& name)
{
    return {Der(name), name.GetSHA1HashHex().c_str(), ToUtf8(name.GetStringX500().c_str())};
}

// The pointer GetX509Name gives is the object's own: a change through it
// is seen by that object (its DER, hash, display text and comparison) and
// by copies made after it, never by the name it was copied from or by
// copies made before.
TEST(X509NameShare, AChangeThroughTheOwnedPointerReachesThatObjectAndLaterCopiesOnly)
{
    X509NamePtr base = NameOf(kBase);
    X509NamePtr changed = NameOf(kBase);
    ASSERT_EQ(1, X509_NAME_add_entry_by_txt(changed.get(), "OU", MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>("Podpisy"), -1,
                                            -1, 0));
    const X509Name original(base.get());
    const Reading before = Read(original);
    const X509Name expectedAfter(changed.get());
    const Reading after = Read(expectedAfter);
    ASSERT_FALSE(before == after);

    enum class Changed
    {
        First,
        Copy
    };
    for (Changed which : {Changed::First, Changed::Copy}) {
        SCOPED_TRACE(which == Changed::First ? "the first object changed" : "the copy changed");
        X509Name first(original);
        X509Name second;
        second = first;
        X509Name& target = which == Changed::First ? first : second;
        const X509Name& other = which == Changed::First ? second : first;

        X509_NAME* own = target.GetX509Name();
        ASSERT_NE(nullptr, own);
        EXPECT_EQ(own, target.GetX509Name());  // kept, not made again
        EXPECT_NE(own, other.GetX509Name());
        EXPECT_NE(own, original.GetX509Name());
        ASSERT_EQ(1, X509_NAME_add_entry_by_txt(own, "OU", MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>("Podpisy"),
                                                -1, -1, 0));

        EXPECT_TRUE(Read(target) == after);
        EXPECT_EQ(1, target.Equals(expectedAfter));
        EXPECT_TRUE(Read(other) == before);
        EXPECT_TRUE(Read(original) == before);
        EXPECT_EQ(0, target.Equals(other));
        EXPECT_EQ(1, other.Equals(original));

        // A copy of the changed object has the change in a name of its own.
        X509Name later(target);
        EXPECT_TRUE(Read(later) == after);
        EXPECT_EQ(Der(target.GetX509Name()), Der(later.GetX509Name()));
        EXPECT_NE(target.GetX509Name(), later.GetX509Name());
        X509Name assigned;
        assigned = target;
        EXPECT_TRUE(Read(assigned) == after);
    }
}

// The shared name lives as long as its last holder, whichever goes first:
// the original dropped, reset or overwritten, its copies still read it.
TEST(X509NameShare, ASharedNameOutlivesTheObjectItWasCopiedFrom)
{
    X509NamePtr base = NameOf(kBase);
    Reading expected;
    std::unique_ptr<X509Name> copy;
    X509Name assigned;
    {
        X509Name original(base.get());
        expected = Read(original);
        copy = std::make_unique<X509Name>(original);
        assigned = original;
        original.Reset();
        EXPECT_EQ(nullptr, original.GetX509Name());
        EXPECT_TRUE(Read(*copy) == expected);
        original = X509Name();
    }
    EXPECT_TRUE(Read(*copy) == expected);
    EXPECT_TRUE(Read(assigned) == expected);
    EXPECT_EQ(ToUtf8(copy->GetCommonName().c_str()), "Jan Novak");
    copy.reset();
    EXPECT_TRUE(Read(assigned) == expected);
    assigned = assigned;  // to itself: nothing changes
    EXPECT_TRUE(Read(assigned) == expected);
    EXPECT_EQ(Der(base.get()), Read(assigned).der);
}

// Copies made, read and dropped on several threads at once, and threads
// asking one shared object for its own pointer at the same time: all get
// the same one. (The sanitizer build checks the counting.)
TEST(X509NameShare, CopiesAreUsedFromSeveralThreadsAtOnce)
{
    X509NamePtr base = NameOf(kBase);
    const X509Name original(base.get());
    const Reading expected = Read(original);
    const X509Name shared(original);

    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<X509_NAME*> owned(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            owned[static_cast<size_t>(t)] = shared.GetX509Name();
            for (int i = 0; i < kRounds; ++i) {
                X509Name copy(original);
                X509Name other;
                other = copy;
                if (!(Read(other) == expected) || copy.Equals(original) != 1 ||
                    other.Equals(shared) != 1)
                    ++wrong;
                if (i % 50 == 0 && Der(copy.GetX509Name()) != expected.der)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    for (X509_NAME* own : owned)
        EXPECT_EQ(shared.GetX509Name(), own);
    EXPECT_NE(original.GetX509Name(), shared.GetX509Name());
    EXPECT_TRUE(Read(original) == expected);
}

}  // namespace
