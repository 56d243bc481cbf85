#pragma once

#include <cstdint>

namespace MirvanLib {

// A number of a time stamp (serial number, nonce) as its magnitude in
// big-endian bytes without leading zeros, in the first `length` bytes of
// `data`; length 0 means absent. Requests only ever hold non-negative
// numbers; a token's negative serial number or nonce keeps its sign beside
// this (TspTimeStamp's texts show it).
//
// Layout shared with velcor: 512 bytes, then a 32-bit length. No virtual
// operations.
struct TspBigNumber
{
    unsigned char data[512];
    int32_t length;
};

static_assert(sizeof(TspBigNumber) == 516, "TspBigNumber layout");

}  // namespace MirvanLib
