// Remote text on its way into a log line: the body of a refused HTTP reply
// as the raw-socket transports log it. The first byte gives the bound; the
// rest is the body.
//
// Oracle: the line keeps its bound and carries no control character, so a
// server cannot start log lines of its own or drive a terminal.
#include <string>

#include "clientkit/tarn_rules.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t maxUnits = data[0];
    const std::u16string line = clientkit::EscapeForLog(data + 1, size - 1, maxUnits);
    FUZZ_CHECK(line.size() <= maxUnits);
    for (char16_t c : line)
        FUZZ_CHECK(c >= 0x20 && (c < 0x7F || c > 0x9F));
    clientkit::BodyLine(data + 1, size - 1);
    return 0;
}
