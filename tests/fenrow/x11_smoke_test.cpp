// The PIN-window search against a real X server (Xvfb, no window manager):
// our own PIN window, lowered below another process's window of the same
// title, ends on top during one signing call; the other stays below.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "platform/window/window_layer.h"

namespace fs = std::filesystem;
using namespace fenrow;

namespace {

const char kTitle[] = "Zadejte k\xc3\xb3" "d PIN";

// Reads up to a line feed within `milliseconds`; empty on time-out or EOF.
std::string ReadLine(int fd, int milliseconds)
{
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (poll(&p, 1, left > 0 ? left : 0) <= 0)
            break;
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

// Bounded: a process that has not ended 5 s after SIGTERM is killed.
void StopProcess(pid_t pid, bool terminate = true)
{
    if (pid <= 0)
        return;
    if (terminate)
        kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Xvfb on a display it picks itself (-displayfd).
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The write end becomes fd 3, whatever numbers the pipe got.
            int w = fcntl(fds[1], F_DUPFD, 10);
            close(fds[0]);
            close(fds[1]);
            dup2(w, 3);
            close(w);
            // Never ctest's output pipe, and never outliving this test,
            // even one that aborts.
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number = ReadLine(fds[0], 20000);
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~Xvfb() { StopProcess(m_pid); }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

xcb_window_t PinWindow(xcb_connection_t* c, xcb_window_t root, uint32_t pid)
{
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(std::strlen(kTitle)), kTitle);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, w);
    return w;
}

// The root's children, bottom to top.
std::vector<xcb_window_t> Stacking(xcb_connection_t* c, xcb_window_t root)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<xcb_window_t> out;
    if (tree != nullptr) {
        xcb_window_t* children = xcb_query_tree_children(tree);
        out.assign(children, children + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    return out;
}

long IndexOf(const std::vector<xcb_window_t>& v, xcb_window_t w)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == w)
            return static_cast<long>(i);
    return -1;
}

TEST(X11Smoke, OurPinWindowEndsOnTopAndTheOtherProcesssStaysBelow)
{
    Xvfb server;
    if (server.Display().empty())
        GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
    int screen = 0;
    xcb_connection_t* c = xcb_connect(server.Display().c_str(), &screen);
    ASSERT_EQ(0, xcb_connection_has_error(c));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // The other process: its PIN window, with the input focus.
    int ready[2];
    int done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(done[1]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int s = 0;
        xcb_connection_t* cc = xcb_connect(server.Display().c_str(), &s);
        xcb_window_t croot = xcb_setup_roots_iterator(xcb_get_setup(cc)).data->root;
        xcb_window_t w = PinWindow(cc, croot, static_cast<uint32_t>(getpid()));
        xcb_set_input_focus(cc, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(cc, xcb_get_input_focus(cc), nullptr));
        std::string id = std::to_string(w) + "\n";
        (void)!write(ready[1], id.data(), id.size());
        char byte;
        (void)!read(done[0], &byte, 1);  // until the parent closes its end
        xcb_disconnect(cc);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    std::string otherId = ReadLine(ready[0], 10000);
    ASSERT_FALSE(otherId.empty());
    auto other = static_cast<xcb_window_t>(std::stoul(otherId));

    // Ours, then lowered beneath the other.
    xcb_window_t own = PinWindow(c, root, static_cast<uint32_t>(getpid()));
    uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, own, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<xcb_window_t> before = Stacking(c, root);
    ASSERT_LT(IndexOf(before, own), IndexOf(before, other));

    // One signing call long enough for the search's first pass.
    fs::path dir = fs::temp_directory_path() / ("fenrow-x11-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(std::string(FENROW_STUB_DIR) + "libSorvik.so", dir / "libSorvik.so",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "stub-script.txt") << "SvkSignCms sleep=1500\n";
    SorvikDll dll;
    std::string d = dir.string() + "/";
    ASSERT_EQ(0u, dll.Load(std::u16string(d.begin(), d.end())));
    tarn::window::SetDisplayName(server.Display());
    std::string out;
    EXPECT_EQ(0u, dll.SignCms("a", "b", out));
    tarn::window::SetDisplayName("");

    std::vector<xcb_window_t> after = Stacking(c, root);
    EXPECT_EQ(own, after.empty() ? 0 : after.back());
    EXPECT_LT(IndexOf(after, other), IndexOf(after, own));

    dll.Unload();
    close(done[1]);
    close(ready[0]);
    StopProcess(child, false);
    xcb_disconnect(c);
    fs::remove_all(dir);
}

// Restores DISPLAY as the test found it.
class DisplayVariable
{
public:
    DisplayVariable()
    {
        const char* v = std::getenv("DISPLAY");
        m_had = v != nullptr;
        if (m_had)
            m_value = v;
    }
    ~DisplayVariable()
    {
        if (m_had)
            setenv("DISPLAY", m_value.c_str(), 1);
        else
            unsetenv("DISPLAY");
        tarn::window::SetDisplayName("");
    }

private:
    bool m_had = false;
    std::string m_value;
};

TEST(X11Smoke, WithoutANameTheProcesssOwnDisplayIsSearched)
{
    Xvfb server;
    if (server.Display().empty())
        GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
    int screen = 0;
    xcb_connection_t* c = xcb_connect(server.Display().c_str(), &screen);
    ASSERT_EQ(0, xcb_connection_has_error(c));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t own = PinWindow(c, root, static_cast<uint32_t>(getpid()));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    DisplayVariable restore;
    tarn::window::UseProcessDisplay();
    struct Row
    {
        const char* name;
        const char* display;  // null: unset
        bool found;
    };
    const Row rows[] = {
        {"DISPLAY names the server", server.Display().c_str(), true},
        {"no DISPLAY", nullptr, false},
        {"DISPLAY names no server", ":987", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.display != nullptr)
            setenv("DISPLAY", row.display, 1);
        else
            unsetenv("DISPLAY");
        auto backend = tarn::window::CurrentBackend();
        bool found = false;
        backend->EnumWindows([&](tarn::window::HWND w) {
            found =
                found || (w == own && backend->GetWindowText(w, 260) == u"Zadejte k\u00f3d PIN");
            return true;
        });
        EXPECT_EQ(row.found, found);
    }
    xcb_disconnect(c);
}

TEST(X11Smoke, AnUnreachableDisplayFallsBackToNoWindows)
{
    tarn::window::SetDisplayName(":987");
    auto backend = tarn::window::CurrentBackend();
    int visited = 0;
    backend->EnumWindows([&](tarn::window::HWND) { return ++visited, true; });
    EXPECT_EQ(0, visited);
    tarn::window::SetDisplayName("");
}

} // namespace
