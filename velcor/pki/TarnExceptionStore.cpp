#include <velcor/TarnExceptionStore.h>

namespace VelcorLib {

namespace {

tarnstd::TarnException* CloneOf(const tarnstd::TarnException* exception)
{
    return exception ? exception->Clone() : nullptr;
}

}  // namespace

TarnExceptionStore::TarnExceptionStore() : m_pException(nullptr) {}

TarnExceptionStore::TarnExceptionStore(const TarnExceptionStore& other)
    : m_pException(CloneOf(other.m_pException))
{}

TarnExceptionStore& TarnExceptionStore::operator=(const TarnExceptionStore& other)
{
    if (this == &other)
        return *this;
    tarnstd::TarnException* copy = CloneOf(other.m_pException);  // may throw; nothing changed yet
    delete m_pException;
    m_pException = copy;
    return *this;
}

TarnExceptionStore::~TarnExceptionStore()
{
    delete m_pException;
}

bool TarnExceptionStore::IsEmpty() const
{
    return m_pException == nullptr;
}

tarnstd::TarnException* TarnExceptionStore::GetException() const
{
    return m_pException;
}

void TarnExceptionStore::SetException(const tarnstd::TarnException& exception)
{
    // Storing the held exception itself again must not free it before the
    // clone is made: the clone comes first in every case.
    tarnstd::TarnException* copy = exception.Clone();
    delete m_pException;
    m_pException = copy;
}

void TarnExceptionStore::Reset()
{
    delete m_pException;
    m_pException = nullptr;
}

void TarnExceptionStore::ReThrow() const
{
    if (m_pException)
        m_pException->ReThrow();
}

}  // namespace VelcorLib
