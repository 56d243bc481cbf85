// The one place where libbrasko's container instances are compiled; the
// export attribute comes from the extern declarations in the headers.
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>

namespace tarnstd {

template class TarnVector<char>;
template class TarnVector<unsigned char>;
template class TarnVector<int>;
template class TarnVector<unsigned int>;
// long is 64 bits on Linux; code that needs 32-bit elements uses int.
template class TarnVector<long>;
template class TarnVector<TarnString>;
template class TarnVector<TarnStringW>;

template class TarnArray<char>;
template class TarnArray<unsigned char>;
template class TarnArray<int>;
template class TarnArray<unsigned int>;
template class TarnArray<long>;

}  // namespace tarnstd
