#pragma once

// An encrypted key that a wrong password decrypts to garbage.
//
// CBC decryption with a wrong key ends in a padding error, except about
// once in 256 tries, when the last block happens to end in valid padding:
// the reader then fails on the garbage as an ASN.1 error and reports no
// bad decrypt at all. Traditional PEM ("Proc-Type: 4,ENCRYPTED") derives
// its key with one MD5 round, so searching for such a file takes a few
// milliseconds.

#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>

namespace tarntest {

inline std::string PemThatAWrongPasswordGarbles(EVP_PKEY* key, const std::string& right,
                                                const std::string& wrong)
{
    for (int attempt = 0; attempt < 100000; ++attempt) {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey_traditional(out, key, EVP_des_ede3_cbc(), nullptr, 0, nullptr,
                                             const_cast<char*>(right.c_str()));
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(out);

        ERR_clear_error();
        BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY* read =
            PEM_read_bio_PrivateKey(in, nullptr, nullptr, const_cast<char*>(wrong.c_str()));
        BIO_free(in);
        bool badDecrypt = false;
        for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
            badDecrypt =
                badDecrypt ||
                (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_BAD_DECRYPT) ||
                (ERR_GET_LIB(e) == ERR_LIB_PROV && ERR_GET_REASON(e) == PROV_R_BAD_DECRYPT);
        EVP_PKEY_free(read);
        if (!read && !badDecrypt)
            return pem;
    }
    ADD_FAILURE() << "no file found whose wrong-password decryption passes the padding check";
    return std::string();
}

}  // namespace tarntest
