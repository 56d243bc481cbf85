// Response parsing over a received response: the header/body split, the
// status code, header items and HTTP dates. The input is the response.
//
// Oracle: a split hands out the input exactly (header block, the empty
// line, the body); a header item fits the caller's buffer.
#include <cstring>
#include <string>

#include <openssl/err.h>

#include "fuzz_common.h"
#include "support/httpint.h"
#include "support/tarn_http.h"

namespace {

TARN_Param MemIn(const std::string& bytes)
{
    return TARN_Param{const_cast<char*>(bytes.data()), bytes.size(), TARN_PARAM_MEM};
}

struct MemOut
{
    TARN_Param param{nullptr, 0, TARN_PARAM_MEM};
    ~MemOut() { TARN_Param_MemFree(&param); }
    std::string Bytes() const
    {
        return param.data ? std::string(static_cast<const char*>(param.data), param.length)
                          : std::string();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string response = fuzzkit::Text(data, size);

    TARN_Param in = MemIn(response);
    MemOut header, body;
    const int split = TARN_HTTP_SplitData(&in, &header.param, &body.param);
    FUZZ_CHECK(split == 0 || split == -2);
    if (split == 0) {
        const std::string h = header.Bytes();
        FUZZ_CHECK(!h.empty() && h.back() == '\0');
        FUZZ_CHECK(h.substr(0, h.size() - 1) + "\r\n" + body.Bytes() == response);

        TARN_Param headerIn{header.param.data, header.param.length, TARN_PARAM_MEM};
        const int code = TARN_HTTP_GetCode(&headerIn);
        FUZZ_CHECK(code >= -1 && code <= 999);
        static const char* const kNames[] = {"Content-Type", "Content-Length", "Date",
                                             "Transfer-Encoding", "x"};
        for (const char* name : kNames) {
            char value[32];
            headerIn = TARN_Param{header.param.data, header.param.length, TARN_PARAM_MEM};
            const int rc = TARN_HTTP_GetHeaderItem(&headerIn, name, value, sizeof value);
            FUZZ_CHECK(rc == 0 || rc == -1);
            FUZZ_CHECK(memchr(value, 0, sizeof value) != nullptr);
            if (rc == 0)
                HTTPDate_Is(value);
        }
    }

    // The whole input as one header line and as one date text.
    std::string name, value;
    SplitHeaderLine(name, value, response, ':');
    HTTPDate_Is(response.c_str());
    ERR_clear_error();
    return 0;
}
