// The call trace: inert without a root record; with one, the failed call
// trees of a thread stay and its successful calls go, and a handle that is
// not an open call ends the process after the dump.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/tarn_bt.h"
#include "support/tarn_bt_root.h"
#include "support/tarn_http.h"
#include "support/tarn_init_ssl.h"

namespace fs = std::filesystem;

namespace {

char* CryptoErrors()
{
    return strdup("crypto: no such key");
}

char* NoText()
{
    return nullptr;
}

std::string ReadAll(FILE* f)
{
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder for the dumps of one test, and the trace stopped at its end.
class Trace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("tarn-bt-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        tarn_bt_stop();
        fs::remove_all(m_dir);
    }

    // The text of every dump file in the folder.
    std::string Dumps() const
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(m_dir))
            all += ReadFile(entry.path());
        return all;
    }

    fs::path m_dir;
};

TEST_F(Trace, WithoutARootRecordNothingIsRecorded)
{
    EXPECT_EQ(nullptr, tarn_bt_enter("unit", 1, "f"));
    tarn_bt_printf("%s", "text");
    tarn_bt_error("%s", "failure");
    tarn_bt_error_extension(kTarnBtCryptoErrors);
    tarn_bt_leave(nullptr, 0);
    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, tarn_bt_write_dump(f));
    EXPECT_EQ("", ReadAll(f));
    std::fclose(f);
    EXPECT_EQ(nullptr, tarn_bt_write_dump(nullptr));
    EXPECT_EQ(-1, tarn_bt_register_source(1, "crypto", CryptoErrors));
    // The layer behaves as it does untraced.
    EXPECT_TRUE(TARN_OpenSSL_SSL_Startup());
    EXPECT_EQ(TARN_HTTP_ERROR, TARN_HTTP_Connect(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(Trace, FailedCallTreesStayAndSuccessfulCallsGo)
{
    ASSERT_EQ(0, tarn_bt_start(m_dir.c_str(), "trace"));
    EXPECT_EQ(-1, tarn_bt_start(m_dir.c_str(), "again"));
    ASSERT_EQ(0, tarn_bt_register_source(kTarnBtCryptoErrors, "crypto", CryptoErrors));
    ASSERT_EQ(0, tarn_bt_register_source(7, "silent", NoText));

    // A successful call, a failing one, a successful one again.
    EXPECT_TRUE(TARN_OpenSSL_SSL_Startup());
    EXPECT_EQ(TARN_HTTP_ERROR, TARN_HTTP_Connect(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, TARN_OpenSSL_Thread_Startup());
    EXPECT_EQ(0, TARN_OpenSSL_Thread_Cleanup());

    // Nested calls, the inner one failing, with the texts of the messages.
    tarn_bt_node* outer = tarn_bt_enter("unit", 10, "Outer");
    ASSERT_NE(nullptr, outer);
    tarn_bt_set_line(42);
    tarn_bt_printf("first line\nsecond line");
    tarn_bt_node* inner = tarn_bt_enter("unit", 20, "Inner");
    tarn_bt_printf("%ls", L"\u00e9");  // no multibyte form in the "C" locale
    tarn_bt_printf("%s", std::string(9000, 'x').c_str());
    tarn_bt_extension_errors(7);
    tarn_bt_extension_errors(99);
    tarn_bt_error("Inner: %d", 5);
    tarn_bt_leave(inner, 0);
    tarn_bt_leave(outer, 0);

    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    char* name = tarn_bt_write_dump(f);
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("*user_defined*", name);
    std::free(name);
    const std::string dump = ReadAll(f);
    std::fclose(f);

    // The long message, cut to 8191 characters, stands as one mark in what
    // the pattern below reads.
    std::string shown = dump;
    const size_t run = shown.find(std::string(8191, 'x'));
    ASSERT_NE(std::string::npos, run);
    EXPECT_EQ('\n', shown[run + 8191]);
    shown.replace(run, 8191, "<8191 x>");
    SCOPED_TRACE(shown);

    const std::string times = R"(\[\d+\.\d{3}/\d+\.\d{3}\])";
    const std::string banner = "========================== ERROR ==========================";
    const std::string expected = R"(\*\*\* thread 1 \(TID=\d+\)\n)"
                                 "<TARN_HTTP_Connect @ tarn_http_connect:\\d+ " +
                                 times +
                                 ">\n"
                                 "  " +
                                 times + " " + banner +
                                 "\n"
                                 "  " +
                                 times +
                                 " TARN_HTTP_Connect: exchange failed \\(-1\\)\n"
                                 "  " +
                                 times + " " + banner +
                                 "\n"
                                 "  " +
                                 times +
                                 " crypto: no such key\n"
                                 "</TARN_HTTP_Connect " +
                                 times +
                                 ">\n"
                                 "<Outer @ unit:10 " +
                                 times +
                                 ">\n"
                                 "  " +
                                 times +
                                 " L:42 first line\n"
                                 " +second line\n"
                                 "  <Inner @ unit:20 " +
                                 times +
                                 ">\n"
                                 "    " +
                                 times +
                                 " EILSEQ in printf\\(\\), check your locale settings\n"
                                 "    " +
                                 times +
                                 " <8191 x>\n"
                                 "    " +
                                 times +
                                 " can't retrieve an error\n"
                                 "    " +
                                 times +
                                 " unregistered extension\n"
                                 "    " +
                                 times + " " + banner +
                                 "\n"
                                 "    " +
                                 times +
                                 " Inner: 5\n"
                                 "  </Inner " +
                                 times +
                                 ">\n"
                                 "</Outer " +
                                 times +
                                 ">\n"
                                 "\\*\\*\\* retcode is 0\n";
    EXPECT_TRUE(std::regex_match(shown, std::regex(expected)));
    // A continuation line starts under the text of the first.
    const size_t first = shown.find("first line\n");
    const size_t lineStart = shown.rfind('\n', first) + 1;
    EXPECT_EQ(std::string(first - lineStart, ' ') + "second line\n",
              shown.substr(first + 11, first - lineStart + 12));
    EXPECT_EQ(std::string::npos, dump.find("tarn_init_ssl")) << "a successful call stayed";
    EXPECT_EQ(std::string::npos, dump.find("tarn_init_threads")) << "a successful call stayed";

    // The dump file holds the same text, under a name of its own, for the
    // owner alone.
    char* file = tarn_bt_write_dump(nullptr);
    ASSERT_NE(nullptr, file);
    const std::string path = file;
    std::free(file);
    EXPECT_TRUE(std::regex_match(
        path, std::regex(std::regex_replace(m_dir.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                            R"(\$&)") +
                         R"(/trace_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-\d{3}_1)")))
        << path;
    EXPECT_EQ(dump, ReadFile(path));
    struct stat st
    {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(Trace, EveryCallStaysWhenTheThreadKeepsAll)
{
    ASSERT_EQ(0, tarn_bt_start(m_dir.c_str(), "trace"));
    tarn_bt_keep_all(1);
    EXPECT_EQ(0, TARN_OpenSSL_Thread_Startup());
    tarn_bt_keep_all(0);
    EXPECT_EQ(0, TARN_OpenSSL_Thread_Cleanup());
    tarn_bt_leave(tarn_bt_enter("unit", 1, "Always"), -1);
    tarn_bt_leave(tarn_bt_enter("unit", 2, "Never"), 1);
    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    std::free(tarn_bt_write_dump(f));
    const std::string dump = ReadAll(f);
    std::fclose(f);
    EXPECT_NE(std::string::npos, dump.find("<TARN_OpenSSL_Thread_Startup @ tarn_init_threads:"))
        << dump;
    EXPECT_NE(std::string::npos, dump.find("</TARN_OpenSSL_Thread_Startup")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("TARN_OpenSSL_Thread_Cleanup")) << dump;
    EXPECT_NE(std::string::npos, dump.find("</Always")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("Never")) << dump;
}

// A handle that is not an open call of this thread: the trace is broken, so
// the facility writes the dump and ends the process.
TEST_F(Trace, ABadHandleEndsTheProcessAfterTheDump)
{
    // "fast": the child is a fork of this process and writes into this
    // test's folder; this test makes no thread.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Row
    {
        const char* name;
        void (*misuse)();
        const char* text;
    };
    const Row rows[] = {
        {"a handle that is no node",
         [] {
             static char notANode[64];
             tarn_bt_leave(reinterpret_cast<tarn_bt_node*>(notANode), 0);
         },
         "tarn_bt_check_pointer(): unknown pointer"},
        {"an inner call never left",
         [] {
             tarn_bt_node* outer = tarn_bt_enter("unit", 1, "Outer");
             tarn_bt_enter("unit", 2, "Inner");
             tarn_bt_leave(outer, 0);
         },
         "tarn_bt_check_parity(): enter/leave mismatch (1 more tarn_bt_enter())"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(m_dir))
            fs::remove(entry.path());
        EXPECT_DEATH(
            {
                tarn_bt_start(m_dir.c_str(), "abort");
                row.misuse();
            },
            "");
        EXPECT_NE(std::string::npos, Dumps().find(row.text)) << Dumps();
    }
}

}  // namespace
