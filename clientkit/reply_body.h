#pragma once
// A reply body gathered under its library's bound (clientkit/http_rules.h,
// win_http_rules.h), in memory that grows with the bytes received and
// never past the bound.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace clientkit {

// Appends `n` bytes at `data` to a reply body held under `limit`; false,
// with nothing appended, when they would pass it. The first bytes reserve
// the whole limit at once: the system backs the reservation with memory
// only as bytes arrive, and the body never moves, so a reply costs its own
// size and no more, where growing by doubling left each smaller copy with
// the allocator (twice the limit for a reply that reaches it). May throw
// std::bad_alloc.
inline bool AppendWithin(std::vector<unsigned char>& body, const void* data, size_t n,
                         size_t limit)
{
    if (n > limit - std::min(limit, body.size()))
        return false;
    if (body.capacity() - body.size() < n)
        body.reserve(limit);
    const auto* bytes = static_cast<const unsigned char*>(data);
    body.insert(body.end(), bytes, bytes + n);
    return true;
}

}  // namespace clientkit
