/*
 * Pins down how the array grows, which slots it keeps and what it does with awkward sources and
 * counts. Bytes opens up the capacity and the values, and the tests, many driven by tables of
 * rows, run one operation on a fresh array and compare both. Growth is expected to be exact, with
 * no spare room, so a change of growth policy shows up here. The last tests cover sources inside
 * the array itself and counts too large to exist, which must leave the array untouched.
 */
#include <brasko/TarnArray.h>

#include "common/error_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tarnstd::StdLibException;
using tarnstd::TarnArray;
using tarntest::ErrorNumberOf;

constexpr int kMemory = StdLibException::kErrOutOfMemory;

// Derives from the array to reach its capacity member, which the tests need in order to tell reuse
// of storage from growth.
class Bytes : public TarnArray<unsigned char>
{
public:
    using TarnArray::TarnArray;
    // Takes the larger of capacity and v.size(), so the append below never has to grow. V{1, 2, 3}
    // with 6 gives size 3 in storage for 6; with the default 0 the storage fits exactly.
    explicit Bytes(std::vector<unsigned char> v, size_t capacity = 0)
        : TarnArray(capacity > v.size() ? capacity : v.size())
    {
        Append(v.data(), v.size());
    }
    size_t Capacity() const { return m_nCapacity; }
    // The braces pick the iterator-range constructor, because pointers do not convert to unsigned
    // char elements.
    std::vector<unsigned char> Values() const { return {Begin(), End()}; }
};

using V = std::vector<unsigned char>;

TEST(TarnArray, BuildsAppendsAndAssignsInBlocks)
{
    const unsigned char five[] = {1, 2, 3, 4, 5};
    Bytes a(five, 5);
    EXPECT_EQ(5u, a.GetSize());
    EXPECT_EQ(5u, a.Capacity());

    const unsigned char* storage = a.GetData();
    EXPECT_EQ(5u, a.Append(five, 0));
    EXPECT_EQ(storage, a.GetData()) << "a count of 0 allocates nothing";
    // Append returns the new size. Storage grows from 5 to exactly 6, not to a multiple.
    EXPECT_EQ(6u, a.Append(five + 4, 1));
    EXPECT_EQ(6u, a.Capacity());
    EXPECT_EQ((V{1, 2, 3, 4, 5, 5}), a.Values());

    Bytes copy(a);
    EXPECT_EQ(a.Capacity(), copy.Capacity());
    EXPECT_EQ(a.Values(), copy.Values());
    // Equal contents in separate storage: the copy is deep.
    EXPECT_NE(a.GetData(), copy.GetData());

    a.Assign(five + 3, 2);  // shorter: storage stays, old slots stay behind
    EXPECT_EQ((V{4, 5}), a.Values());
    EXPECT_EQ(6u, a.Capacity());
    // Still within the capacity of 6, so nothing is cleared. The storage held 1, 2, 3, 4, 5, 5 and
    // the assignment overwrote the first two slots, which gives 4, 5, 3, 4, 5, 5.
    a.SetSize(6);
    EXPECT_EQ((V{4, 5, 3, 4, 5, 5}), a.Values());
    const unsigned char nine[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Nine values do not fit into 6 slots, so this assignment has to move to storage of exactly 9.
    a.Assign(nine, 9);
    EXPECT_EQ(V(9, 9), a.Values());
    EXPECT_EQ(9u, a.Capacity());
}

TEST(TarnArray, SetSizeKeepsLeftoversAndZeroesFreshStorage)
{
    Bytes a(V{1, 2, 3, 4, 5, 6, 7, 8});
    a.SetSize(2);
    a.SetSize(8);
    EXPECT_EQ((V{1, 2, 3, 4, 5, 6, 7, 8}), a.Values());
    // Passes the capacity of 8: the eight old values move to new storage and the two slots behind
    // them read as zero.
    a.SetSize(10);
    EXPECT_EQ(10u, a.Capacity());
    EXPECT_EQ((V{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}), a.Values());
}

TEST(TarnArray, InsertPlacesTheRangeWithOrWithoutRoom)
{
    const unsigned char range[] = {7, 8, 9};
    struct Row
    {
        const char* name;
        size_t capacity;
        size_t at;
        size_t count;
        V expected;
        size_t expectedCapacity;
    };
    // The capacity stays if the new size fits and otherwise becomes the new size. In "middle,
    // room" 4 + 2 = 6 fits into 8, and the tail 3, 4 moves from slot 2 to slot 4; in "middle, no
    // room" 4 + 3 = 7 exceeds 4, so 7 is the new capacity.
    const Row rows[] = {
        {"front, no room: exact new size", 4, 0, 3, {7, 8, 9, 1, 2, 3, 4}, 7},
        {"front, room", 10, 0, 3, {7, 8, 9, 1, 2, 3, 4}, 10},
        {"middle, no room", 4, 2, 3, {1, 2, 7, 8, 9, 3, 4}, 7},
        {"middle, room", 8, 2, 2, {1, 2, 7, 8, 3, 4}, 8},
        {"end, no room", 4, 4, 1, {1, 2, 3, 4, 7}, 5},
        {"end, room", 5, 4, 1, {1, 2, 3, 4, 7}, 5},
        {"empty range", 4, 1, 0, {1, 2, 3, 4}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes a(V{1, 2, 3, 4}, row.capacity);
        a.Insert(a.Begin() + row.at, range, range + row.count);
        EXPECT_EQ(row.expected, a.Values());
        EXPECT_EQ(row.expectedCapacity, a.Capacity());
    }
}

// Sources inside the array's own storage are read before growth releases
// it; ASan reports the wrong order as a use after free.
TEST(TarnArray, OwnStorageIsAValidSource)
{
    struct Row
    {
        const char* name;
        size_t capacity;
        void (*op)(Bytes&);
        V expected;
    };
    // Overlap matters even without growth. In "insert own range, room" the tail 2, 3 moves to
    // slots 4 and 5; copying the source forward in place would then read slots already overwritten
    // and give 1, 1, 1, 1, 2, 3 instead of 1, 1, 2, 3, 2, 3. ASan cannot see that, only the
    // expected values can.
    const Row rows[] = {
        {"append itself, full", 3, [](Bytes& a) { a.Append(a); }, {1, 2, 3, 1, 2, 3}},
        {"append itself, room", 6, [](Bytes& a) { a.Append(a); }, {1, 2, 3, 1, 2, 3}},
        {"append own tail, full",
         3,
         [](Bytes& a) { a.Append(a.GetData() + 1, 2); },
         {1, 2, 3, 2, 3}},
        {"assign own tail", 3, [](Bytes& a) { a.Assign(a.GetData() + 1, 2); }, {2, 3}},
        {"insert own range, no room",
         3,
         [](Bytes& a) { a.Insert(a.Begin(), a.Begin() + 1, a.End()); },
         {2, 3, 1, 2, 3}},
        {"insert own range, room",
         8,
         [](Bytes& a) { a.Insert(a.Begin() + 1, a.Begin(), a.End()); },
         {1, 1, 2, 3, 2, 3}},
        {"add own element, full", 3, [](Bytes& a) { a.Add(a[2]); }, {1, 2, 3, 3}},
        {"assign itself",
         3,
         [](Bytes& a) {
             // A plain a = a can draw a compiler warning; the alias passes the same object without
             // one.
             const Bytes& alias = a;
             a = alias;
         },
         {1, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes a(V{1, 2, 3}, row.capacity);
        row.op(a);
        EXPECT_EQ(row.expected, a.Values());
    }
}

TEST(TarnArray, AssignmentKeepsOrGrowsTheCapacity)
{
    const Bytes source(V{1, 2, 3}, 4);
    Bytes roomy(V{9}, 10);
    roomy = source;
    EXPECT_EQ((V{1, 2, 3}), roomy.Values());
    EXPECT_EQ(10u, roomy.Capacity());
    // Two slots cannot take three values, so the target takes over the source's capacity of 4, not
    // its size of 3. The roomy target above keeps its 10.
    Bytes tight(V{9}, 2);
    tight = source;
    EXPECT_EQ((V{1, 2, 3}), tight.Values());
    EXPECT_EQ(4u, tight.Capacity());
}

TEST(TarnArray, EqualityIgnoresCapacity)
{
    struct Row
    {
        const char* name;
        Bytes a, b;
        bool equal;
    };
    // Sizes are compared as well as bytes: 1, 2 is a prefix of 1, 2, 0 and still differs. 0x80 and
    // 0x00 differ in the top bit alone.
    const Row rows[] = {
        {"same bytes, other capacity", Bytes(V{1, 2}, 2), Bytes(V{1, 2}, 9), true},
        {"both empty", Bytes(), Bytes(V{}, 4), true},
        {"sizes 2 and 3", Bytes(V{1, 2}), Bytes(V{1, 2, 0}), false},
        {"last byte differs", Bytes(V{1, 2}), Bytes(V{1, 3}), false},
        {"0x80 against 0x00", Bytes(V{0x80}), Bytes(V{0x00}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.equal, row.a == row.b);
        EXPECT_EQ(row.equal, row.b == row.a);
        EXPECT_EQ(!row.equal, row.a != row.b);
        EXPECT_TRUE(row.a == row.a);
    }
}

// Counts that would wrap the size arithmetic, or ask for more than the
// address space, throw 101 before anything changes.
TEST(TarnArray, SizesThatCannotExistAreOutOfMemory)
{
    // Static, so the lambdas below can use it without a capture; with a capture they would not
    // convert to function pointers.
    static const unsigned char byte = 1;
    struct Row
    {
        const char* name;
        void (*op)(Bytes&);
    };
    // The array holds 3 values, so unchecked sums would wrap: 3 + SIZE_MAX is 2 and 3 + (SIZE_MAX
    // - 1) is 1, both seeming to fit the capacity of 3. The last row does not wrap; there the
    // allocation itself has to fail.
    const Row rows[] = {
        {"reserve SIZE_MAX", [](Bytes& a) { a.Reserve(SIZE_MAX); }},
        {"append SIZE_MAX", [](Bytes& a) { a.Append(&byte, SIZE_MAX); }},
        {"append SIZE_MAX - 1", [](Bytes& a) { a.Append(&byte, SIZE_MAX - 1); }},
        {"set size SIZE_MAX", [](Bytes& a) { a.SetSize(SIZE_MAX); }},
        {"assign SIZE_MAX", [](Bytes& a) { a.Assign(&byte, SIZE_MAX); }},
        {"reserve more than the address space", [](Bytes& a) { a.Reserve(size_t(1) << 47); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes a(V{1, 2, 3});
        const unsigned char* storage = a.GetData();
        EXPECT_EQ(kMemory, ErrorNumberOf<StdLibException>([&] { row.op(a); }));
        EXPECT_EQ(storage, a.GetData());
        EXPECT_EQ(3u, a.Capacity());
        EXPECT_EQ((V{1, 2, 3}), a.Values());
    }
    EXPECT_EQ(kMemory, ErrorNumberOf<StdLibException>([] {
                  // The count alone fits into size_t, but multiplied by sizeof(int) it does not.
                  // The throw comes before any read, so the cast pointer is never followed.
                  TarnArray<int> a(reinterpret_cast<const int*>(&byte), SIZE_MAX / 2);
              }));
}

}  // namespace
