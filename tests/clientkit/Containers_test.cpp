// The client byte array and vector (clientkit/Array.ipp, Vector.ipp) over
// every library that carries them, through their exported instances. The
// exception guarantees under throwing element copies are shown in
// VectorGuarantees_test.cpp with an instrumented element type.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kits.h"

namespace {

// Turns a thrown E into its number and a normal return into nullopt. The detail text is not looked
// at in these tests; other exception types pass through.
template <class E, class F>
std::optional<int> NumberOf(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

// The layout velcor reads in place: {vptr, size, data} and {vptr, count,
// capacity, items, iterator}.
template <class A>
size_t SizeField(const A& a)
{
    // Copies the bytes at offset 8, just behind the vtable pointer, so the offsets assume 8-byte
    // pointers and sizes. Reading the raw bytes shows what a reader of the layout sees, whatever
    // the getters return.
    size_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&a) + 8, sizeof v);
    return v;
}
// Offset 16 is the data pointer in the array but the capacity in the vector, so the array helpers
// and the vector helpers must not be swapped.
template <class A>
const void* DataField(const A& a)
{
    const void* p;
    std::memcpy(&p, reinterpret_cast<const char*>(&a) + 16, sizeof p);
    return p;
}
template <class V>
size_t CapacityField(const V& v)
{
    size_t c;
    std::memcpy(&c, reinterpret_cast<const char*>(&v) + 16, sizeof c);
    return c;
}
template <class V>
const void* ItemsField(const V& v)
{
    const void* p;
    std::memcpy(&p, reinterpret_cast<const char*>(&v) + 24, sizeof p);
    return p;
}
// The last field: offset 32 plus 8 bytes gives the 40 that GrowthSequence expects as the size of
// the object.
template <class V>
const void* IteratorField(const V& v)
{
    const void* p;
    std::memcpy(&p, reinterpret_cast<const char*>(&v) + 32, sizeof p);
    return p;
}

// At namespace scope because the table rows use lambdas without captures, which cannot reach a
// test's local variables.
const unsigned char kAbc[] = {'a', 'b', 'c'};
const unsigned char kFour[] = {1, 2, 3, 4};

template <class Kit>
class ClientArray : public ::testing::Test
{
protected:
    using Bytes = typename Kit::Bytes;
    using E = typename Kit::Exception;
    static std::vector<unsigned char> Of(const Bytes& a)
    {
        return std::vector<unsigned char>(a.GetData(), a.GetData() + a.GetSize());
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel>;
TYPED_TEST_SUITE(ClientArray, Kits, kit::Names);

TYPED_TEST(ClientArray, LayoutAsVelcorReadsIt)
{
    const unsigned char bytes[] = {1, 2, 3};
    typename TestFixture::Bytes a(bytes, 3);
    // Vtable pointer, size and data at 8 bytes each; a further member would break the layout.
    EXPECT_EQ(24u, sizeof a);
    EXPECT_EQ(3u, SizeField(a));
    EXPECT_EQ(static_cast<const void*>(a.GetData()), DataField(a));
    // An empty array holds a null pointer, not an allocation of zero bytes.
    typename TestFixture::Bytes empty;
    EXPECT_EQ(0u, SizeField(empty));
    EXPECT_EQ(nullptr, DataField(empty));
}

TYPED_TEST(ClientArray, SizeChanges)
{
    using Bytes = typename TestFixture::Bytes;
    using E = typename TestFixture::E;
    // The result is compared only when no error is expected. The contents are compared in every
    // row, so the rows with an error also show that the array stayed as it was.
    struct Row
    {
        const char* name;
        std::vector<unsigned char> start;
        // Returns the member's result, or -1 for a void member.
        long long (*op)(Bytes&);
        std::optional<int> error;
        long long result;
        std::vector<unsigned char> expected;
    };
    // Append returns the index of the last byte, not a count: three bytes after one give 3.
    // Appending nothing returns 0 whatever the array holds. Where the source lies in the array
    // itself, its bytes must be read before the old storage goes. In the last row 1 + SIZE_MAX
    // would wrap to 0, so the sum has to be caught before anything is allocated.
    const Row rows[] = {
        {"Append to empty returns the upper bound",
         {},
         [](Bytes& a) { return static_cast<long long>(a.Append(kAbc, 3)); },
         std::nullopt,
         2,
         {'a', 'b', 'c'}},
        {"Append keeps the bytes before",
         {9},
         [](Bytes& a) { return static_cast<long long>(a.Append(kAbc, 3)); },
         std::nullopt,
         3,
         {9, 'a', 'b', 'c'}},
        {"Append of 0 bytes returns 0",
         {1, 2},
         [](Bytes& a) { return static_cast<long long>(a.Append(kAbc, 0)); },
         std::nullopt,
         0,
         {1, 2}},
        {"Append of the array to itself",
         {1, 2},
         [](Bytes& a) { return static_cast<long long>(a.Append(a)); },
         std::nullopt,
         3,
         {1, 2, 1, 2}},
        {"Append of its own tail",
         {1, 2, 3},
         [](Bytes& a) { return static_cast<long long>(a.Append(a.GetData() + 1, 2)); },
         std::nullopt,
         4,
         {1, 2, 3, 2, 3}},
        {"Append of null bytes",
         {1},
         [](Bytes& a) { return static_cast<long long>(a.Append(nullptr, 2)); },
         TypeParam::kBadParameter,
         0,
         {1}},
        {"SetSize grows with zeros",
         {1, 2, 3, 4},
         [](Bytes& a) {
             a.SetSize(10);
             return -1LL;
         },
         std::nullopt,
         -1,
         {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}},
        {"SetSize to the size does nothing",
         {1, 2, 3, 4},
         [](Bytes& a) {
             a.SetSize(4);
             return -1LL;
         },
         std::nullopt,
         -1,
         {1, 2, 3, 4}},
        {"SetSize does not shrink",
         {1, 2, 3, 4},
         [](Bytes& a) {
             // This call throws, so the return below it is not reached.
             a.SetSize(2);
             return -1LL;
         },
         TypeParam::kBadParameter,
         0,
         {1, 2, 3, 4}},
        {"Copy of 10 bytes into 4",
         {0, 0, 0, 0},
         [](Bytes& a) {
             // Copy overwrites from the start and does not grow the target: of the ten bytes 1 to
             // 10 only four fit, and 4 is returned. With a shorter source the remaining bytes
             // stay, as the next row shows.
             Bytes ten(10);
             for (int i = 0; i < 10; ++i)
                 ten[static_cast<size_t>(i)] = static_cast<unsigned char>(i + 1);
             return static_cast<long long>(a.Copy(ten));
         },
         std::nullopt,
         4,
         {1, 2, 3, 4}},
        {"Copy of 2 bytes into 4",
         {9, 9, 9, 9},
         [](Bytes& a) { return static_cast<long long>(a.Copy(Bytes(kFour, 2))); },
         std::nullopt,
         2,
         {1, 2, 9, 9}},
        {"index past the end",
         {1, 2},
         [](Bytes& a) { return static_cast<long long>(a[2]); },
         TypeParam::kOutOfBounds,
         0,
         {1, 2}},
        {"upper bound of an empty array",
         {},
         [](Bytes& a) { return static_cast<long long>(a.GetUpperBound()); },
         TypeParam::kOutOfBounds,
         0,
         {}},
        {"upper bound",
         {1, 2, 3, 4, 5},
         [](Bytes& a) { return static_cast<long long>(a.GetUpperBound()); },
         std::nullopt,
         4,
         {1, 2, 3, 4, 5}},
        {"RemoveAll",
         {1, 2},
         [](Bytes& a) {
             a.RemoveAll();
             return static_cast<long long>(a.IsEmpty());
         },
         std::nullopt,
         1,
         {}},
        {"storage past the address space",
         {1},
         [](Bytes& a) { return static_cast<long long>(a.Append(a.GetData(), SIZE_MAX)); },
         TypeParam::kOutOfMemory,
         0,
         {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty rows may pass a null pointer here, which the constructor accepts as long as
        // the size is 0.
        Bytes a(row.start.data(), row.start.size());
        long long result = 0;
        EXPECT_EQ(row.error, NumberOf<E>([&] { result = row.op(a); }));
        if (!row.error) {
            EXPECT_EQ(row.result, result);
        }
        EXPECT_EQ(row.expected, TestFixture::Of(a));
    }
}

TYPED_TEST(ClientArray, ConstructionAndEquality)
{
    using Bytes = typename TestFixture::Bytes;
    using E = typename TestFixture::E;
    EXPECT_EQ(std::vector<unsigned char>(5, 0), TestFixture::Of(Bytes(5)));
    // A null pointer is refused only together with a size above 0.
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([] { Bytes(nullptr, 1); }));
    EXPECT_EQ(std::nullopt, NumberOf<E>([] { Bytes(nullptr, 0); }));

    const unsigned char ab[] = {'a', 'b'};
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_TRUE(Bytes() == Bytes());
    EXPECT_TRUE(Bytes(ab, 2) == Bytes(ab, 2));
    EXPECT_TRUE(Bytes(ab, 2) != Bytes(abc, 3));
    // Equal sizes with different bytes, "ab" against "bc"; the line before differs in the size.
    EXPECT_TRUE(Bytes(abc, 2) != Bytes(abc + 1, 2));

    Bytes a(abc, 3);
    Bytes& alias = a;
    // Assigning the array to itself must not release the bytes it is about to copy.
    a = alias;
    EXPECT_EQ(3u, a.GetSize());
    Bytes b(ab, 2);
    b = a;
    EXPECT_TRUE(b == a);
    // The assigned array has storage of its own, so a later change to one does not reach the
    // other.
    EXPECT_NE(a.GetData(), b.GetData());
    // Assigning an empty array gives the storage up; the vector keeps its storage in the same
    // case, see AssignmentCopiesDeeply.
    b = Bytes();
    EXPECT_EQ(nullptr, b.GetData());
}

template <class Kit>
class ClientVector : public ::testing::Test
{
protected:
    using S = typename Kit::String;
    using V = typename Kit::template Vector<S>;
    using E = typename Kit::Exception;
    // Built by single Adds, so the capacity follows the growth sequence: three texts leave a
    // capacity of exactly 3, and the next Add has to grow.
    static V Of(std::initializer_list<const char*> texts)
    {
        V v;
        for (const char* t : texts)
            v.Add(S(t));
        return v;
    }
    static std::vector<std::string> Texts(const V& v)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < v.GetSize(); ++i)
            out.push_back(v.GetAt(i).c_str());
        return out;
    }
};
TYPED_TEST_SUITE(ClientVector, Kits, kit::Names);

// From empty, successive Adds give max(needed, count x 1.25) slots.
TYPED_TEST(ClientVector, GrowthSequence)
{
    using S = typename TestFixture::S;
    typename TestFixture::V v;
    // Five fields of 8 bytes: vtable pointer, count, capacity, items and iterator.
    EXPECT_EQ(40u, sizeof v);
    EXPECT_EQ(0u, CapacityField(v));
    EXPECT_EQ(nullptr, ItemsField(v));
    // Entry i is the capacity after Add number i + 1, with fractions cut off. Up to 8 elements the
    // needed count is at least as large, so growth is by one. The ninth Add finds 8 slots full and
    // takes 8 x 1.25 = 10; the eleventh turns 12.5 into 12, and the last one 41.25 into 41.
    const size_t expected[] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 10, 12, 12, 15, 15, 15, 18, 18,
                               18, 22, 22, 22, 22, 27, 27, 27, 27, 27, 33, 33, 33, 33, 33, 33, 41};
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        v.Add(S("x"));
        EXPECT_EQ(i + 1, v.GetSize());
        EXPECT_EQ(expected[i], CapacityField(v)) << "after Add " << i + 1;
        // Asked again after every Add, because growing moves the elements to new storage.
        EXPECT_EQ(static_cast<const void*>(v.GetData()), ItemsField(v));
    }
}

TYPED_TEST(ClientVector, IndexedChanges)
{
    using S = typename TestFixture::S;
    using V = typename TestFixture::V;
    using E = typename TestFixture::E;
    using Texts = std::vector<std::string>;
    struct Row
    {
        const char* name;
        void (*op)(V&);
        std::optional<int> error;
        Texts expected;
    };
    // All rows start from a, b, c. Inserting at the count is allowed and appends, while for SetAt,
    // GetAt and RemoveAt the count is already out of bounds. Two rows hand the vector an element
    // it holds itself; its value must survive the shifting and the move to larger storage.
    const Row rows[] = {
        {"InsertAt 0", [](V& v) { v.InsertAt(S("x"), 0); }, std::nullopt, {"x", "a", "b", "c"}},
        {"InsertAt 1", [](V& v) { v.InsertAt(S("x"), 1); }, std::nullopt, {"a", "x", "b", "c"}},
        {"InsertAt count", [](V& v) { v.InsertAt(S("x"), 3); }, std::nullopt, {"a", "b", "c", "x"}},
        {"InsertAt count + 1",
         [](V& v) { v.InsertAt(S("x"), 4); },
         TypeParam::kOutOfBounds,
         {"a", "b", "c"}},
        {"InsertAt of an own element",
         [](V& v) { v.InsertAt(v.GetAt(2), 0); },
         std::nullopt,
         {"c", "a", "b", "c"}},
        {"Add of an own element while growing",
         [](V& v) {
             v.Add(v.GetAt(0));  // capacity 3 -> 4
             v.Add(v.GetAt(0));  // capacity 4 -> 5
         },
         std::nullopt,
         {"a", "b", "c", "a", "a"}},
        {"SetAt", [](V& v) { v.SetAt(S("x"), 2); }, std::nullopt, {"a", "b", "x"}},
        {"SetAt past the end",
         [](V& v) { v.SetAt(S("x"), 3); },
         TypeParam::kOutOfBounds,
         {"a", "b", "c"}},
        {"GetAt past the end", [](V& v) { v.GetAt(3); }, TypeParam::kOutOfBounds, {"a", "b", "c"}},
        {"RemoveAt 0", [](V& v) { v.RemoveAt(0); }, std::nullopt, {"b", "c"}},
        {"RemoveAt last", [](V& v) { v.RemoveAt(2); }, std::nullopt, {"a", "b"}},
        {"RemoveAt past the end",
         [](V& v) { v.RemoveAt(3); },
         TypeParam::kOutOfBounds,
         {"a", "b", "c"}},
        {"RemoveAll", [](V& v) { v.RemoveAll(); }, std::nullopt, {}},
        {"upper bound of an empty vector",
         [](V& v) {
             // Emptied first, so the row expects no elements although it ends in an error.
             v.RemoveAll();
             v.GetUpperBound();
         },
         TypeParam::kOutOfBounds,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new vector for every row; a refused index must leave these three texts in place.
        V v = TestFixture::Of({"a", "b", "c"});
        EXPECT_EQ(row.error, NumberOf<E>([&] { row.op(v); }));
        EXPECT_EQ(row.expected, TestFixture::Texts(v));
    }
}

TYPED_TEST(ClientVector, FindAndCapacity)
{
    using S = typename TestFixture::S;
    using V = typename TestFixture::V;
    const V v = TestFixture::Of({"a", "b", "c", "b"});
    // A value that no search here can return, so a write to index is visible.
    size_t index = 99;
    // The third argument is where the search starts: from 2 the "b" at 3 is found, from 0 the one
    // at 1.
    EXPECT_EQ(1, v.Find(S("b"), index, 2));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(1, v.Find(S("b"), index, 0));
    EXPECT_EQ(1u, index);
    index = 99;
    EXPECT_EQ(0, v.Find(S("z"), index, 0));
    // A search that fails sets the index to 0, which is also a valid position, so only the return
    // value tells whether something was found.
    EXPECT_EQ(0u, index);
    // The only "a" stands at 0, before the start of the search.
    EXPECT_EQ(0, v.Find(S("a"), index, 1));
    EXPECT_EQ(1, v.Find(S("c")));
    EXPECT_EQ(0, v.Find(S("z")));
    EXPECT_EQ(3u, v.GetUpperBound());

    // The constructor argument reserves slots and adds no elements.
    V w(4);
    EXPECT_EQ(4u, CapacityField(w));
    // In the vector SetSize concerns the capacity and leaves the count at 0; in the array it adds
    // zero bytes.
    w.SetSize(6);
    EXPECT_LE(6u, CapacityField(w));
    EXPECT_EQ(0u, w.GetSize());
    // A smaller size is accepted without an error and gives no storage back, whereas the array
    // refuses it.
    w.SetSize(2);
    EXPECT_LE(6u, CapacityField(w));
}

TYPED_TEST(ClientVector, IteratorIsOwnedAndReadsLive)
{
    using S = typename TestFixture::S;
    using V = typename TestFixture::V;
    using E = typename TestFixture::E;
    V v = TestFixture::Of({"a", "b"});
    // The vector owns the iterator and keeps it in its last field, so a caller must not delete it.
    auto* it = v.GetIterator();
    EXPECT_EQ(static_cast<const void*>(it), IteratorField(v));
    std::vector<std::string> seen;
    while (it->HasNext())
        seen.push_back(it->Next()->c_str());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);
    EXPECT_EQ(0, it->HasNext());
    // Next past the last element throws, so callers ask HasNext first.
    EXPECT_EQ(TypeParam::kOutOfBounds, NumberOf<E>([&] { it->Next(); }));
    it->Reset();
    EXPECT_STREQ("a", it->Next()->c_str());
    v.Add(S("c"));  // seen by the live iterator
    // The Add took the capacity from 2 to 3 and moved the elements. The iterator continues at its
    // position all the same, so it must read through the vector and not from a remembered address.
    EXPECT_STREQ("b", it->Next()->c_str());
    EXPECT_STREQ("c", it->Next()->c_str());

    // A second GetIterator deletes the first (the sanitizer build reports a
    // leak otherwise); assignment deletes the owned one.
    auto* second = v.GetIterator();
    // From here on the first iterator is gone and must not be used; the same holds for the second
    // after the assignment below.
    EXPECT_EQ(static_cast<const void*>(second), IteratorField(v));
    v = TestFixture::Of({"x"});
    EXPECT_EQ(nullptr, IteratorField(v));

    // A copy owns no iterator and its own elements.
    v.GetIterator();
    // The source owns an iterator at this point; taking over its pointer would make both vectors
    // delete it.
    V copy(v);
    EXPECT_EQ(nullptr, IteratorField(copy));
    EXPECT_NE(v.GetData(), copy.GetData());
    // Different text addresses show that the strings were copied too, not only the array that
    // holds them.
    EXPECT_NE(v.GetAt(0).c_str(), copy.GetAt(0).c_str());
}

TYPED_TEST(ClientVector, AssignmentCopiesDeeply)
{
    using V = typename TestFixture::V;
    V small = TestFixture::Of({"a"});
    const V big = TestFixture::Of({"p", "q", "r", "s", "t"});
    // The target has one slot and needs five, so this assignment has to allocate.
    small = big;
    EXPECT_EQ(TestFixture::Texts(big), TestFixture::Texts(small));
    EXPECT_EQ(CapacityField(big), CapacityField(small));
    V& alias = small;
    // Must keep all five elements; clearing the target first would empty the source.
    small = alias;
    EXPECT_EQ(5u, small.GetSize());
    small = V();
    EXPECT_EQ(0u, small.GetSize());
    EXPECT_LE(5u, CapacityField(small));  // the storage is kept
}

// velcor makes empty vectors itself: the vtable and zeros.
TYPED_TEST(ClientVector, AllZeroObjectIsTheEmptyVector)
{
    using S = typename TestFixture::S;
    using V = typename TestFixture::V;
    // Raw storage with the alignment of V, in which the object is put together by hand.
    alignas(V) unsigned char raw[sizeof(V)];
    {
        // The model only supplies the vtable pointer. It is destroyed at the end of the block, so
        // none of its other fields may be used afterwards.
        V model;
        std::memcpy(raw, static_cast<const void*>(&model), sizeof raw);
    }
    // Clears everything behind the 8 bytes of the vtable pointer: count, capacity, items and
    // iterator.
    std::memset(raw + 8, 0, sizeof raw - 8);
    V* v = reinterpret_cast<V*>(raw);
    EXPECT_EQ(0u, v->GetSize());
    EXPECT_EQ(1, v->IsEmpty());
    // The first Add has to cope with a null items pointer and a capacity of 0.
    v->Add(S("a"));
    EXPECT_STREQ("a", v->GetAt(0).c_str());
    // No destructor runs by itself for an object in a byte buffer; without this call the element
    // and its storage would leak. The buffer is a local, so nothing is deleted.
    v->~V();
}

}  // namespace
