// The building blocks of the validation processes (ETSI EN 319 102-1): a
// block is made on the caller's stack, filled through setters, run once
// with Process() and read back through its report getter. A block never
// throws because a signature is bad; every outcome goes into its report.
#pragma once
#include <velcor/velcor_export.h>

namespace VelcorLib {

class VELCOR_API ValidationBlock
{
public:
    ValidationBlock();
    ValidationBlock(const ValidationBlock& other);
    ValidationBlock& operator=(const ValidationBlock& other);  // nothing to assign

    virtual void Process() = 0;

protected:
    // Blocks are never deleted through the base: a delete through it does
    // not compile.
    ~ValidationBlock();
};

}  // namespace VelcorLib
