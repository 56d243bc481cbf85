#pragma once
// CMS helpers of libmirvan's C layer. Internal; never installed.
#include <cstddef>
#include <vector>

#include <openssl/cms.h>

// A new copy of a SignedData ContentInfo without its version 1 and version
// 2 attribute certificates (free it with CMS_ContentInfo_free), or null: a
// null input, another content type, or a copy that cannot be made. The
// input is not changed. The copy's DER is the input's DER (as
// i2d_CMS_ContentInfo writes it) minus the removed elements, with the
// enclosing lengths rewritten. `removed` (may be null) receives how many
// were removed.
CMS_ContentInfo* TARN_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms,
                                                                 size_t* removed = nullptr);

// The DER of `cms` without attribute certificates, cut out of `der` (the
// bytes `cms` was decoded from) so that every other byte stays as it was:
// re-encoding through OpenSSL's CMS would sort the certificate set (DER SET
// OF order), while PKCS#7 writers such as `openssl ts -reply` keep their
// own order. Input that is not DER (indefinite lengths) is re-encoded with
// i2d_CMS_ContentInfo first. False, with `out` unchanged, when `cms` is not
// SignedData or the result does not decode.
bool TARN_CMS_RemoveAttributeCertificatesDer(CMS_ContentInfo* cms, const unsigned char* der,
                                             size_t length, std::vector<unsigned char>& out,
                                             size_t* removed);
