/*
 * Pins down the growth, bounds, aliasing, copying, iterator and exception behaviour of TarnVector,
 * and the growth of TarnArray for bytes. Tests build a vector, often through MakeStrings or Make,
 * apply an operation and compare size, capacity, storage address or contents with what the rules
 * predict. Peek supplies the capacity, while Texts, Values and ValuesOf turn contents into
 * standard vectors that gtest can compare and print. Table-driven tests build a fresh vector for
 * each row, so rows do not affect one another. The Fragile tests share two static counters; the
 * fixture resets both before each test and checks the live count after it.
 */
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>

#include "common/error_number.h"
#include "common/printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The out-of-memory rows ask the heap for more than it has; under ASan that
// must come back as null, as glibc's allocator does, instead of aborting.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using tarnstd::StdLibException;
using tarnstd::TarnArray;
using tarnstd::TarnIterator;
using tarnstd::TarnString;
using tarnstd::TarnVector;
using tarntest::ErrorNumberOf;

constexpr int kBounds = StdLibException::kErrOutOfBounds;
constexpr int kMemory = StdLibException::kErrOutOfMemory;

// Exposes the capacity, which only the class itself reads.
template <class V>
class Peek : public V
{
public:
    using V::V;
    // The base depends on V, so the member is found only through this->, and it must stay
    // accessible to derived classes.
    size_t Capacity() const { return this->m_nCapacity; }
};
using Strings = Peek<TarnVector<TarnString>>;
using Bytes = Peek<TarnArray<unsigned char>>;

// The capacity is the larger of the request and the number of texts, so the adds never grow the
// storage. Three texts with capacity 4 give size 3 and capacity 4; with the default 0 they fill it
// exactly.
Strings MakeStrings(std::initializer_list<const char*> texts, size_t capacity = 0)
{
    Strings v(capacity > texts.size() ? capacity : texts.size());
    for (const char* t : texts)
        v.Add(TarnString(t));
    return v;
}

std::vector<std::string> Texts(const TarnVector<TarnString>& v)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < v.GetSize(); ++i)
        out.emplace_back(v[i].c_str());
    return out;
}

// Walks the raw range from Begin to End. Widening to unsigned makes byte elements print as numbers
// when a comparison fails.
template <class V>
std::vector<unsigned> Values(const V& v)
{
    std::vector<unsigned> out;
    for (const auto* p = v.Begin(); p != v.End(); ++p)
        out.push_back(*p);
    return out;
}

// Each step is the larger of the size needed and the old capacity plus a quarter of it, rounded
// down. From 7 the quarter is 1 and gives 8; from 8 it is 2 and gives 10, although 9 would do.
const std::vector<size_t> kGrowth = {1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 15,
                                     18, 22, 27, 33, 41, 51, 63, 78, 97, 121};

// Records the capacity only when an add has changed it, so the result is the sequence of growth
// steps. The last step comes with the 98th item, when 97 full slots become 97 + 24 = 121.
template <class V, class Item>
std::vector<size_t> CapacitiesOfRepeatedAdd(V& v, const Item& item)
{
    std::vector<size_t> seen;
    while (v.GetSize() < 121) {
        v.Add(item);
        if (seen.empty() || seen.back() != v.Capacity())
            seen.push_back(v.Capacity());
    }
    return seen;
}

TEST(TarnVector, GrowsToTheLargerOfNeededAndAQuarterMore)
{
    Strings strings;
    EXPECT_EQ(kGrowth, CapacitiesOfRepeatedAdd(strings, TarnString("s")));
    Bytes bytes;
    EXPECT_EQ(kGrowth, CapacitiesOfRepeatedAdd(bytes, static_cast<unsigned char>(7)));
    EXPECT_EQ(std::vector<unsigned>(121, 7), Values(bytes));
}

TEST(TarnVector, EmptyVectorHasNoStorageAndNoElement)
{
    TarnVector<int> v;
    EXPECT_EQ(0u, v.GetSize());
    EXPECT_EQ(1, v.IsEmpty());
    EXPECT_EQ(nullptr, v.GetData());
    EXPECT_EQ(nullptr, v.End());
    // Calls through the const reference pick the const overloads where there are any, so both
    // forms are held to the same bounds check.
    const TarnVector<int>& cv = v;
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v.Front(); }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { cv.Back(); }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v.GetUpperBound(); }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { cv.GetAt(0); }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v[0]; }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v.RemoveAt(0); }));
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v.GetIterator()->Next(); }));
}

TEST(TarnVector, CapacityConstructorGivesZeroedStorage)
{
    Peek<TarnVector<int>> v(5);
    EXPECT_EQ(0u, v.GetSize());
    EXPECT_EQ(5u, v.Capacity());
    // The slots hold no elements yet, so the zeroing is checked on raw bytes and not by index.
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.GetData());
    EXPECT_EQ(std::vector<unsigned char>(5 * sizeof(int), 0),
              std::vector<unsigned char>(bytes, bytes + 5 * sizeof(int)));
    // Indexes are checked against the size, not the capacity: slot 0 has storage but no element.
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { v.GetAt(0); }));
    const int* storage = v.GetData();
    for (int i = 0; i < 5; ++i)
        v.Add(i);
    EXPECT_EQ(storage, v.GetData()) << "five adds fit";
    // The sixth add needs 6 slots, and 5 plus a quarter rounded down is also 6.
    v.Add(5);
    EXPECT_EQ(6u, v.Capacity());
    EXPECT_EQ(5u, v.GetUpperBound());
    EXPECT_EQ(0, v.Front());
    EXPECT_EQ(5, v.Back());
}

TEST(TarnVector, ReserveAndAssignmentFollowTheCapacityRules)
{
    struct Row
    {
        const char* name;
        size_t size, capacity;
        // A plain function pointer, so the lambdas in the rows capture nothing and get the vector
        // as their argument.
        void (*op)(Strings&);
        size_t expectedCapacity;
    };
    // Reserve grows by the same rule as Add: from 8, asking for 9 gives 10 because 8 + 2 is
    // larger, while asking for 20 gives 20. Assignment keeps storage that is already large enough;
    // otherwise it takes the capacity of the source, so 2 becomes 4 and not the 3 that the
    // elements need.
    const Row rows[] = {
        {"reserve below capacity", 8, 10, [](Strings& v) { v.Reserve(3); }, 10},
        {"reserve above the 1.25 rule", 8, 8, [](Strings& v) { v.Reserve(20); }, 20},
        {"reserve one more", 8, 8, [](Strings& v) { v.Reserve(9); }, 10},
        {"reserve on no storage", 0, 0, [](Strings& v) { v.Reserve(1); }, 1},
        {"assign into more room", 0, 10,
         [](Strings& v) {
             v = MakeStrings({"a", "b", "c"}, 4);
         },
         10},
        {"assign into less room", 0, 2,
         [](Strings& v) {
             v = MakeStrings({"a", "b", "c"}, 4);
         },
         4},
        {"remove keeps capacity", 3, 4, [](Strings& v) { v.RemoveAt(0); }, 4},
        {"remove all keeps capacity", 3, 4, [](Strings& v) { v.RemoveAll(); }, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Strings v(row.capacity);
        for (size_t i = 0; i < row.size; ++i)
            v.Add(TarnString("x"));
        ASSERT_EQ(row.capacity, v.Capacity());
        row.op(v);
        EXPECT_EQ(row.expectedCapacity, v.Capacity());
    }
}

TEST(TarnVector, BadIndexesThrowAndChangeNothing)
{
    struct Row
    {
        const char* name;
        void (*op)(Strings&);
        // Empty when the operation is expected to succeed.
        std::optional<int> error;
        std::vector<std::string> expected;
    };
    // InsertAt accepts indexes up to and including the size, where it appends; the other
    // operations stop one short of it. SIZE_MAX would expose a check written as index + 1 > size,
    // whose sum wraps to 0.
    const Row rows[] = {
        {"insert at 0", [](Strings& v) { v.InsertAt(TarnString("x"), 0); }, {}, {"x", "a", "b"}},
        {"insert at 1", [](Strings& v) { v.InsertAt(TarnString("x"), 1); }, {}, {"a", "x", "b"}},
        {"insert at size appends",
         [](Strings& v) { v.InsertAt(TarnString("x"), 2); },
         {},
         {"a", "b", "x"}},
        {"insert past size",
         [](Strings& v) { v.InsertAt(TarnString("x"), 3); },
         kBounds,
         {"a", "b"}},
        {"remove first", [](Strings& v) { v.RemoveAt(0); }, {}, {"b"}},
        {"remove last", [](Strings& v) { v.RemoveAt(1); }, {}, {"a"}},
        {"remove at size", [](Strings& v) { v.RemoveAt(2); }, kBounds, {"a", "b"}},
        {"set last", [](Strings& v) { v.SetAt(TarnString("x"), 1); }, {}, {"a", "x"}},
        {"set at size", [](Strings& v) { v.SetAt(TarnString("x"), 2); }, kBounds, {"a", "b"}},
        {"get at size", [](Strings& v) { v.GetAt(2); }, kBounds, {"a", "b"}},
        {"[] at size", [](Strings& v) { v[2]; }, kBounds, {"a", "b"}},
        {"[] far out", [](Strings& v) { v[SIZE_MAX]; }, kBounds, {"a", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Strings v = MakeStrings({"a", "b"});
        const size_t capacity = v.Capacity();
        EXPECT_EQ(row.error, ErrorNumberOf<StdLibException>([&] { row.op(v); }));
        EXPECT_EQ(row.expected, Texts(v));
        // Only refused operations must leave the capacity alone: a valid insert finds both slots
        // used and grows the storage to 3.
        if (row.error) {
            EXPECT_EQ(capacity, v.Capacity());
        }
    }
}

// An argument that is an element of the vector is read before growth
// releases the storage or the shift overwrites it; ASan reports the wrong
// order as a use after free.
TEST(TarnVector, ElementsOfTheVectorItselfAreValidArguments)
{
    struct Row
    {
        const char* name;
        // At 3 the storage is full and an add or insert has to relocate; at 4 or 8 there is room
        // and the work happens in place.
        size_t capacity;
        void (*op)(Strings&);
        std::vector<std::string> expected;
    };
    // Inserting v[2] at 0 with room shows the danger: after the shift slot 2 holds "b", so an
    // argument read late would put "b" in front instead of "c".
    const Row rows[] = {
        {"add own first, full", 3, [](Strings& v) { v.Add(v[0]); }, {"a", "b", "c", "a"}},
        {"add own last, room", 4, [](Strings& v) { v.Add(v[2]); }, {"a", "b", "c", "c"}},
        {"insert own first at 0, full",
         3,
         [](Strings& v) { v.InsertAt(v[0], 0); },
         {"a", "a", "b", "c"}},
        {"insert own last at 0, room",
         8,
         [](Strings& v) { v.InsertAt(v[2], 0); },
         {"c", "a", "b", "c"}},
        {"insert own first at 1, full",
         3,
         [](Strings& v) { v.InsertAt(v[0], 1); },
         {"a", "a", "b", "c"}},
        {"set own element", 3, [](Strings& v) { v.SetAt(v[2], 0); }, {"c", "b", "c"}},
        {"assign to itself",
         3,
         [](Strings& v) {
             // Source and target are one object, so an assignment that destroyed the old elements
             // before copying would lose the texts.
             const Strings& alias = v;
             v = alias;
         },
         {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Strings v = MakeStrings({"a", "b", "c"}, row.capacity);
        ASSERT_EQ(row.capacity, v.Capacity());
        row.op(v);
        EXPECT_EQ(row.expected, Texts(v));
    }
}

TEST(TarnVector, CopiesAreDeepAndOwnNoIterator)
{
    Strings original = MakeStrings({"a", "b", "c"}, 4);
    TarnIterator<TarnString>* it = original.GetIterator();
    Strings copy(original);
    EXPECT_EQ(3u, copy.GetSize());
    EXPECT_EQ(4u, copy.Capacity());
    copy[0] = "changed";
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Texts(original));
    // Differing character pointers for an untouched element show that the strings do not share a
    // buffer.
    EXPECT_NE(original[1].c_str(), copy[1].c_str());
    EXPECT_EQ(1, it->HasNext()) << "the original's iterator lives on";
}

TEST(TarnVector, TheOneIteratorFollowsTheVector)
{
    Strings v = MakeStrings({"a", "b", "c"});
    // The vector owns the iterator, so the test never deletes it.
    TarnIterator<TarnString>* it = v.GetIterator();
    std::vector<std::string> seen;
    while (it->HasNext())
        seen.emplace_back(it->Next()->c_str());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), seen);
    // Next past the end throws, and the iterator stays at the end: the second attempt gives the
    // same error.
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { it->Next(); }));
    EXPECT_EQ(0, it->HasNext());
    EXPECT_EQ(kBounds, ErrorNumberOf<StdLibException>([&] { it->Next(); }));

    it->Reset();
    ASSERT_EQ(1, it->HasNext());
    EXPECT_STREQ("a", it->Next()->c_str());

    // A second call deletes the first iterator (ASan would report any use
    // of it) and starts at the first element.
    TarnIterator<TarnString>* second = v.GetIterator();
    EXPECT_STREQ("a", second->Next()->c_str());
    v.RemoveAll();
    EXPECT_EQ(0, second->HasNext()) << "reads the current size";
    v.Add(TarnString("d"));
    v.Add(TarnString("e"));
    // The iterator keeps its position, not an element. It had moved to 1 before RemoveAll, so
    // after two adds Next gives the element at index 1, "e", and skips "d".
    EXPECT_STREQ("e", second->Next()->c_str());

    v = MakeStrings({"z"});  // assignment deletes the iterator
    EXPECT_STREQ("z", v.GetIterator()->Next()->c_str());
}

TEST(TarnVector, SizesThatCannotExistAreOutOfMemory)
{
    struct Row
    {
        const char* name;
        void (*op)(Strings&);
    };
    // The rows fail at different points: the byte count of the first overflows size_t, the second
    // fits size_t but exceeds PTRDIFF_MAX, and the third is a representable size that the heap has
    // to refuse.
    const Row rows[] = {
        {"reserve SIZE_MAX", [](Strings& v) { v.Reserve(SIZE_MAX); }},
        {"reserve past PTRDIFF_MAX bytes",
         [](Strings& v) { v.Reserve(SIZE_MAX / sizeof(TarnString)); }},
        {"reserve more than the address space",
         [](Strings& v) { v.Reserve((size_t(1) << 47) / sizeof(TarnString)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Strings v = MakeStrings({"a", "b"});
        const TarnString* storage = v.GetData();
        EXPECT_EQ(kMemory, ErrorNumberOf<StdLibException>([&] { row.op(v); }));
        // A refused Reserve leaves the old block, its capacity and its elements in place.
        EXPECT_EQ(storage, v.GetData());
        EXPECT_EQ(2u, v.Capacity());
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), Texts(v));
    }
    EXPECT_EQ(kMemory, ErrorNumberOf<StdLibException>([] { TarnVector<int> v(SIZE_MAX); }));
    EXPECT_EQ(kMemory, ErrorNumberOf<StdLibException>([] { TarnVector<int> v(SIZE_MAX / 2); }));
}

// An element whose copy constructor throws on a chosen copy, counting the
// live objects so that a slot destroyed twice or never shows up.
struct Fragile
{
    static int live;
    static int copiesLeft;  // throws when a copy finds it at 0; negative: never
    int value;

    explicit Fragile(int v) : value(v) { ++live; }
    // Declaring this copy constructor suppresses the implicit move, so relocating an element also
    // counts as a copy.
    Fragile(const Fragile& other) : value(other.value)
    {
        // Throws before live is raised, because an object whose constructor throws never gets its
        // destructor call.
        if (copiesLeft == 0)
            throw std::runtime_error("copy failed");
        if (copiesLeft > 0)
            --copiesLeft;
        ++live;
    }
    // Assignment creates no object, so it touches neither counter.
    Fragile& operator=(const Fragile&) = default;
    ~Fragile() { --live; }
};
int Fragile::live = 0;
int Fragile::copiesLeft = -1;

class FragileElements : public ::testing::Test
{
protected:
    using Vector = Peek<TarnVector<Fragile>>;

    void SetUp() override
    {
        Fragile::live = 0;
        Fragile::copiesLeft = -1;
    }
    // Runs after the vectors of the test body are gone. A positive count means an element was
    // never destroyed, a negative one that some slot was destroyed twice.
    void TearDown() override { EXPECT_EQ(0, Fragile::live) << "every element ended once"; }

    // Call this before setting copiesLeft, since each Add copies its temporary into the vector.
    static Vector Make(int n, size_t capacity)
    {
        Vector v(capacity);
        for (int i = 0; i < n; ++i)
            v.Add(Fragile(i));
        return v;
    }
    static std::vector<int> ValuesOf(const Vector& v)
    {
        std::vector<int> out;
        for (size_t i = 0; i < v.GetSize(); ++i)
            out.push_back(v[i].value);
        return out;
    }
};

TEST_F(FragileElements, FailedGrowthKeepsTheOldStorage)
{
    Vector v = Make(4, 4);
    const Fragile* storage = v.GetData();
    Fragile::copiesLeft = 2;  // the third element's relocation fails
    EXPECT_THROW(v.Add(Fragile(9)), std::runtime_error);
    // The countdown stays at 0 after the throw, so any later copy would throw too until it is
    // switched off.
    Fragile::copiesLeft = -1;
    EXPECT_EQ(storage, v.GetData());
    EXPECT_EQ(4u, v.Capacity());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), ValuesOf(v));
    EXPECT_EQ(4, Fragile::live);
}

TEST_F(FragileElements, FailedAssignmentKeepsOnlyBuiltElements)
{
    const Vector source = Make(5, 5);
    Vector target = Make(2, 2);
    Fragile::copiesLeft = 3;
    EXPECT_THROW(target = source, std::runtime_error);
    Fragile::copiesLeft = -1;
    // Unlike growth, assignment does not roll back: the two old elements are gone, the three
    // finished copies remain, and the capacity is already 5.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), ValuesOf(target));
    EXPECT_EQ(5u, target.Capacity());
    // Five elements in source and three in target.
    EXPECT_EQ(8, Fragile::live);
}

// A constructor that throws gets no destructor call for its own object, so the copies built so far
// must be destroyed on the way out. Only the four elements of source may remain.
TEST_F(FragileElements, FailedConstructionLeaksNothing)
{
    const Vector source = Make(4, 4);
    Fragile::copiesLeft = 2;
    EXPECT_THROW(Vector copy(source), std::runtime_error);
    Fragile::copiesLeft = 1;
    EXPECT_THROW(Vector fromItems(source.GetData(), 4), std::runtime_error);
    Fragile::copiesLeft = -1;
    EXPECT_EQ(4, Fragile::live);
}

TEST_F(FragileElements, FailedInsertChangesNothing)
{
    // The vector is full, so an insert would have to grow; the unchanged capacity shows that the
    // failed copy left the storage as it was.
    Vector v = Make(3, 3);
    Fragile::copiesLeft = 0;  // the copy of the argument itself fails
    EXPECT_THROW(v.InsertAt(v[1], 0), std::runtime_error);
    Fragile::copiesLeft = -1;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), ValuesOf(v));
    EXPECT_EQ(3u, v.Capacity());
}

}  // namespace
