// A stand-in for Sorvik that the bridge's tests load in its place. It does
// no cryptography: it logs every call with its arguments, answers as its
// script says, and keeps books on every buffer and handle it hands out.
// See README.md for the script and the log.
#include <dlfcn.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_api.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Kept outside the bridge's range 0x87820001..0x87820032.
constexpr uint32_t kStubFailure = 0x80001000u;
constexpr uint32_t kStubBadArgument = 0x80001001u;

struct Directive {
    std::map<std::string, std::string> all;                       // key -> value
    std::map<unsigned, std::map<std::string, std::string>> byCall; // call number -> key -> value
};

class Stub {
public:
    Stub()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&Stub::Marker), &info) != 0 && info.dli_fname != nullptr) {
            std::string path = info.dli_fname;
            size_t slash = path.rfind('/');
            m_dir = slash == std::string::npos ? "." : path.substr(0, slash);
        }
        ReadScript();
        Log("LOAD pid=" + std::to_string(getpid()));
    }
    ~Stub() { Log("UNLOAD leaks=" + std::to_string(Leaks())); }

    static void Marker() {}

    // Per call: counts the call, flags overlap, and answers lookups.
    class Call {
    public:
        Call(Stub& stub, const char* name, const std::string& args) : m_stub(stub), m_name(name)
        {
            if (stub.m_inFlight.fetch_add(1) != 0)
                stub.Log(std::string("OVERLAP ") + name);
            {
                std::lock_guard<std::mutex> lock(stub.m_mutex);
                m_number = ++stub.m_calls[name];
            }
            stub.Log(std::string(name) + args);
            const std::string thrown = Get("throw", "");
            if (!thrown.empty()) {
                // A C++ exception out of a C entry point: what the bridge
                // must survive from a library it does not control.
                stub.m_inFlight.fetch_sub(1);
                if (thrown == "bad_alloc")
                    throw std::bad_alloc();
                throw std::runtime_error("stub: " + thrown);
            }
            unsigned ms = static_cast<unsigned>(std::strtoul(Get("sleep", "0").c_str(), nullptr, 10));
            if (ms != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        ~Call() { m_stub.m_inFlight.fetch_sub(1); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        std::string Get(const std::string& key, const std::string& fallback) const
        {
            auto d = m_stub.m_script.find(m_name);
            if (d == m_stub.m_script.end())
                return fallback;
            auto c = d->second.byCall.find(m_number);
            if (c != d->second.byCall.end()) {
                auto v = c->second.find(key);
                if (v != c->second.end())
                    return v->second;
            }
            auto v = d->second.all.find(key);
            return v != d->second.all.end() ? v->second : fallback;
        }
        bool Has(const std::string& key) const { return Get(key, "\x01") != "\x01"; }
        uint32_t Rc() const { return static_cast<uint32_t>(std::strtoul(Get("rc", "0").c_str(), nullptr, 16)); }

    private:
        Stub& m_stub;
        std::string m_name;
        unsigned m_number = 0;
    };

    void Log(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::ofstream log(m_dir + "/stub-calls.log", std::ios::app | std::ios::binary);
        log << ++m_sequence << ' ' << syscall(SYS_gettid) << ' ' << line << '\n';
    }

    char* NewText(const std::string& text)
    {
        char* p = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(p, text.c_str(), text.size() + 1);
        Register(m_buffers, p);
        return p;
    }
    char16_t* NewWide(const std::u16string& text)
    {
        auto* p = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        Register(m_buffers, p);
        return p;
    }
    void FreeBuffer(void* p)
    {
        if (Unregister(m_buffers, p))
            std::free(p);
        else
            Log("BAD_FREE");
    }

    // Handles carry what they stand for: a store, a document or a stamp.
    struct Handle {
        std::string kind;
        unsigned id;
        std::vector<std::vector<std::string>> serials;  // documents
        std::string serial;                              // stamps
    };
    void* NewHandle(Handle h)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        h.id = ++m_handleIds;
        auto* p = new Handle(std::move(h));
        m_handles.insert(p);
        return p;
    }
    Handle* Find(void* p, const char* kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* h = static_cast<Handle*>(p);
        return m_handles.count(p) != 0 && h->kind == kind ? h : nullptr;
    }
    void CloseHandle(void* p, const char* kind)
    {
        Handle* h = Find(p, kind);
        if (h == nullptr) {
            Log(std::string("BAD_HANDLE ") + kind);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handles.erase(p);
        }
        delete h;
    }
    std::string Name(void* p)
    {
        if (p == nullptr)
            return "null";
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handles.count(p) == 0)
            return "unknown";
        auto* h = static_cast<Handle*>(p);
        return h->kind + std::to_string(h->id);
    }

    size_t Leaks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers.size() + m_handles.size();
    }

private:
    void Register(std::set<void*>& set, void* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        set.insert(p);
    }
    bool Unregister(std::set<void*>& set, void* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return set.erase(p) != 0;
    }

    // "<Function>[#<call>] <key>=<value to the end of the line>"
    void ReadScript()
    {
        std::ifstream in(m_dir + "/stub-script.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            size_t space = line.find(' ');
            size_t eq = line.find('=', space);
            if (space == std::string::npos || eq == std::string::npos)
                continue;
            std::string target = line.substr(0, space);
            std::string key = line.substr(space + 1, eq - space - 1);
            std::string value = line.substr(eq + 1);
            size_t hash = target.find('#');
            if (hash == std::string::npos) {
                m_script[target].all[key] = value;
            } else {
                unsigned n = static_cast<unsigned>(std::strtoul(target.c_str() + hash + 1, nullptr, 10));
                m_script[target.substr(0, hash)].byCall[n][key] = value;
            }
        }
    }

    std::string m_dir = ".";
    std::map<std::string, Directive> m_script;
    std::mutex m_mutex;
    std::mutex m_logMutex;
    std::map<std::string, unsigned> m_calls;
    std::set<void*> m_buffers;
    std::set<void*> m_handles;
    unsigned m_handleIds = 0;
    unsigned long m_sequence = 0;
    std::atomic<int> m_inFlight{0};
};

Stub& TheStub()
{
    static Stub stub;
    return stub;
}

// Made when the library is loaded, so that every load shows in the log.
const bool g_loaded = (TheStub(), true);

std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string Narrow(const char* name, const char* text)
{
    std::string out = std::string(" ") + name + "=";
    if (text == nullptr)
        return out + "null";
    return out + "u8:" + Hex(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

std::string Wide(const char* name, const char16_t* text)
{
    std::string out = std::string(" ") + name + "=";
    if (text == nullptr)
        return out + "null";
    out += "u16:";
    char unit[5];
    for (const char16_t* p = text; *p != 0; ++p) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*p));
        out += unit;
    }
    return out;
}

std::string Handle(const char* name, void* h)
{
    return std::string(" ") + name + "=" + TheStub().Name(h);
}

std::string Number(const char* name, uint64_t n)
{
    return std::string(" ") + name + "=" + std::to_string(n);
}

std::u16string Utf8ToUtf16(const std::string& s)
{
    // Script texts are ASCII or two- and three-byte UTF-8.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            i += 1;
        } else if (c < 0xE0 && i + 1 < s.size()) {
            out += static_cast<char16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (i + 2 < s.size()) {
            out += static_cast<char16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// out=null|echo|text:<utf8>; the default is `fallback`.
char* OutText(const Stub::Call& call, const std::string& echo, bool defaultEcho)
{
    std::string out = call.Get("out", defaultEcho ? "echo" : "null");
    if (out == "echo")
        return TheStub().NewText(echo);
    if (out.rfind("text:", 0) == 0)
        return TheStub().NewText(out.substr(5));
    return nullptr;
}

uint32_t Sign(const char* name, const std::string& args, const char* t1, char** out)
{
    Stub::Call call(TheStub(), name, args);
    if (out == nullptr)
        return kStubBadArgument;
    uint32_t rc = call.Rc();
    *out = OutText(call, t1 != nullptr ? t1 : "", rc == 0);
    return rc;
}

// serials=<sig>:<hex>,<hex>;<sig>:...
std::vector<std::vector<std::string>> ParseSerials(const std::string& spec)
{
    std::vector<std::vector<std::string>> sigs;
    std::stringstream all(spec);
    std::string item;
    while (std::getline(all, item, ';')) {
        size_t colon = item.find(':');
        std::vector<std::string> list;
        std::stringstream serials(colon == std::string::npos ? "" : item.substr(colon + 1));
        std::string s;
        while (std::getline(serials, s, ','))
            if (!s.empty())
                list.push_back(s);
        sigs.push_back(list);
    }
    return sigs;
}

uint32_t OpenDocument(const char* name, const char* kind, const char* text, void** doc)
{
    Stub::Call call(TheStub(), name, Narrow("text", text));
    if (doc == nullptr)
        return kStubBadArgument;
    uint32_t rc = call.Rc();
    if (rc == 0)
        *doc = TheStub().NewHandle({kind, 0, ParseSerials(call.Get("serials", "")), {}});
    return rc;
}

uint32_t CountSignatures(const char* name, const char* kind, void* doc, uint32_t* count)
{
    Stub::Call call(TheStub(), name, Handle("doc", doc));
    Stub::Handle* h = TheStub().Find(doc, kind);
    if (h == nullptr || count == nullptr)
        return kStubBadArgument;
    *count = static_cast<uint32_t>(h->serials.size());
    return call.Rc();
}

} // namespace

STUB_EXPORT uint32_t SvkInitializeLibrary(const char16_t* directory)
{
    Stub::Call call(TheStub(), "SvkInitializeLibrary", Wide("dir", directory));
    return call.Rc();
}

STUB_EXPORT uint32_t SvkFinalizeLibrary()
{
    Stub::Call call(TheStub(), "SvkFinalizeLibrary", "");
    TheStub().Log("leaks=" + std::to_string(TheStub().Leaks()));
    return call.Rc();
}

STUB_EXPORT uint32_t SvkInitializePkcs11()
{
    Stub::Call call(TheStub(), "SvkInitializePkcs11", "");
    return call.Rc();
}

STUB_EXPORT uint32_t SvkFinalizePkcs11()
{
    Stub::Call call(TheStub(), "SvkFinalizePkcs11", "");
    return call.Rc();
}

STUB_EXPORT uint32_t SvkGetVersionLibrary(char16_t** version)
{
    Stub::Call call(TheStub(), "SvkGetVersionLibrary", "");
    if (version == nullptr)
        return kStubBadArgument;
    std::string v = call.Get("version", "text:Stub 1.0");
    *version = v.rfind("text:", 0) == 0 ? TheStub().NewWide(Utf8ToUtf16(v.substr(5))) : nullptr;
    return call.Rc();
}

STUB_EXPORT uint32_t SvkFreeBuffer(void* buffer)
{
    Stub::Call call(TheStub(), "SvkFreeBuffer", "");
    TheStub().FreeBuffer(buffer);
    return 0;
}

STUB_EXPORT uint32_t SvkOpenMemCertStore(const char* data, const char16_t* password, void** store)
{
    Stub::Call call(TheStub(), "SvkOpenMemCertStore", Narrow("data", data) + Wide("pwd", password));
    if (store == nullptr)
        return kStubBadArgument;
    uint32_t rc = call.Rc();
    if (rc == 0 || call.Get("out", "") == "echo")
        *store = TheStub().NewHandle({"store", 0, {}, {}});
    return rc;
}

namespace {
uint32_t OpenStore(const char* name, const std::string& args, void** store)
{
    Stub::Call call(TheStub(), name, args);
    if (store == nullptr)
        return kStubBadArgument;
    uint32_t rc = call.Rc();
    if (rc == 0)
        *store = TheStub().NewHandle({"store", 0, {}, {}});
    return rc;
}
} // namespace

STUB_EXPORT uint32_t SvkOpenPkcs11CertStore(void** store)
{
    return OpenStore("SvkOpenPkcs11CertStore", "", store);
}

STUB_EXPORT uint32_t SvkOpenWinCertStore(const char16_t* name, uint32_t flags, void** store)
{
    return OpenStore("SvkOpenWinCertStore", Wide("name", name) + Number("flags", flags), store);
}

STUB_EXPORT uint32_t SvkOpenWinCardCertStore(void** store)
{
    return OpenStore("SvkOpenWinCardCertStore", "", store);
}

STUB_EXPORT uint32_t SvkCloseCertStore(void* store)
{
    Stub::Call call(TheStub(), "SvkCloseCertStore", Handle("store", store));
    TheStub().CloseHandle(store, "store");
    return call.Rc();
}

STUB_EXPORT uint32_t SvkGetCountCertificates(void* store, uint32_t* count)
{
    Stub::Call call(TheStub(), "SvkGetCountCertificates", Handle("store", store));
    if (count == nullptr)
        return kStubBadArgument;
    *count = static_cast<uint32_t>(std::strtoul(call.Get("count", "0").c_str(), nullptr, 10));
    return call.Rc();
}

// pem<i> for every index but pem.fail, which fails and still hands out a
// buffer, as a careless library might.
STUB_EXPORT uint32_t SvkGetCertificatePem(void* store, uint32_t index, char** pem)
{
    Stub::Call call(TheStub(), "SvkGetCertificatePem", Handle("store", store) + Number("index", index));
    if (pem == nullptr)
        return kStubBadArgument;
    if (call.Get("pem.fail", "") == std::to_string(index)) {
        *pem = TheStub().NewText("broken");
        return kStubFailure;
    }
    *pem = TheStub().NewText("pem" + std::to_string(index));
    return call.Rc();
}

STUB_EXPORT uint32_t SvkSignCms(void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkSignCms", Handle("store", store) + Narrow("t1", t1) + Narrow("t2", t2), t1, out);
}

STUB_EXPORT uint32_t SvkSignCmsDetached(void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkSignCmsDetached", Handle("store", store) + Narrow("t1", t1) + Narrow("t2", t2), t1, out);
}

STUB_EXPORT uint32_t SvkSignCades(int32_t number, void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkSignCades",
                Number("n", static_cast<uint32_t>(number)) + Handle("store", store) + Narrow("t1", t1) +
                    Narrow("t2", t2),
                t1, out);
}

STUB_EXPORT uint32_t SvkSignCadesDetached(int32_t number, void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkSignCadesDetached",
                Number("n", static_cast<uint32_t>(number)) + Handle("store", store) + Narrow("t1", t1) +
                    Narrow("t2", t2),
                t1, out);
}

STUB_EXPORT uint32_t SvkCoSignCms(void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkCoSignCms", Handle("store", store) + Narrow("t1", t1) + Narrow("t2", t2), t1, out);
}

STUB_EXPORT uint32_t SvkCoSignCmsDetached(void* store, const char* t1, const char* t2, const char* t3, char** out)
{
    return Sign("SvkCoSignCmsDetached",
                Handle("store", store) + Narrow("t1", t1) + Narrow("t2", t2) + Narrow("t3", t3), t1, out);
}

STUB_EXPORT uint32_t SvkCoSignCades(int32_t number, void* store, const char* t1, const char* t2, char** out)
{
    return Sign("SvkCoSignCades",
                Number("n", static_cast<uint32_t>(number)) + Handle("store", store) + Narrow("t1", t1) +
                    Narrow("t2", t2),
                t1, out);
}

STUB_EXPORT uint32_t SvkCoSignCadesDetached(int32_t number, void* store, const char* t1, const char* t2,
                                            const char* t3, char** out)
{
    return Sign("SvkCoSignCadesDetached",
                Number("n", static_cast<uint32_t>(number)) + Handle("store", store) + Narrow("t1", t1) +
                    Narrow("t2", t2) + Narrow("t3", t3),
                t1, out);
}

STUB_EXPORT uint32_t SvkSignPades(const PadesSignatureParameters* p, void* store, const char* t1, const char* t2,
                                  char** out)
{
    std::string block = " block=null";
    if (p != nullptr) {
        char floats[128];
        std::snprintf(floats, sizeof floats, " @60=%g @64=%g @68=%g @72=%g", static_cast<double>(p->posX),
                      static_cast<double>(p->posY), static_cast<double>(p->width), static_cast<double>(p->height));
        block = Number("@0", p->reserved0) + Wide("@8", p->location) + Wide("@16", p->signerName) +
                Wide("@24", p->reason) + Number("@32", static_cast<uint32_t>(p->constant32)) +
                Number("@36", static_cast<uint32_t>(p->constant36)) +
                Number("@40", static_cast<uint32_t>(p->constant40)) +
                Number("@44", static_cast<uint32_t>(p->visible)) + Number("@48", p->reserved48) +
                Number("@56", static_cast<uint32_t>(p->page)) + floats +
                Number("@76", static_cast<uint32_t>(p->reserved76)) + Wide("@80", p->description) +
                Narrow("@88", p->signatureImageB64) + Narrow("@96", p->backgroundImageB64);
    }
    return Sign("SvkSignPades", block + Handle("store", store) + Narrow("t1", t1) + Narrow("t2", t2), t1, out);
}

STUB_EXPORT uint32_t SvkSetPadesFont(const char16_t* path)
{
    Stub::Call call(TheStub(), "SvkSetPadesFont", Wide("path", path));
    return call.Rc();
}

STUB_EXPORT uint32_t SvkOpenPades(const char* pdf, void** document)
{
    return OpenDocument("SvkOpenPades", "pdf", pdf, document);
}

STUB_EXPORT uint32_t SvkClosePades(void* document)
{
    Stub::Call call(TheStub(), "SvkClosePades", Handle("doc", document));
    TheStub().CloseHandle(document, "pdf");
    return 0;
}

STUB_EXPORT uint32_t SvkGetPadesCountSignatures(void* document, uint32_t* count)
{
    return CountSignatures("SvkGetPadesCountSignatures", "pdf", document, count);
}

// One stamp per signature: its first serial, or none when its list is empty.
STUB_EXPORT uint32_t SvkGetPadesSignatureTimeStamp(void* document, uint32_t index, void** stamp)
{
    Stub::Call call(TheStub(), "SvkGetPadesSignatureTimeStamp", Handle("doc", document) + Number("index", index));
    Stub::Handle* h = TheStub().Find(document, "pdf");
    if (h == nullptr || stamp == nullptr || index >= h->serials.size())
        return kStubBadArgument;
    if (!h->serials[index].empty())
        *stamp = TheStub().NewHandle({"stamp", 0, {}, h->serials[index][0]});
    return call.Rc();
}

STUB_EXPORT uint32_t SvkOpenCades(const char* cades, void** document)
{
    return OpenDocument("SvkOpenCades", "cades", cades, document);
}

STUB_EXPORT uint32_t SvkCloseCades(void* document)
{
    Stub::Call call(TheStub(), "SvkCloseCades", Handle("doc", document));
    TheStub().CloseHandle(document, "cades");
    return 0;
}

STUB_EXPORT uint32_t SvkGetCadesCountSignatures(void* document, uint32_t* count)
{
    return CountSignatures("SvkGetCadesCountSignatures", "cades", document, count);
}

STUB_EXPORT uint32_t SvkGetCadesSignatureCountTimeStamps(void* document, uint32_t index, uint32_t* count)
{
    Stub::Call call(TheStub(), "SvkGetCadesSignatureCountTimeStamps",
                    Handle("doc", document) + Number("index", index));
    Stub::Handle* h = TheStub().Find(document, "cades");
    if (h == nullptr || count == nullptr || index >= h->serials.size())
        return kStubBadArgument;
    *count = static_cast<uint32_t>(h->serials[index].size());
    return call.Rc();
}

STUB_EXPORT uint32_t SvkGetCadesSignatureTimeStamp(void* document, uint32_t index, uint32_t stampIndex, void** stamp)
{
    Stub::Call call(TheStub(), "SvkGetCadesSignatureTimeStamp",
                    Handle("doc", document) + Number("index", index) + Number("stamp", stampIndex));
    Stub::Handle* h = TheStub().Find(document, "cades");
    if (h == nullptr || stamp == nullptr || index >= h->serials.size() || stampIndex >= h->serials[index].size())
        return kStubBadArgument;
    *stamp = TheStub().NewHandle({"stamp", 0, {}, h->serials[index][stampIndex]});
    return call.Rc();
}

STUB_EXPORT uint32_t SvkFreeTimeStamp(void* stamp)
{
    Stub::Call call(TheStub(), "SvkFreeTimeStamp", Handle("stamp", stamp));
    TheStub().CloseHandle(stamp, "stamp");
    return 0;
}

STUB_EXPORT uint32_t SvkGetTimeStampSerialNumHex(void* stamp, char** hex)
{
    Stub::Call call(TheStub(), "SvkGetTimeStampSerialNumHex", Handle("stamp", stamp));
    Stub::Handle* h = TheStub().Find(stamp, "stamp");
    if (h == nullptr || hex == nullptr)
        return kStubBadArgument;
    *hex = TheStub().NewText(h->serial);
    return call.Rc();
}

#ifndef SORVIK_STUB_WITHOUT_ERROR_MESSAGE
// errmsg=fail|null|text:<utf8>; the default names the code.
STUB_EXPORT uint32_t SvkGetErrorMessage(uint32_t code, uint32_t kind, char16_t** message)
{
    char args[64];
    std::snprintf(args, sizeof args, " code=%08" PRIx32 " kind=%" PRIu32, code, kind);
    Stub::Call call(TheStub(), "SvkGetErrorMessage", args);
    if (message == nullptr)
        return kStubBadArgument;
    std::string mode = call.Get("errmsg", "text:Stub error");
    if (mode == "fail")
        return kStubFailure;
    if (mode.rfind("text:", 0) == 0)
        *message = TheStub().NewWide(Utf8ToUtf16(mode.substr(5)));
    return 0;
}
#endif
