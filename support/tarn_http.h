#pragma once
// HTTP responses as the raw-socket client returns them (one block of
// bytes): cutting them into header and body, reading the status code and
// single header items, and recognising HTTP dates. They work on parameter
// records, so memory, files and BIOs serve alike.
#include "support/tarn_param.h"

// Response parsing. Lines are read the way BIO_gets gives them (pieces of
// at most 4094 bytes); a piece starts a line only after a piece that ended
// in LF, so a long line is never taken for several.
//
// Header block (without its empty line, plus one zero byte) to `outheader`,
// the rest to `outbody` (either may be null, not both). 0 when the data
// holds the empty line (CR LF at a line start), -2 when it ends before it,
// -1 on an error.
int TARN_HTTP_SplitData(TARN_Param* in, TARN_Param* outheader, TARN_Param* outbody);
// The status code of the first line: the token after its first blank. -1
// for no blank, a failed read or a number outside 0-999; 0 for a token
// that does not start with a number.
int TARN_HTTP_GetCode(TARN_Param* inheader);
// The value of the first line named `itemname` (case-insensitive), trimmed
// and unquoted, into `itemvalue` (cleared first): 0, also with an empty
// value when absent; -1 for a null argument, a size of 0 or less, a value
// that does not fit (the buffer stays cleared) or a failed read.
int TARN_HTTP_GetHeaderItem(TARN_Param* inheader, const char* itemname, char* itemvalue,
                            int itemvaluesize);
// 1 when `text` is an HTTP date of RFC 2616 section 3.3.1 (RFC 1123,
// RFC 850 or asctime form, names case-sensitive, GMT only; hours like
// minutes up to 59, days 1-31 in every month), else 0.
int HTTPDate_Is(const char* text);
