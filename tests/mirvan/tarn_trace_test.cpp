// The time-stamp request, PKCS#7 parameter and CMS functions of mirvan's
// procedural layer enter the call trace: over the library's objects and the
// test's own copy of the support layer, the one place a root record is made.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ts.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mirvan/tarn_cms.h"
#include "mirvan/tarn_param_pkcs7.h"
#include "mirvan/tarn_ts_req.h"
#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"
#include "support/tarn_bt_root.h"

namespace {

TEST(MirvanTrace, FailedCallsStayWithTheirTexts)
{
    ASSERT_EQ(0, tarn_bt_start("/nonexistent", "mirvan"));
    const unsigned char hash[32] = {1};
    BignumPtr nonce(BN_new());
    ASSERT_TRUE(nonce && BN_set_word(nonce.get(), 4242));

    // A request that is made leaves nothing; the failures stay.
    TS_REQ* made = TARN_TS_CreateRequestFromHash(hash, 32, "SHA256", "1.2.3.4", nonce.get(), 1);
    EXPECT_NE(nullptr, made);
    TS_REQ_free(made);
    EXPECT_EQ(nullptr, TARN_TS_CreateRequestFromHash(hash, 32, "NOHASH", nullptr, nullptr, 0));
    EXPECT_EQ(nullptr,
              TARN_TS_CreateRequestFromHash(hash, 32, "SHA256", "not-an-oid", nonce.get(), 1));
    EXPECT_EQ(nullptr, TARN_Param_Pkcs7Open(nullptr, 1));
    EXPECT_EQ(nullptr, TARN_CMS_SignedData_RemoveAttributeCertificates(nullptr));

    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    std::free(tarn_bt_write_dump(f));
    std::rewind(f);
    std::string dump;
    for (int c; (c = std::fgetc(f)) != EOF;)
        dump += static_cast<char>(c);
    std::fclose(f);
    tarn_bt_stop();

    SCOPED_TRACE(dump);
    const char* present[] = {
        "TARN_TS_CreateRequestFromHash: unsupported hash algorithm NOHASH",
        "HashAlg=SHA256\n",
        "ReqPolicy=not-an-oid\n",
        "Nonce=4242\n",
        "CertReq=1\n",
        "TARN_TS_CreateRequestFromHash: the policy failed",
        "<TARN_Param_Pkcs7Open @ tarn_param:",
        "TARN_Param_Pkcs7Open: param is NULL",
        "<TARN_CMS_SignedData_RemoveAttributeCertificates @ tarn_cms:",
        "TARN_CMS_SignedData_RemoveAttributeCertificates: cms is NULL",
    };
    for (const char* text : present)
        EXPECT_NE(std::string::npos, dump.find(text)) << text;
    EXPECT_EQ(std::string::npos, dump.find("ReqPolicy=1.2.3.4")) << "the request made stayed";
}

}  // namespace
