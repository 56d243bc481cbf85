// X509WinCardStore against pcscd with the vpcd readers, cards inserted by
// the tests' own vpcd client, the card database in the registry stand-in
// and the CSPs in the CryptoAPI stand-in; keys through our capi engine
// (capi.so beside the test). Each case runs in a process of its own, and
// all of them under one CTest resource lock: pcscd has one socket per
// machine.
#include <gtest/gtest.h>

#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509WinCardStore.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tarnwin/CryptCardControl.h>
#include <tarnwin/CryptControl.h>
#include <tarnwin/RegistryControl.h>
#include <tarnwin/StandInControl.h>

#include "PcscDaemon.h"
#include "VirtualCard.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "platform/kernel/kernel.h"
#include "platform/smartcard/smartcard.h"
#include "velcor/store_test_util.h"

namespace {

using namespace VelcorLib;
namespace control = tarnwin::control;
using tarntest::PcscDaemon;
using tarntest::VirtualCard;

const std::vector<uint8_t> kAtrA = {0x3B, 0x02, 0x14, 0x50};
// FirstSupportedCardDecides changes the byte at index 2 from 0x80 to 0x8A and masks it with 0xF0.
// A new value here must keep its high four bits equal to those of 0x8A, or the masked row stops
// matching.
const std::vector<uint8_t> kAtrB = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                    0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
// The index is the reader number used by Insert and by the two flags of CardsAre, so the order
// must follow the two vpcd ports.
const char16_t* const kReaders[] = {u"Virtual PCD 00 00", u"Virtual PCD 00 01"};

// pcscd polls the vpcd readers; a loaded machine gets this long.
constexpr auto kCardBound = std::chrono::seconds(15);

std::string Der(const std::string& role)
{
    return tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path(role + ".cert.der"));
}

X509Certificate Certificate(const std::string& role)
{
    // The named string keeps the DER bytes alive while the constructor reads them through the raw
    // pointer.
    const std::string der = Der(role);
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                           static_cast<long>(der.size()));
}

struct KeyFree
{
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The raw key becomes the caller's to free, through KeyPtr. A null result stays null, and the
// deleter is then not run.
KeyPtr ReadKey(const std::string& role)
{
    return KeyPtr(tarntest::ReadPkiKey(role));
}

// A container key with its certificate from the test PKI.
void AddContainer(const char16_t* provider, const char16_t* container, uint32_t keySpec,
                  const std::string& role, size_t padding = 0)
{
    // The container call gets a borrowed pointer, and this function gives up its own reference on
    // return. A failed ASSERT leaves this helper but not the test that called it.
    KeyPtr key = ReadKey(role);
    ASSERT_TRUE(control::AddKeyContainer(provider, container, keySpec, key.get()));
    const std::string der = Der(role);
    ASSERT_TRUE(control::SetContainerCertificate(provider, container, keySpec,
                                                 reinterpret_cast<const unsigned char*>(der.data()),
                                                 der.size(), padding));
}

bool Register(const char16_t* name, const std::vector<uint8_t>& atr, const char16_t* csp,
              const std::vector<uint8_t>& mask = {})
{
    // An empty mask goes over as a null pointer with size 0, so the card is registered without
    // one. This is how the rows with {} ask for an exact ATR match.
    return control::RegisterSmartCard(name, atr.data(), atr.size(),
                                      mask.empty() ? nullptr : mask.data(), mask.size(), csp);
}

// Whether each vpcd reader shows a card, as the store will see it.
bool CardsAre(bool first, bool second)
{
    tarnwin::SCARDCONTEXT context = 0;
    // A context is opened for one look and released again. If pcscd does not answer yet, the
    // result is false and WaitForCards tries again.
    if (tarnwin::SCardEstablishContext(tarnwin::SCARD_SCOPE_USER, nullptr, nullptr, &context) != 0)
        return false;
    tarnwin::SCARD_READERSTATEW states[2] = {};
    for (int i = 0; i < 2; ++i) {
        states[i].szReader = kReaders[i];
        // With the state given as unaware and a timeout of 0, the call reports the current state
        // at once instead of waiting for a change.
        states[i].dwCurrentState = tarnwin::SCARD_STATE_UNAWARE;
    }
    // The result is kept in a variable so that the context is released after a failed read too.
    const bool read = tarnwin::SCardGetStatusChangeW(context, 0, states, 2) == 0;
    tarnwin::SCardReleaseContext(context);
    // A failed read gives false even when both arguments are false, so "no cards" means the
    // readers were read and found empty, not that nothing could be read.
    return read && ((states[0].dwEventState & tarnwin::SCARD_STATE_PRESENT) != 0) == first &&
           ((states[1].dwEventState & tarnwin::SCARD_STATE_PRESENT) != 0) == second;
}

// Waits for removal as well as insertion, since pcscd notices both with a delay. It polls
// CardsAre, so the answer comes from the same daemon the store will ask.
void WaitForCards(bool first, bool second)
{
    const auto end = std::chrono::steady_clock::now() + kCardBound;
    while (!CardsAre(first, second)) {
        // The limit is checked after an unsuccessful look, with 100 ms between looks, which makes
        // at most about 150 looks in the 15 seconds.
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the readers never showed the cards";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Turns a throw into a number for EXPECT_EQ. The result of f is dropped, so 0 means "did not
// throw" and says nothing about success; exceptions of other types pass through and fail the test.
template <class F>
int CodeOf(F f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

class CardStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
        control::Reset();
        // The process id keeps the folders of separately run cases apart.
        m_folder = ::testing::TempDir() + "/pcsc-" + std::to_string(getpid());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        // The cards go before the daemon they are connected to. The stores are locals of the test
        // body and are gone by now, so a CryptoAPI handle still counted below was leaked.
        m_cards.clear();
        m_daemon.reset();
        Velcor_Uninitialize();
        control::Reset();
        EXPECT_EQ(0u, control::LiveCryptHandles());
        ERR_clear_error();
    }

    // pcscd with the vpcd readers, or a skip (a failure under CI=true).
    bool StartPcscd(PcscDaemon::Readers readers = PcscDaemon::Readers::Vpcd)
    {
        std::string why;
        // The reason is kept in a member because START_PCSCD prints it after this function has
        // returned.
        m_daemon = PcscDaemon::Start(readers, m_folder, why);
        m_why = why;
        return m_daemon != nullptr;
    }

    void Insert(int reader, const std::vector<uint8_t>& atr)
    {
        // The card stays inserted as long as its object lives in m_cards, so clearing the vector
        // is how a test pulls the cards out. A reader number other than 0 means the second reader.
        m_cards.push_back(std::make_unique<VirtualCard>(
            reader == 0 ? PcscDaemon::kVpcdPort0 : PcscDaemon::kVpcdPort1, atr));
    }

    // ATR A ("Foo", CSP "Other CSP") in reader 0, ATR B ("Bar",
    // "CardvellCSP", installed as type 24) in reader 1. CardvellCSP's
    // containers: "c1" with leafA (key exchange) and leafR (signature, its
    // certificate padded with zeros as cards return it), "c2" with leafH.
    void StandardCards()
    {
        // Needs a running pcscd. The wait comes before the registrations, so a store opened after
        // this call finds both cards present.
        Insert(0, kAtrA);
        Insert(1, kAtrB);
        WaitForCards(true, true);
        ASSERT_TRUE(Register(u"Foo", kAtrA, u"Other CSP"));
        ASSERT_TRUE(Register(u"Bar", kAtrB, u"CardvellCSP"));
        ASSERT_TRUE(control::AddCryptProvider(u"CardvellCSP", 24));
        AddContainer(u"CardvellCSP", u"c1", 1, "leafA");
        // The stored value is 48 bytes longer than the DER of leafR. The tests still expect the
        // certificate read back to equal the unpadded one.
        AddContainer(u"CardvellCSP", u"c1", 2, "leafR", 48);
        AddContainer(u"CardvellCSP", u"c2", 1, "leafH");
    }

    std::string m_folder;
    std::string m_why;
    std::unique_ptr<PcscDaemon> m_daemon;
    std::vector<std::unique_ptr<VirtualCard>> m_cards;
};

// A macro, because a skip has to leave the test body itself. Without arguments the default of
// StartPcscd applies, and the do-while makes the use a single statement.
#define START_PCSCD(...)                                                                           \
    do {                                                                                           \
        if (!StartPcscd(__VA_ARGS__))                                                              \
            TARN_SKIP_OR_FAIL_WITHOUT_PEER("pcscd cannot run here: " + m_why);                     \
    } while (0)

TEST_F(CardStore, NoPcscdGives126)
{
    // A daemon from elsewhere would answer on the machine's one socket, and Open would then not
    // meet the missing daemon this case is about.
    if (PcscDaemon::SocketAnswers())
        TARN_SKIP_OR_FAIL_WITHOUT_PEER(std::string("another pcscd is running"));
    X509WinCardStore store;
    EXPECT_EQ(126, CodeOf([&] { store.Open(); }));
    // A store whose Open threw can still be read and answers like a closed one.
    EXPECT_TRUE(store.GetCertificates().IsEmpty());
}

TEST_F(CardStore, PcscdWithoutReadersGives126)
{
    // The daemon runs here but has no readers, and the store reports that with the same code as a
    // missing daemon.
    START_PCSCD(PcscDaemon::Readers::None);
    X509WinCardStore store;
    EXPECT_EQ(126, CodeOf([&] { store.Open(); }));
}

TEST_F(CardStore, ReadersWithoutCardsGive127)
{
    START_PCSCD();
    // Makes sure that a status read of both readers has succeeded. If Open ran before the readers
    // were there, it would give 126, as in the case above.
    WaitForCards(false, false);
    X509WinCardStore store;
    EXPECT_EQ(127, CodeOf([&] { store.Open(); }));
}

// The same two cards; what the registry and the installed CSPs say decides.
TEST_F(CardStore, FirstSupportedCardDecides)
{
    START_PCSCD();
    Insert(0, kAtrA);
    Insert(1, kAtrB);
    WaitForCards(true, true);
    std::vector<uint8_t> maskedB = kAtrB;
    maskedB[2] = 0x8A;  // differs from the inserted card only under the mask
    std::vector<uint8_t> maskB(kAtrB.size(), 0xFF);
    // The other mask bytes are 0xFF and compare whole. At index 2, 0x8A & 0xF0 and 0x80 & 0xF0 are
    // both 0x80, so the altered ATR matches the inserted card; without the mask, 0x8A and 0x80
    // differ.
    maskB[2] = 0xF0;
    // 256 units, one more than the longest value the store accepts. The CSP is installed under the
    // same long name, so a missing provider is not what stops this row.
    const std::u16string tooLong(256, u'C');

    const struct
    {
        const char* name;
        std::vector<uint8_t> atrA;
        const char16_t* cspA;
        std::vector<uint8_t> atrB;
        std::vector<uint8_t> maskB;
        const char16_t* cspB;
        const char16_t* installed;  // with `type`
        uint32_t type;
        int opened;
        // The name the store must report, which is the installed one: in the Nimbrel row it
        // differs from the registered name. It is null, and not read, where nothing opens.
        const char16_t* provider;
    } rows[] = {
        {"unsupported card, then a CardvellCSP card",
         kAtrA,
         u"Other CSP",
         kAtrB,
         {},
         u"CardvellCSP",
         u"CardvellCSP",
         24,
         1,
         u"CardvellCSP"},
        {"type 1",
         kAtrA,
         u"Other CSP",
         kAtrB,
         {},
         u"CardvellCSP",
         u"CardvellCSP",
         1,
         1,
         u"CardvellCSP"},
        {"another type",
         kAtrA,
         u"Other CSP",
         kAtrB,
         {},
         u"CardvellCSP",
         u"CardvellCSP",
         12,
         0,
         nullptr},
        {"first supported card's CSP not installed",
         kAtrA,
         u"Brellin CSP",
         kAtrB,
         {},
         u"CardvellCSP",
         u"CardvellCSP",
         24,
         0,
         nullptr},
        {"registered under the short Nimbrel name",
         kAtrA,
         u"Other CSP",
         kAtrB,
         {},
         u"Tarn Nimbrel v1.0",
         u"Tarn Nimbrel CSP v1.0",
         1,
         1,
         u"Tarn Nimbrel CSP v1.0"},
        {"CSP value longer than 255 units",
         kAtrA,
         u"Other CSP",
         kAtrB,
         {},
         tooLong.c_str(),
         tooLong.c_str(),
         24,
         0,
         nullptr},
        {"ATR matching through the mask", kAtrA, u"Other CSP", maskedB, maskB, u"CardvellCSP",
         u"CardvellCSP", 24, 1, u"CardvellCSP"},
        {"ATR differing outside the mask",
         kAtrA,
         u"Other CSP",
         maskedB,
         {},
         u"CardvellCSP",
         u"CardvellCSP",
         24,
         0,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the registrations and providers of the previous row, such as CardvellCSP with
        // type 24 before the "type 1" row. The cards stay in the readers, so no new wait is
        // needed.
        control::Reset();
        ASSERT_TRUE(Register(u"Foo", row.atrA, row.cspA));
        ASSERT_TRUE(Register(u"Bar", row.atrB, row.cspB, row.maskB));
        ASSERT_TRUE(control::AddCryptProvider(row.installed, row.type));
        X509WinCardStore store;
        // With cards present but none usable, Open returns 0; it throws when there is no reader
        // (126) or no card (127). "Other CSP" is passed over for the next card, while "Brellin
        // CSP" counts as supported and ends the search even though it is not installed.
        EXPECT_EQ(row.opened, store.Open());
        if (row.opened) {
            EXPECT_EQ(std::u16string(row.provider), store.GetProviderName().c_str());
            EXPECT_EQ(row.type, store.GetProviderType());
        } else {
            EXPECT_TRUE(store.GetProviderName().empty());
        }
    }
}

TEST_F(CardStore, ContainersAndTheirCertificates)
{
    START_PCSCD();
    StandardCards();
    X509WinCardStore store;
    ASSERT_EQ(1, store.Open());
    const auto containers = store.GetKeyContainers();
    // Three keys but two containers: c1 holds a key of both kinds and is listed once.
    ASSERT_EQ(2u, containers.GetSize());
    EXPECT_EQ(std::u16string(u"c1"), containers.GetAt(0).c_str());
    EXPECT_EQ(std::u16string(u"c2"), containers.GetAt(1).c_str());

    // Both keys of c1 (the padded signature certificate too), then c2.
    const auto certs = store.GetCertificates();
    ASSERT_EQ(3u, certs.GetSize());
    EXPECT_TRUE(certs.GetAt(0).Equals(Certificate("leafA")));
    EXPECT_TRUE(certs.GetAt(1).Equals(Certificate("leafR")));
    EXPECT_TRUE(certs.GetAt(2).Equals(Certificate("leafH")));

    X509Certificate byContainer;
    EXPECT_EQ(1, store.FindCertificate(tarnstd::TarnStringW(u"c1"), 2, byContainer, 0));
    EXPECT_TRUE(byContainer.Equals(Certificate("leafR")));
    // c2 has a key-exchange key alone, so asking it for key type 2 is a miss, just like an unknown
    // container name.
    EXPECT_EQ(0, store.FindCertificate(tarnstd::TarnStringW(u"c2"), 2, byContainer, 0));
    EXPECT_EQ(0, store.FindCertificate(tarnstd::TarnStringW(u"none"), 1, byContainer, 0));
    EXPECT_TRUE(byContainer.Equals(Certificate("leafR")));  // untouched by the misses

    X509Certificate first = Certificate("leafA");
    EXPECT_EQ(1, store.FindCertificate(first, 0));
    // The last argument 0 asks for the lookup without the key, so a hit leaves the certificate
    // without one.
    EXPECT_EQ(nullptr, first.GetPrivateKey());
    X509Certificate absent = Certificate("root");
    EXPECT_EQ(0, store.FindCertificate(absent, 1));

    // A CSP with one key per container reads only the key-exchange ones.
    store.Close();
    // The reset drops both registrations while the cards stay inserted. Only ATR B is registered
    // again, so the card in reader 0 is now unknown and the store has to go on to reader 1.
    control::Reset();
    ASSERT_TRUE(Register(u"Bar", kAtrB, u"Brellin CSP"));
    ASSERT_TRUE(control::AddCryptProvider(u"Brellin CSP", 24));
    AddContainer(u"Brellin CSP", u"c1", 1, "leafA");
    AddContainer(u"Brellin CSP", u"c1", 2, "leafR");
    ASSERT_EQ(1, store.Open());
    const auto brellin = store.GetCertificates();
    ASSERT_EQ(1u, brellin.GetSize());
    EXPECT_TRUE(brellin.GetAt(0).Equals(Certificate("leafA")));
    X509Certificate signing = Certificate("leafR");
    // The certificate is in c1 under key type 2, which is not read for this CSP, so the search
    // misses it.
    EXPECT_EQ(0, store.FindCertificate(signing, 0));
}

TEST_F(CardStore, ContainerKeysSignAndReportCardFaults)
{
    START_PCSCD();
    StandardCards();
    X509WinCardStore store;
    ASSERT_EQ(1, store.Open());

    // The signature key of c1, whose certificate the card pads.
    X509Certificate cert = Certificate("leafR");
    // The argument 1 attaches the container key. The store works out container and key type from
    // the certificate alone, and the settings below show that it chose type 2.
    ASSERT_EQ(1, store.FindCertificate(cert, 1));
    EXPECT_EQ(1, cert.HasPrivateKey());
    const control::CapiEngineSettings settings = control::LastCapiEngineSettings();
    EXPECT_EQ(24u, settings.cspType);
    EXPECT_EQ("CardvellCSP", settings.cspName);
    EXPECT_EQ(2u, settings.keyType);
    EXPECT_EQ(3u, settings.lookupMethod);
    tarntest::SignatureVerifies(cert, "signed on a card", "card");

    // A blocked card: the signature fails and the thread's last error tells
    // why.
    ASSERT_TRUE(control::FailNextKeyOperation(u"CardvellCSP", u"c1", 0x8010006C));
    BIO* in = BIO_new_mem_buf("x", 1);
    // Without a streaming or partial flag, CMS_sign signs before it returns, so the refused key
    // operation shows up here as a null result.
    CMS_ContentInfo* cms = CMS_sign(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), nullptr, in,
                                    CMS_BINARY | CMS_DETACHED);
    BIO_free(in);
    EXPECT_EQ(nullptr, cms);
    CMS_ContentInfo_free(cms);
    // The code given to FailNextKeyOperation must come through unchanged. The last error belongs
    // to the thread and later platform calls can overwrite it, so it is read before them.
    EXPECT_EQ(0x8010006Cu, tarnwin::GetLastError());
    ERR_clear_error();
}

TEST_F(CardStore, ClosedStoreAnswersEmpty)
{
    // No pcscd is started in this case, so these calls must get by without reaching for the
    // readers.
    X509WinCardStore store;
    EXPECT_TRUE(store.GetProviderName().empty());
    EXPECT_EQ(0u, store.GetProviderType());
    EXPECT_TRUE(store.GetKeyContainers().IsEmpty());
    EXPECT_TRUE(store.GetCertificates().IsEmpty());
    X509Certificate cert = Certificate("leafA");
    EXPECT_EQ(0, store.FindCertificate(cert, 1));
    EXPECT_NE(nullptr, store.GetX509Store());
    X509WinCardStore copy(store);  // a closed source: no scan
    EXPECT_TRUE(copy.GetProviderName().empty());
}

// Copies scan the readers again: after the card left, a copy throws 127,
// and an assignment throws it too but keeps the provider it held.
TEST_F(CardStore, CopiesRescanTheReaders)
{
    START_PCSCD();
    StandardCards();
    X509WinCardStore store;
    ASSERT_EQ(1, store.Open());
    X509WinCardStore copy(store);
    EXPECT_EQ(std::u16string(u"CardvellCSP"), copy.GetProviderName().c_str());

    m_cards.clear();
    // pcscd notices the removal with a delay; without this wait a copy could still find the card
    // and not throw.
    WaitForCards(false, false);
    EXPECT_EQ(127, CodeOf([&] { X509WinCardStore again(store); }));
    EXPECT_EQ(127, CodeOf([&] { copy = store; }));
    EXPECT_EQ(std::u16string(u"CardvellCSP"), copy.GetProviderName().c_str());
    EXPECT_EQ(3u, copy.GetCertificates().GetSize());  // the CSP's containers stay readable
    X509WinCardStore closed;
    // Assigning a closed store closes the target without a scan. A scan would throw 127 here,
    // since the readers are still empty.
    copy = closed;
    EXPECT_TRUE(copy.GetProviderName().empty());
}

}  // namespace
