#pragma once

#include <mirvan/TspArray.h>
#include <mirvan/TspHash.h>

namespace MirvanLib {

// The message imprint of a time-stamp request or token: the hash algorithm
// (the family's numbering, TspHash::tspHashAlgorithm) and the hashed
// message.
//
// Layout shared with velcor, which reads both fields in place: the 32-bit
// algorithm number, then the TspArray. No virtual operations.
struct TspMessageImprint
{
    TspHash::tspHashAlgorithm hashAlgorithm = TspHash::tspHashNone;
    TspArray<unsigned char> hashedMessage;
};

}  // namespace MirvanLib
