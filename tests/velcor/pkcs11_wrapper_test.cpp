// The TarnPKCS11 wrapper's slots and objects against SoftHSM2's own module,
// with tokens made per test by softhsm2-util and pkcs11-tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <tarnpkcs11/PKCS11Module.h>
#include <tarnpkcs11/PinEntry.h>
#include <tarnpkcs11/Slot.h>

#include "common/tools.h"
#include "softhsm_tokens.h"

#define TARN_U16_(s) u##s
#define TARN_U16(s) TARN_U16_(s)

namespace {

using namespace TarnPKCS11Lib;
using velcortest::CertificateDer;
using velcortest::SoftHsmTokens;

const char16_t kModule[] = TARN_U16(TARN_SOFTHSM2_MODULE);

std::string Hex(const PKCS11Array<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.GetLength(); ++i) {
        out += digits[bytes.GetData()[i] >> 4];
        out += digits[bytes.GetData()[i] & 15];
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    PKCS11Array<unsigned char> a(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
    return Hex(a);
}

// The objects of a slot, freed however the test ends.
struct Listing
{
    Listing(Slot* s, PKCS11Vector<Object*> v) : slot(s), objects(v) {}
    ~Listing() { slot->FreeObjectList(objects); }
    Slot* slot;
    PKCS11Vector<Object*> objects;
};

TEST(Pkcs11Slots, TokensListInSlotOrderAndStayTheSameObjects)
{
    SoftHsmTokens tokens("slots");
    const unsigned long first = tokens.AddToken("first");
    const unsigned long second = tokens.AddToken("second");
    PKCS11Module module(kModule);
    module.Initialize();

    const PKCS11Vector<Slot*> slots = module.GetSlots(1, 1);
    ASSERT_EQ(2, slots.GetCount());
    // C_GetSlotList's order, which is not the order the tokens were made in.
    std::vector<unsigned long> expected{first, second};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> labels;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(expected[static_cast<std::size_t>(i)], slots.GetAt(i)->GetFullSlotId());
        EXPECT_EQ(static_cast<uint32_t>(expected[static_cast<std::size_t>(i)]),
                  slots.GetAt(i)->GetSlotId());
        EXPECT_FALSE(slots.GetAt(i)->GetTokenSerial().empty());
        labels.push_back(slots.GetAt(i)->GetTokenLabel());
    }
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), labels);

    // SoftHSM2 always adds a slot with an uninitialised token: present,
    // but left out when only initialised tokens are asked for.
    const PKCS11Vector<Slot*> all = module.GetSlots(1, 0);
    EXPECT_EQ(3, all.GetCount());

    const PKCS11Vector<Slot*> again = module.GetSlots(1, 1);
    ASSERT_EQ(2, again.GetCount());
    EXPECT_EQ(slots.GetAt(0), again.GetAt(0));
    EXPECT_EQ(slots.GetAt(1), again.GetAt(1));
    module.Finalize();
}

TEST(Pkcs11Slots, NoInitialisedTokenGivesNoSlot)
{
    SoftHsmTokens tokens("none");
    PKCS11Module module(kModule);
    module.Initialize();
    EXPECT_EQ(0, module.GetSlots(1, 1).GetCount());
    module.Finalize();
}

TEST(Pkcs11Slots, CallsOnAModuleNotInitialisedAreRefused)
{
    SoftHsmTokens tokens("uninit");
    PKCS11Module module(kModule);
    try {
        module.GetSlots(1, 1);
        FAIL() << "listed slots of a module that was not initialised";
    } catch (const PKCS11Exception& e) {
        EXPECT_EQ(0x190, e.GetCode());
    }
}

TEST(Pkcs11Objects, CertificatesComeWithTheirAttributesAsPkcs11ToolReadsThem)
{
    SoftHsmTokens tokens("objects");
    const unsigned long slotId = tokens.AddToken("objs");
    tokens.ImportKey(slotId, "leafA", "0abc");
    tokens.WriteCertificate(slotId, CertificateDer("leafA"), "0abc", "c1");
    tokens.WriteCertificate(slotId, CertificateDer("root"), "01", "c2");
    const std::vector<std::string> byTool = tokens.ListCertificates(slotId);
    ASSERT_EQ(2u, byTool.size());

    PKCS11Module module(kModule);
    module.Initialize();
    const PKCS11Vector<Slot*> slots = module.GetSlots(1, 1);
    ASSERT_EQ(1, slots.GetCount());
    Listing list(slots.GetAt(0), slots.GetAt(0)->FindObjects(CertificateObjects));
    // The private key is no certificate object and is not listed.
    ASSERT_EQ(2, list.objects.GetCount());
    // SoftHSM2 gives a token's objects in an order of its own, which changes
    // from one session to the next: the values are compared as a set.
    const std::map<std::string, std::string> roleById{{"0abc", "leafA"}, {"01", "root"}};
    std::vector<std::string> values;
    for (int i = 0; i < list.objects.GetCount(); ++i) {
        const Object* o = list.objects.GetAt(i);
        ASSERT_TRUE(o->GetClass().IsPresent());
        EXPECT_EQ(ObjectClass::Certificate, o->GetClass().GetValue());
        ASSERT_TRUE(o->GetCertificateType().IsPresent());
        EXPECT_EQ(CertificateType::X509, o->GetCertificateType().GetValue());
        const auto role = roleById.find(Hex(o->GetId().GetValue()));
        ASSERT_NE(roleById.end(), role) << Hex(o->GetId().GetValue());
        values.push_back(Hex(o->GetValue().GetValue()));
        EXPECT_EQ(Hex(tarntest::ReadFile(CertificateDer(role->second))), values.back());
    }
    std::vector<std::string> tool = byTool;
    std::sort(tool.begin(), tool.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(tool, values);
    module.Finalize();
}

TEST(Pkcs11Objects, AnEmptyTokenListsNothing)
{
    SoftHsmTokens tokens("empty");
    tokens.AddToken("empty");
    PKCS11Module module(kModule);
    module.Initialize();
    const PKCS11Vector<Slot*> slots = module.GetSlots(1, 1);
    ASSERT_EQ(1, slots.GetCount());
    Listing list(slots.GetAt(0), slots.GetAt(0)->FindObjects(CertificateObjects));
    EXPECT_EQ(0, list.objects.GetCount());
    module.Finalize();
}

// Failures of the slot calls: an object type we do not list, and a slot id
// the module does not know (the slot went away), which callers pass over.
TEST(Pkcs11Objects, RefusedCallsCarryTheirCodes)
{
    SoftHsmTokens tokens("refused");
    tokens.AddToken("t");
    PKCS11Module module(kModule);
    module.Initialize();
    Slot* real = module.GetSlots(1, 1).GetAt(0);
    Slot gone(module.GetFunctionList(), 0xDEAD0001UL);
    const struct
    {
        const char* name;
        Slot* slot;
        ObjectType type;
        int code;
    } rows[] = {
        {"unknown object type", real, static_cast<ObjectType>(7), 0x7},
        {"unknown slot", &gone, CertificateObjects, PKCS11Exception::kTokenUnusable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            PKCS11Vector<Object*> v = row.slot->FindObjects(row.type);
            row.slot->FreeObjectList(v);
            ADD_FAILURE() << "listed objects";
        } catch (const PKCS11Exception& e) {
            EXPECT_EQ(row.code, e.GetCode());
        }
    }
    module.Finalize();
}

TEST(Pkcs11Objects, LogoutWithoutALoginIsNoError)
{
    SoftHsmTokens tokens("logout");
    tokens.AddToken("t");
    PKCS11Module module(kModule);
    module.Initialize();
    Slot* slot = module.GetSlots(1, 1).GetAt(0);
    EXPECT_NO_THROW(slot->Logout());
    EXPECT_NO_THROW(slot->Logout());
    Slot gone(module.GetFunctionList(), 0xDEAD0001UL);
    try {
        gone.Logout();
        ADD_FAILURE() << "logged out of a slot that does not exist";
    } catch (const PKCS11Exception& e) {
        EXPECT_EQ(PKCS11Exception::kTokenUnusable, e.GetCode());
    }
    module.Finalize();
}

// The list never owns what it points to: emptying it leaves the elements,
// and copies are independent.
TEST(Pkcs11Vector, CountAndCopies)
{
    int a = 1, b = 2;
    PKCS11Vector<int*> v;
    v.Add(&a);
    v.Add(&b);
    PKCS11Vector<int*> copy(v);
    v.SetCount(0);
    EXPECT_EQ(0, v.GetCount());
    ASSERT_EQ(2, copy.GetCount());
    EXPECT_EQ(&b, copy.GetAt(1));
    EXPECT_EQ(2, b);
    v = copy;
    copy.SetCount(1);
    EXPECT_EQ(2, v.GetCount());
    EXPECT_EQ(1, copy.GetCount());

    const struct
    {
        const char* name;
        int index;
        int count;
    } bad[] = {{"index -1", -1, 0}, {"index past the end", 2, 0}, {"count -1", 0, -1},
               {"count beyond the list", 0, 3}};
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        try {
            if (row.count != 0)
                v.SetCount(row.count);
            else
                v.GetAt(row.index);
            ADD_FAILURE() << "accepted";
        } catch (const PKCS11Exception& e) {
            EXPECT_EQ(0x7, e.GetCode());
        }
    }
    EXPECT_EQ(2, v.GetCount());
}

}  // namespace

namespace {

// What a PIN handler does, by row.
struct PinRow
{
    const char* name;
    bool install;
    int answer;         // the handler's return
    const char* typed;  // what it writes
    std::size_t size;   // the buffer's size
    int result;
    const char* pin;  // the buffer afterwards
};

int Handler(const char* prompt, char* buffer, std::size_t size, void* context)
{
    const auto* row = static_cast<const PinRow*>(context);
    EXPECT_STREQ("PIN for t1", prompt);
    // Writes all it has, even past where a terminator belongs.
    const std::size_t n = std::min(size, std::strlen(row->typed));
    std::memcpy(buffer, row->typed, n);
    return row->answer;
}

TEST(Pkcs11Pin, RequestsGoToTheHandlerOrAreCancelled)
{
    const PinRow rows[] = {
        {"no handler", false, 1, "1111", 16, 0, ""},
        {"entered", true, 1, "1111", 16, 1, "1111"},
        {"cancelled after typing", true, 0, "1111", 16, 0, ""},
        {"odd answer counts as cancelled", true, 7, "1111", 16, 0, ""},
        {"no room for the terminator", true, 1, "12345678", 8, 1, "1234567"},
        {"buffer too small for any PIN", true, 1, "1", 1, 0, ""},
    };
    for (const PinRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetPinEntryHandler(row.install ? Handler : nullptr, const_cast<PinRow*>(&row));
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(row.result, RequestPin("PIN for t1", buffer, row.size));
        if (row.size > 1) {
            EXPECT_STREQ(row.pin, buffer);
        }
    }
    SetPinEntryHandler(nullptr, nullptr);
}

}  // namespace
