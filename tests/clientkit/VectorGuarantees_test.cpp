// What the vector body promises when an element's copy throws, shown with
// an instrumented element type: growth, the copy constructor and assignment
// leave the vector as it was (strong); InsertAt leaves every element alive
// and counted (basic). No element leaks and none is destroyed twice; run
// under the sanitizer build as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bodies.h"
#include "kits.h"

namespace {

struct Counted
{
    static constexpr std::uint32_t kAlive = 0xA11CE5ED;
    static constexpr std::uint32_t kDead = 0xDEADDEAD;
    static inline int live = 0;
    static inline int errors = 0;       // destructions of objects not alive
    static inline int copiesLeft = -1;  // copies (either kind) before one throws; -1 never

    explicit Counted(int v) : value(v), magic(kAlive) { ++live; }
    Counted(const Counted& other) : value(other.value)
    {
        Tick();
        magic = kAlive;
        ++live;
    }
    Counted& operator=(const Counted& other)
    {
        Tick();
        value = other.value;
        return *this;
    }
    ~Counted()
    {
        if (magic != kAlive)
            ++errors;
        magic = kDead;
        --live;
    }
    // Non-const, as the libraries' element types have it.
    bool operator==(const Counted& other) { return value == other.value; }

    static void Tick()
    {
        if (copiesLeft >= 0 && copiesLeft-- == 0)
            throw std::runtime_error("copy refused");
    }

    int value;
    std::uint32_t magic;
};

template <class Kit>
class VectorGuarantees : public ::testing::Test
{
protected:
    using V = typename Kit::template Vector<Counted>;

    void SetUp() override
    {
        Counted::live = 0;
        Counted::errors = 0;
        Counted::copiesLeft = -1;
    }
    void TearDown() override
    {
        Counted::copiesLeft = -1;
        EXPECT_EQ(0, Counted::live) << "elements leaked";
        EXPECT_EQ(0, Counted::errors) << "elements destroyed twice or never built";
    }
    static void Fill(V& v, int n)
    {
        for (int i = 0; i < n; ++i)
            v.Add(Counted(i));
    }
    static std::vector<int> Values(const V& v)
    {
        std::vector<int> out;
        for (size_t i = 0; i < v.GetSize(); ++i)
            out.push_back(v.GetData()[i].value);
        return out;
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel>;
TYPED_TEST_SUITE(VectorGuarantees, Kits, kit::Names);

TYPED_TEST(VectorGuarantees, GrowthThatFailsLeavesTheVector)
{
    typename TestFixture::V v;
    TestFixture::Fill(v, 4);  // capacity 4, full
    const Counted* before = v.GetData();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        Counted::copiesLeft = k;
        EXPECT_THROW(v.Add(Counted(9)), std::runtime_error);
        Counted::copiesLeft = -1;
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), TestFixture::Values(v));
        EXPECT_EQ(before, v.GetData());
        EXPECT_EQ(4, Counted::live);
    }
}

TYPED_TEST(VectorGuarantees, CopyThatFailsLeaksNothing)
{
    using V = typename TestFixture::V;
    V v;
    TestFixture::Fill(v, 5);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        Counted::copiesLeft = k;
        EXPECT_THROW(V copy(v), std::runtime_error);
        Counted::copiesLeft = -1;
        EXPECT_EQ(5, Counted::live);
    }
}

TYPED_TEST(VectorGuarantees, AssignmentThatFailsLeavesTheTarget)
{
    using V = typename TestFixture::V;
    V source;
    TestFixture::Fill(source, 6);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        V target;
        target.Add(Counted(70));
        target.Add(Counted(71));
        target.GetIterator();
        Counted::copiesLeft = k;
        EXPECT_THROW(target = source, std::runtime_error);
        Counted::copiesLeft = -1;
        EXPECT_EQ((std::vector<int>{70, 71}), TestFixture::Values(target));
        EXPECT_EQ(8, Counted::live);
    }
}

TYPED_TEST(VectorGuarantees, InsertThatFailsKeepsEveryElementCounted)
{
    using V = typename TestFixture::V;
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        V v;
        v.SetSize(8);  // no growth: the copies are the new last element and the shift
        TestFixture::Fill(v, 4);
        Counted::copiesLeft = k;
        try {
            v.InsertAt(Counted(9), 0);
        } catch (const std::runtime_error&) {}
        Counted::copiesLeft = -1;
        // Every element built is counted, so the vector destroys it once.
        EXPECT_EQ(static_cast<int>(v.GetSize()), Counted::live);
        EXPECT_LE(4u, v.GetSize());
    }
}

TYPED_TEST(VectorGuarantees, FindUsesTheNonConstEquality)
{
    typename TestFixture::V v;
    TestFixture::Fill(v, 3);
    const auto& view = v;
    size_t index = 0;
    EXPECT_EQ(1, view.Find(Counted(2), index, 0));
    EXPECT_EQ(2u, index);
}

}  // namespace
