#pragma once
// Checked narrowing of sizes to OpenSSL's int and long parameters: a silent
// truncation turns a hostile size into a wrong read.
//
// Contract: the value itself when it fits, else -1. Every OpenSSL length
// parameter we pass these to refuses -1 (d2i_*, EVP_*Update with int,
// BIO_write), with one exception: BIO_new_mem_buf reads -1 as "use strlen",
// so memory BIOs are made with NewReadOnlyMemBio (tarn_param.h), never with
// BIO_new_mem_buf(p, ToInt(n)).
#include <climits>
#include <cstddef>

constexpr bool FitsInt(size_t n) noexcept
{
    return n <= static_cast<size_t>(INT_MAX);
}

constexpr int ToInt(size_t n) noexcept
{
    return FitsInt(n) ? static_cast<int>(n) : -1;
}

constexpr long ToLong(size_t n) noexcept
{
    return n <= static_cast<size_t>(LONG_MAX) ? static_cast<long>(n) : -1;
}
