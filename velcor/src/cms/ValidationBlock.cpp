#include <velcor/ValidationBlock.h>

namespace VelcorLib {

// The base holds nothing: its members only set up the object.
ValidationBlock::ValidationBlock() = default;

ValidationBlock::ValidationBlock(const ValidationBlock&) = default;

ValidationBlock& ValidationBlock::operator=(const ValidationBlock&)
{
    return *this;
}

ValidationBlock::~ValidationBlock() = default;

}  // namespace VelcorLib
