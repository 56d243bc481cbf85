// The window functions over X11, through libxcb loaded at run time: fenrow
// links nothing, and a host without X never loads it. xcb rather than Xlib:
// Xlib's default error handler ends the process on any X error (a
// BadWindow when the PIN window closes between the search and the raise),
// and its handler is process-wide, shared with the JVM's AWT. xcb hands
// each error to the request that caused it.
//
// Mapping:
// - top-level windows: _NET_CLIENT_LIST of the root, else the root's
//   children (xcb_query_tree), bottom to top;
// - visible: map state Viewable; pid: _NET_WM_PID (unknown: 0, never ours);
// - title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1);
// - iconic: WM_STATE is Iconic; restore: map the window;
// - foreground: _NET_ACTIVE_WINDOW, else the input focus, where PointerRoot
//   and None both mean "no foreground window";
// - set foreground: a _NET_ACTIVE_WINDOW request (source 2, a pager), a
//   raise (stack mode Above) and the input focus; it fails when the raise
//   does (the window is gone);
// - topmost: _NET_WM_STATE_ABOVE; attach input: nothing to do, true;
// - hung: never known, false.
#include "platform/window/window_layer.h"

#include "platform/dl/dl_layer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarn::window {
namespace {

// What we use of libxcb's ABI (X11 protocol types; every reply is
// malloc'd by libxcb and released with free).
struct Connection;
struct Cookie {
    unsigned int sequence;
};
struct GenericError {
    uint8_t responseType;
    uint8_t errorCode;
    uint16_t sequence;
    uint32_t resourceId;
    uint16_t minorCode;
    uint8_t majorCode;
    uint8_t pad0;
    uint32_t pad[5];
    uint32_t fullSequence;
};
struct Setup;
struct Screen {
    uint32_t root;
};
struct ScreenIterator {
    Screen* data;
    int rem;
    int index;
};
struct InternAtomReply {
    uint8_t responseType;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t atom;
};
struct GetPropertyReply {
    uint8_t responseType;
    uint8_t format;
    uint16_t sequence;
    uint32_t length;
    uint32_t type;
    uint32_t bytesAfter;
    uint32_t valueLen;
    uint8_t pad0[12];
};
struct QueryTreeReply;
struct WindowAttributesReply {
    uint8_t responseType;
    uint8_t backingStore;
    uint16_t sequence;
    uint32_t length;
    uint32_t visual;
    uint16_t windowClass;
    uint8_t bitGravity;
    uint8_t winGravity;
    uint32_t backingPlanes;
    uint32_t backingPixel;
    uint8_t saveUnder;
    uint8_t mapIsInstalled;
    uint8_t mapState;
};
struct InputFocusReply {
    uint8_t responseType;
    uint8_t revertTo;
    uint16_t sequence;
    uint32_t length;
    uint32_t focus;
};
struct ClientMessage {
    uint8_t responseType;
    uint8_t format;
    uint16_t sequence;
    uint32_t window;
    uint32_t type;
    uint32_t data[5];
};
static_assert(sizeof(ClientMessage) == 32, "an X event is 32 bytes");
static_assert(offsetof(WindowAttributesReply, mapState) == 26, "map_state of GetWindowAttributes");

constexpr uint8_t kMapStateViewable = 2;
constexpr uint32_t kIconicState = 3;
constexpr uint32_t kAtomWindow = 33;
constexpr uint32_t kAtomCardinal = 6;
constexpr uint32_t kAtomAny = 0;
constexpr uint32_t kAtomString = 31;
constexpr uint32_t kAtomWmName = 39;
constexpr uint32_t kPointerRoot = 1;
constexpr uint8_t kClientMessage = 33;
constexpr uint16_t kConfigStackMode = 64;
constexpr uint32_t kStackAbove = 0;
constexpr uint32_t kSubstructureNotifyRedirect = (1u << 19) | (1u << 20);
// Longest property we read, in 32-bit units: a title of 4 KiB, a client
// list of 4096 windows. Anything longer is cut.
constexpr uint32_t kMaxPropertyUnits = 4096;

struct Xcb {
    Connection* (*connect)(const char*, int*);
    int (*connectionHasError)(Connection*);
    void (*disconnect)(Connection*);
    const Setup* (*getSetup)(Connection*);
    ScreenIterator (*setupRootsIterator)(const Setup*);
    void (*screenNext)(ScreenIterator*);
    Cookie (*internAtom)(Connection*, uint8_t, uint16_t, const char*);
    InternAtomReply* (*internAtomReply)(Connection*, Cookie, GenericError**);
    Cookie (*getProperty)(Connection*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    GetPropertyReply* (*getPropertyReply)(Connection*, Cookie, GenericError**);
    void* (*getPropertyValue)(const GetPropertyReply*);
    int (*getPropertyValueLength)(const GetPropertyReply*);
    Cookie (*queryTree)(Connection*, uint32_t);
    QueryTreeReply* (*queryTreeReply)(Connection*, Cookie, GenericError**);
    uint32_t* (*queryTreeChildren)(const QueryTreeReply*);
    int (*queryTreeChildrenLength)(const QueryTreeReply*);
    Cookie (*getWindowAttributes)(Connection*, uint32_t);
    WindowAttributesReply* (*getWindowAttributesReply)(Connection*, Cookie, GenericError**);
    Cookie (*mapWindow)(Connection*, uint32_t);
    Cookie (*configureWindowChecked)(Connection*, uint32_t, uint16_t, const void*);
    Cookie (*setInputFocus)(Connection*, uint8_t, uint32_t, uint32_t);
    Cookie (*getInputFocus)(Connection*);
    InputFocusReply* (*getInputFocusReply)(Connection*, Cookie, GenericError**);
    Cookie (*sendEvent)(Connection*, uint8_t, uint32_t, uint32_t, const char*);
    GenericError* (*requestCheck)(Connection*, Cookie);
    int (*flush)(Connection*);
};

template <class F>
bool Bind(void* module, const char* name, F& f)
{
    f = reinterpret_cast<F>(dl::GetProcAddress(module, name));
    return f != nullptr;
}

// Loaded once and kept: libxcb registers nothing at exit and is shared by
// every connection.
const Xcb* LoadXcb()
{
    static const Xcb* xcb = [] () -> const Xcb* {
        void* m = dl::LoadLibrary("libxcb.so.1");
        if (m == nullptr)
            return nullptr;
        auto* x = new Xcb{};
        bool ok = Bind(m, "xcb_connect", x->connect) && Bind(m, "xcb_connection_has_error", x->connectionHasError) &&
                  Bind(m, "xcb_disconnect", x->disconnect) && Bind(m, "xcb_get_setup", x->getSetup) &&
                  Bind(m, "xcb_setup_roots_iterator", x->setupRootsIterator) &&
                  Bind(m, "xcb_screen_next", x->screenNext) && Bind(m, "xcb_intern_atom", x->internAtom) &&
                  Bind(m, "xcb_intern_atom_reply", x->internAtomReply) &&
                  Bind(m, "xcb_get_property", x->getProperty) &&
                  Bind(m, "xcb_get_property_reply", x->getPropertyReply) &&
                  Bind(m, "xcb_get_property_value", x->getPropertyValue) &&
                  Bind(m, "xcb_get_property_value_length", x->getPropertyValueLength) &&
                  Bind(m, "xcb_query_tree", x->queryTree) && Bind(m, "xcb_query_tree_reply", x->queryTreeReply) &&
                  Bind(m, "xcb_query_tree_children", x->queryTreeChildren) &&
                  Bind(m, "xcb_query_tree_children_length", x->queryTreeChildrenLength) &&
                  Bind(m, "xcb_get_window_attributes", x->getWindowAttributes) &&
                  Bind(m, "xcb_get_window_attributes_reply", x->getWindowAttributesReply) &&
                  Bind(m, "xcb_map_window", x->mapWindow) &&
                  Bind(m, "xcb_configure_window_checked", x->configureWindowChecked) &&
                  Bind(m, "xcb_set_input_focus", x->setInputFocus) &&
                  Bind(m, "xcb_get_input_focus", x->getInputFocus) &&
                  Bind(m, "xcb_get_input_focus_reply", x->getInputFocusReply) &&
                  Bind(m, "xcb_send_event", x->sendEvent) && Bind(m, "xcb_request_check", x->requestCheck) &&
                  Bind(m, "xcb_flush", x->flush);
        if (!ok) {
            delete x;
            return nullptr;
        }
        return x;
    }();
    return xcb;
}

template <class T>
struct Reply {
    T* p = nullptr;
    ~Reply() { std::free(p); }
};

std::u16string Latin1ToUtf16(const char* s, size_t n)
{
    std::u16string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    return out;
}

// UTF-8 titles; a byte that does not start a well-formed sequence becomes
// U+FFFD.
std::u16string Utf8ToUtf16(const char* text, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::u16string out;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        size_t need = c < 0x80 ? 0 : c >= 0xF5 ? 99 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 99;
        uint32_t cp = need == 0 ? c : need == 1 ? (c & 0x1Fu) : need == 2 ? (c & 0x0Fu) : (c & 0x07u);
        bool good = need != 99;
        for (size_t k = 1; good && k <= need; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if (good && ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
                     cp > 0x10FFFF))
            good = false;
        if (!good) {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += need + 1;
    }
    return out;
}

class XcbBackend final : public WindowBackend {
public:
    XcbBackend(const Xcb& x, Connection* c, uint32_t root) : m_x(x), m_c(c), m_root(root)
    {
        m_netClientList = Atom("_NET_CLIENT_LIST");
        m_netActiveWindow = Atom("_NET_ACTIVE_WINDOW");
        m_netWmPid = Atom("_NET_WM_PID");
        m_netWmName = Atom("_NET_WM_NAME");
        m_utf8String = Atom("UTF8_STRING");
        m_wmState = Atom("WM_STATE");
        m_netWmState = Atom("_NET_WM_STATE");
        m_netWmStateAbove = Atom("_NET_WM_STATE_ABOVE");
    }
    ~XcbBackend() override { m_x.disconnect(m_c); }

    void EnumWindows(const std::function<bool(HWND)>& visit) override
    {
        std::vector<uint32_t> windows = Property32(m_root, m_netClientList, kAtomWindow);
        if (windows.empty()) {
            Reply<QueryTreeReply> tree;
            tree.p = m_x.queryTreeReply(m_c, m_x.queryTree(m_c, m_root), nullptr);
            if (tree.p != nullptr) {
                const uint32_t* children = m_x.queryTreeChildren(tree.p);
                int n = m_x.queryTreeChildrenLength(tree.p);
                windows.assign(children, children + (n > 0 ? n : 0));
            }
        }
        for (uint32_t w : windows)
            if (!visit(w))
                return;
    }

    bool IsWindowVisible(HWND window) override
    {
        Reply<WindowAttributesReply> a;
        a.p = m_x.getWindowAttributesReply(m_c, m_x.getWindowAttributes(m_c, Id(window)), nullptr);
        return a.p != nullptr && a.p->mapState == kMapStateViewable;
    }

    uint32_t GetWindowProcessId(HWND window) override
    {
        std::vector<uint32_t> pid = Property32(Id(window), m_netWmPid, kAtomCardinal);
        return pid.empty() ? 0 : pid[0];
    }

    std::u16string GetWindowText(HWND window, size_t maxUnits) override
    {
        std::u16string title;
        std::string bytes;
        if (m_netWmName != 0 && m_utf8String != 0 && PropertyBytes(Id(window), m_netWmName, m_utf8String, bytes))
            title = Utf8ToUtf16(bytes.data(), bytes.size());
        else if (PropertyBytes(Id(window), kAtomWmName, kAtomString, bytes))
            title = Latin1ToUtf16(bytes.data(), bytes.size());
        if (title.size() > maxUnits)
            title.resize(maxUnits);
        return title;
    }

    bool IsWindow(HWND window) override
    {
        Reply<WindowAttributesReply> a;
        a.p = m_x.getWindowAttributesReply(m_c, m_x.getWindowAttributes(m_c, Id(window)), nullptr);
        return a.p != nullptr;
    }

    bool IsHungAppWindow(HWND) override { return false; }

    bool IsIconic(HWND window) override
    {
        std::vector<uint32_t> state = Property32(Id(window), m_wmState, m_wmState);
        return !state.empty() && state[0] == kIconicState;
    }

    void Restore(HWND window) override
    {
        m_x.mapWindow(m_c, Id(window));
        m_x.flush(m_c);
    }

    HWND GetForegroundWindow() override
    {
        std::vector<uint32_t> active = Property32(m_root, m_netActiveWindow, kAtomWindow);
        if (!active.empty() && active[0] != 0)
            return active[0];
        Reply<InputFocusReply> focus;
        focus.p = m_x.getInputFocusReply(m_c, m_x.getInputFocus(m_c), nullptr);
        if (focus.p == nullptr || focus.p->focus == 0 || focus.p->focus == kPointerRoot)
            return 0;
        return focus.p->focus;
    }

    bool SetForegroundWindow(HWND window) override
    {
        uint32_t w = Id(window);
        if (m_netActiveWindow != 0)
            SendToRoot(w, m_netActiveWindow, {2, 0, 0, 0, 0});
        uint32_t above = kStackAbove;
        GenericError* error = m_x.requestCheck(m_c, m_x.configureWindowChecked(m_c, w, kConfigStackMode, &above));
        if (error != nullptr) {
            std::free(error);
            return false;
        }
        // Unchecked: on an unviewable window this is a BadMatch, harmless.
        m_x.setInputFocus(m_c, static_cast<uint8_t>(kPointerRoot), w, 0);
        m_x.flush(m_c);
        return true;
    }

    bool IsTopmost(HWND window) override
    {
        if (m_netWmState == 0 || m_netWmStateAbove == 0)
            return false;
        for (uint32_t a : Property32(Id(window), m_netWmState, 4 /* ATOM */))
            if (a == m_netWmStateAbove)
                return true;
        return false;
    }

    bool SetTopmost(HWND window, bool topmost) override
    {
        if (m_netWmState == 0 || m_netWmStateAbove == 0)
            return false;
        SendToRoot(Id(window), m_netWmState, {topmost ? 1u : 0u, m_netWmStateAbove, 0, 2, 0});
        m_x.flush(m_c);
        return true;
    }

    bool AttachThreadInput(HWND, HWND, bool) override { return true; }

private:
    static uint32_t Id(HWND window) { return static_cast<uint32_t>(window); }

    // Only if it exists: an atom no client has made means its property is
    // absent everywhere, and the search leaves the server's atom table alone.
    uint32_t Atom(const char* name)
    {
        Reply<InternAtomReply> r;
        r.p = m_x.internAtomReply(
            m_c, m_x.internAtom(m_c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        return r.p != nullptr ? r.p->atom : 0;
    }

    bool PropertyBytes(uint32_t window, uint32_t property, uint32_t type, std::string& out)
    {
        if (property == 0)
            return false;
        Reply<GetPropertyReply> r;
        r.p = m_x.getPropertyReply(m_c, m_x.getProperty(m_c, 0, window, property, type, 0, kMaxPropertyUnits),
                                   nullptr);
        if (r.p == nullptr || r.p->type == 0 || (type != kAtomAny && r.p->type != type))
            return false;
        int n = m_x.getPropertyValueLength(r.p);
        const char* v = static_cast<const char*>(m_x.getPropertyValue(r.p));
        out.assign(v, v + (n > 0 ? n : 0));
        return true;
    }

    std::vector<uint32_t> Property32(uint32_t window, uint32_t property, uint32_t type)
    {
        std::vector<uint32_t> out;
        if (property == 0)
            return out;
        Reply<GetPropertyReply> r;
        r.p = m_x.getPropertyReply(m_c, m_x.getProperty(m_c, 0, window, property, type, 0, kMaxPropertyUnits),
                                   nullptr);
        if (r.p == nullptr || r.p->format != 32 || r.p->type != type)
            return out;
        // The length is in bytes, whatever the format.
        int bytes = m_x.getPropertyValueLength(r.p);
        size_t n = bytes > 0 ? static_cast<size_t>(bytes) / sizeof(uint32_t) : 0;
        const auto* v = static_cast<const uint32_t*>(m_x.getPropertyValue(r.p));
        out.assign(v, v + n);
        return out;
    }

    void SendToRoot(uint32_t window, uint32_t type, std::initializer_list<uint32_t> data)
    {
        ClientMessage e{};
        e.responseType = kClientMessage;
        e.format = 32;
        e.window = window;
        e.type = type;
        size_t i = 0;
        for (uint32_t d : data)
            e.data[i++] = d;
        char raw[32];
        std::memcpy(raw, &e, sizeof raw);
        m_x.sendEvent(m_c, 0, m_root, kSubstructureNotifyRedirect, raw);
    }

    const Xcb& m_x;
    Connection* m_c;
    uint32_t m_root;
    uint32_t m_netClientList = 0;
    uint32_t m_netActiveWindow = 0;
    uint32_t m_netWmPid = 0;
    uint32_t m_netWmName = 0;
    uint32_t m_utf8String = 0;
    uint32_t m_wmState = 0;
    uint32_t m_netWmState = 0;
    uint32_t m_netWmStateAbove = 0;
};

} // namespace

std::shared_ptr<WindowBackend> MakeXcbBackend(const char* displayName)
{
    if (displayName != nullptr && *displayName == '\0')
        return nullptr;
    const Xcb* x = LoadXcb();
    if (x == nullptr)
        return nullptr;
    int screen = 0;
    // A null name: libxcb takes the display from DISPLAY, as every X client
    // does, and answers with a failed connection when there is none.
    Connection* c = x->connect(displayName, &screen);
    if (c == nullptr)
        return nullptr;
    if (x->connectionHasError(c) != 0) {
        x->disconnect(c);
        return nullptr;
    }
    ScreenIterator it = x->setupRootsIterator(x->getSetup(c));
    for (int i = 0; i < screen && it.rem > 0; ++i)
        x->screenNext(&it);
    if (it.rem <= 0 || it.data == nullptr) {
        x->disconnect(c);
        return nullptr;
    }
    return std::make_shared<XcbBackend>(*x, c, it.data->root);
}

} // namespace tarn::window
