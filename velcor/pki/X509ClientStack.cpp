#include <velcor/X509ClientStack.h>

template class tarnstd::TarnVector<VelcorLib::X509CrlClient*>;
template class tarnstd::TarnVector<VelcorLib::X509OcspClient*>;

namespace VelcorLib {

template class X509ClientStack<X509CrlClient*>;
template class X509ClientStack<X509OcspClient*>;

}  // namespace VelcorLib
