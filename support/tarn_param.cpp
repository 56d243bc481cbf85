#include "support/tarn_param.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "support/narrow.h"
#include "support/ossl_errors.h"
#include "support/ossl_ptr.h"
#include "support/secret_buffer.h"

namespace {

// Concatenated DER certificates are read whole before parsing, so a cut
// certificate is told from the end of the input. 16 MiB holds thousands of
// certificates; anything larger is not a certificate list.
constexpr size_t kMaxDerStackBytes = size_t{16} << 20;

// Any non-zero value marks an object hand-back; the object records are
// opaque in OpenSSL 3.0, so this is not their size, and no caller reads it.
constexpr size_t kHandBackLength = sizeof(void*);

int KindOf(const TARN_Param* param)
{
    return param->flags & TARN_PARAM_KIND_MASK;
}

int EncodingOf(int flags)
{
    return flags & TARN_PARAM_ENCODING_MASK;
}

// Keeps OpenSSL from prompting on the terminal when no password was given.
int NoPassword(char*, int, int, void*)
{
    return 0;
}

// The caller's password source, and whether the PEM reader asked it: it
// asks only for an encrypted block.
struct PasswordAsked
{
    pem_password_cb* callback;
    void* data;
    bool asked;
};

int AskPassword(char* buffer, int size, int writing, void* userData)
{
    auto* source = static_cast<PasswordAsked*>(userData);
    source->asked = true;
    if (source->callback)
        return source->callback(buffer, size, writing, source->data);
    if (source->data)  // a password text, as OpenSSL's own default takes it
        return PEM_def_callback(buffer, size, writing, source->data);
    return NoPassword(buffer, size, writing, nullptr);
}

struct Pkcs12Content
{
    EvpPkeyPtr key;
    X509Ptr certificate;
    X509StackPtr others;
};

bool ParsePkcs12(BIO* bio, const char* password, Pkcs12Content& content)
{
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio, nullptr));
    if (!p12)
        return false;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (!PKCS12_parse(p12.get(), password, &key, &certificate, &others))
        return false;
    content.key.reset(key);
    content.certificate.reset(certificate);
    content.others.reset(others);
    return true;
}

// The PKCS#12 password: the callback's bytes (at most 256, negative: none),
// else the data as a zero-terminated text cut to 255 characters, else none.
bool Pkcs12Password(pem_password_cb* callback, void* data, SecretBuffer& password)
{
    if (callback) {
        int n = callback(password.data(), 256, 0, data);
        if (n < 0)
            return false;
        password.SetSize(static_cast<size_t>(n));
        return true;
    }
    if (data) {
        const char* text = static_cast<const char*>(data);
        password.Assign(text, strnlen(text, kPkcs12PasswordMax));
        return true;
    }
    return false;
}

bool PushOwned(STACK_OF(X509) * stack, X509Ptr& certificate)
{
    if (!sk_X509_push(stack, certificate.get()))
        return false;
    certificate.release();
    return true;
}

STACK_OF(X509) * ReadPemStack(BIO* bio)
{
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        return nullptr;
    ERR_set_mark();
    for (;;) {
        // The _AUX reader also takes "TRUSTED CERTIFICATE" blocks (what
        // `openssl x509 -trustout` writes), with their trust settings.
        X509Ptr certificate(PEM_read_bio_X509_AUX(bio, nullptr, NoPassword, nullptr));
        if (!certificate)
            break;
        if (!PushOwned(stack.get(), certificate)) {
            ERR_clear_last_mark();
            return nullptr;
        }
    }
    // Every failing PEM read queues a reason; "no start line" is the end of
    // the input, anything else a damaged block.
    unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_pop_to_mark();
        return stack.release();
    }
    ERR_clear_last_mark();
    return nullptr;
}

STACK_OF(X509) * ReadDerStack(BIO* bio)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    for (;;) {
        int n = BIO_read(bio, chunk, sizeof chunk);
        if (n <= 0)
            break;
        if (bytes.size() + static_cast<size_t>(n) > kMaxDerStackBytes)
            return nullptr;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        return nullptr;
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        X509Ptr certificate(d2i_X509(nullptr, &p, ToLong(static_cast<size_t>(end - p))));
        if (!certificate || !PushOwned(stack.get(), certificate))
            return nullptr;
    }
    return stack.release();
}

STACK_OF(X509) * ReadPkcs12Stack(BIO* bio)
{
    Pkcs12Content content;
    if (!ParsePkcs12(bio, nullptr, content))
        return nullptr;
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        return nullptr;
    if (content.certificate && !PushOwned(stack.get(), content.certificate))
        return nullptr;
    while (content.others && sk_X509_num(content.others.get()) > 0) {
        X509Ptr certificate(sk_X509_shift(content.others.get()));
        if (!PushOwned(stack.get(), certificate))
            return nullptr;
    }
    return stack.release();
}

}  // namespace

BIO* NewReadOnlyMemBio(const void* data, size_t length)
{
    if (!data || !FitsInt(length))
        return nullptr;  // -1 would make BIO_new_mem_buf take strlen
    return BIO_new_mem_buf(data, static_cast<int>(length));
}

BIO* TARN_Param_BioOpen(TARN_Param* param, int mode)
{
    if (!param || (mode != TARN_PARAM_READ && mode != TARN_PARAM_WRITE))
        return nullptr;
    bool read = mode == TARN_PARAM_READ;
    switch (KindOf(param)) {
    case TARN_PARAM_FILE:
        return param->data ? BIO_new_file(static_cast<const char*>(param->data), read ? "rb" : "wb")
                           : nullptr;
    case TARN_PARAM_STREAM:
        return param->data ? BIO_new_fp(static_cast<FILE*>(param->data), BIO_CLOSE) : nullptr;
    case TARN_PARAM_MEM:
        return read ? NewReadOnlyMemBio(param->data, param->length) : BIO_new(BIO_s_mem());
    case TARN_PARAM_BIO:
        return static_cast<BIO*>(param->data);
    default:
        return nullptr;
    }
}

int TARN_Param_BioClose(TARN_Param* param, int mode, BIO* bio)
{
    if (!param || !bio)
        return -1;
    switch (KindOf(param)) {
    case TARN_PARAM_MEM: {
        if (mode == TARN_PARAM_READ) {
            BIO_free(bio);
            return 0;
        }
        BUF_MEM* buffer = nullptr;
        if (BIO_get_mem_ptr(bio, &buffer) <= 0 || !buffer) {
            BIO_free(bio);
            return -1;
        }
        param->data = nullptr;
        param->length = 0;
        if (buffer->length > 0) {
            // Keep the bytes, free the BIO and then the empty BUF_MEM shell.
            BIO_set_close(bio, BIO_NOCLOSE);
            param->data = buffer->data;
            param->length = buffer->length;
            buffer->data = nullptr;
            buffer->length = 0;
            buffer->max = 0;
            BIO_free(bio);
            BUF_MEM_free(buffer);
            return 0;
        }
        BIO_free(bio);
        return 0;
    }
    case TARN_PARAM_FILE:
    case TARN_PARAM_STREAM:
        BIO_free(bio);
        return 0;
    case TARN_PARAM_BIO:
        return 0;
    default:
        return -1;
    }
}

int TARN_Param_MemFree(TARN_Param* param)
{
    if (!param || KindOf(param) != TARN_PARAM_MEM)
        return -1;
    OPENSSL_free(param->data);
    param->data = nullptr;  // a second call or a later close finds nothing to free
    param->length = 0;
    return 0;
}

EVP_PKEY* ReadPrivateKeyFromBio(BIO* bio, int flags, pem_password_cb* passwordCallback,
                                void* passwordData)
{
    if (!bio)
        return nullptr;
    switch (EncodingOf(flags)) {
    case TARN_PARAM_PEM: {
        PasswordAsked source{passwordCallback, passwordData, false};
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, AskPassword, &source);
        // Once in about 256 tries the key a wrong password derives passes
        // the CBC padding check, and the garbage then fails as an ASN.1
        // error. A decryption that ran and did not decode is a wrong
        // password (or a damaged block, which cannot be told apart), so
        // the queue says so for ErrorQueueShowsWrongPassword. A cipher no
        // provider offers is asked a password too but never decrypts: no
        // password helps, so it stays an unreadable key.
        if (!key && source.asked && !ErrorQueueShowsWrongPassword() &&
            !ErrorQueueShowsUnsupportedCipher())
            ERR_raise(ERR_LIB_PEM, PEM_R_BAD_DECRYPT);
        return key;
    }
    case TARN_PARAM_DER:
        return d2i_PrivateKey_bio(bio, nullptr);
    case TARN_PARAM_PKCS12: {
        SecretBuffer password(256);
        bool hasPassword = Pkcs12Password(passwordCallback, passwordData, password);
        Pkcs12Content content;
        if (!ParsePkcs12(bio, hasPassword ? password.c_str() : nullptr, content))
            return nullptr;
        return content.key.release();
    }
    default:
        return nullptr;
    }
}

int WritePrivateKeyToBio(EVP_PKEY* key, BIO* bio, int flags, pem_password_cb* passwordCallback,
                         void* passwordData)
{
    if (!key || !bio)
        return 0;
    switch (EncodingOf(flags)) {
    case TARN_PARAM_PEM:
        if (passwordCallback || passwordData)
            return PEM_write_bio_PrivateKey(bio, key, EVP_des_ede3_cbc(), nullptr, 0,
                                            passwordCallback, passwordData) == 1;
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    case TARN_PARAM_DER:
        return i2d_PrivateKey_bio(bio, key) == 1;
    default:
        return 0;
    }
}

X509* ReadX509FromBio(BIO* bio, int flags)
{
    if (!bio)
        return nullptr;
    switch (EncodingOf(flags)) {
    case TARN_PARAM_PEM:
        // Also a "TRUSTED CERTIFICATE" block (`openssl x509 -trustout`).
        return PEM_read_bio_X509_AUX(bio, nullptr, NoPassword, nullptr);
    case TARN_PARAM_DER:
        return d2i_X509_bio(bio, nullptr);
    case TARN_PARAM_PKCS12: {
        Pkcs12Content content;
        if (!ParsePkcs12(bio, nullptr, content))
            return nullptr;
        if (content.certificate)
            return content.certificate.release();
        // Without a key PKCS12_parse puts every certificate among the others.
        if (content.others && sk_X509_num(content.others.get()) > 0)
            return sk_X509_shift(content.others.get());
        return nullptr;
    }
    default:
        return nullptr;
    }
}

int WriteX509ToBio(X509* certificate, BIO* bio, int flags)
{
    if (!certificate || !bio)
        return 0;
    switch (EncodingOf(flags)) {
    case TARN_PARAM_PEM:
        return PEM_write_bio_X509(bio, certificate) == 1;
    case TARN_PARAM_DER:
        return i2d_X509_bio(bio, certificate) == 1;
    default:
        return 0;
    }
}

STACK_OF(X509) * ReadX509StackFromBio(BIO* bio, int flags)
{
    if (!bio)
        return nullptr;
    switch (EncodingOf(flags)) {
    case TARN_PARAM_PEM:
        return ReadPemStack(bio);
    case TARN_PARAM_DER:
        return ReadDerStack(bio);
    case TARN_PARAM_PKCS12:
        return ReadPkcs12Stack(bio);
    default:
        return nullptr;
    }
}

int WriteX509StackToBio(STACK_OF(X509) * stack, BIO* bio, int flags)
{
    if (!stack || !bio)
        return 0;
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* certificate = sk_X509_value(stack, i);
        if (!certificate || !WriteX509ToBio(certificate, bio, flags))
            return 0;
    }
    return 1;
}

EVP_PKEY* TARN_Param_EvpOpen(TARN_Param* param, int mode, pem_password_cb* passwordCallback,
                             void* passwordData)
{
    if (!param)
        return nullptr;
    if (mode == TARN_PARAM_READ) {
        if (KindOf(param) == TARN_PARAM_EVP)
            return static_cast<EVP_PKEY*>(param->data);
        BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_READ);
        if (!bio)
            return nullptr;
        EVP_PKEY* key = ReadPrivateKeyFromBio(bio, param->flags, passwordCallback, passwordData);
        TARN_Param_BioClose(param, TARN_PARAM_READ, bio);
        return key;
    }
    if (mode == TARN_PARAM_WRITE)
        return EVP_PKEY_new();
    return nullptr;
}

int TARN_Param_EvpClose(TARN_Param* param, int mode, pem_password_cb* passwordCallback,
                        void* passwordData, EVP_PKEY* key)
{
    if (!param)
        return -1;
    bool own = KindOf(param) == TARN_PARAM_EVP;
    if (mode == TARN_PARAM_READ) {
        if (!own)
            EVP_PKEY_free(key);
        return 0;
    }
    if (own) {
        param->data = key;
        param->length = kHandBackLength;
        return 0;
    }
    EvpPkeyPtr owned(key);
    BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_WRITE);
    if (!bio)
        return -1;
    bool written = WritePrivateKeyToBio(key, bio, param->flags, passwordCallback, passwordData);
    owned.reset();
    int closed = TARN_Param_BioClose(param, TARN_PARAM_WRITE, bio);
    return written && closed == 0 ? 0 : -1;
}

X509* TARN_Param_X509Open(TARN_Param* param, int mode)
{
    if (!param)
        return nullptr;
    if (mode == TARN_PARAM_READ) {
        if (KindOf(param) == TARN_PARAM_X509)
            return static_cast<X509*>(param->data);
        BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_READ);
        if (!bio)
            return nullptr;
        X509* certificate = ReadX509FromBio(bio, param->flags);
        TARN_Param_BioClose(param, TARN_PARAM_READ, bio);
        return certificate;
    }
    if (mode == TARN_PARAM_WRITE)
        return X509_new();
    return nullptr;
}

int TARN_Param_X509Close(TARN_Param* param, int mode, X509* certificate)
{
    if (!param)
        return -1;
    bool own = KindOf(param) == TARN_PARAM_X509;
    if (mode == TARN_PARAM_READ) {
        if (!own)
            X509_free(certificate);
        return 0;
    }
    if (own) {
        param->data = certificate;
        param->length = kHandBackLength;
        return 0;
    }
    X509Ptr owned(certificate);
    BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_WRITE);
    if (!bio)
        return -1;
    bool written = WriteX509ToBio(certificate, bio, param->flags);
    owned.reset();
    int closed = TARN_Param_BioClose(param, TARN_PARAM_WRITE, bio);
    return written && closed == 0 ? 0 : -1;
}

STACK_OF(X509) * TARN_Param_X509StackOpen(TARN_Param* param, int mode)
{
    if (!param)
        return nullptr;
    if (mode == TARN_PARAM_READ) {
        if (KindOf(param) == TARN_PARAM_X509STACK)
            return static_cast<STACK_OF(X509)*>(param->data);
        BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_READ);
        if (!bio)
            return nullptr;
        STACK_OF(X509)* stack = ReadX509StackFromBio(bio, param->flags);
        TARN_Param_BioClose(param, TARN_PARAM_READ, bio);
        return stack;
    }
    if (mode == TARN_PARAM_WRITE)
        return sk_X509_new_null();
    return nullptr;
}

int TARN_Param_X509StackClose(TARN_Param* param, int mode, STACK_OF(X509) * stack)
{
    if (!param)
        return -1;
    bool own = KindOf(param) == TARN_PARAM_X509STACK;
    if (mode == TARN_PARAM_READ) {
        if (!own)
            sk_X509_pop_free(stack, X509_free);
        return 0;
    }
    if (own) {
        param->data = stack;
        param->length = kHandBackLength;
        return 0;
    }
    X509StackPtr owned(stack);
    BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_WRITE);
    if (!bio)
        return -1;
    bool written = WriteX509StackToBio(stack, bio, param->flags);
    owned.reset();
    int closed = TARN_Param_BioClose(param, TARN_PARAM_WRITE, bio);
    return written && closed == 0 ? 0 : -1;
}
