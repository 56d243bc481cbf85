#pragma once
// A byte buffer for passwords, PINs and key bytes: its memory is cleansed
// (OPENSSL_cleanse, which the compiler cannot drop) before it is released,
// on destruction, on Assign and on move-assignment, so no secret survives in
// freed memory.
//
// Contract: a fixed capacity chosen at construction; the content is always
// followed by a zero byte, so c_str() serves as a C password. Not copyable;
// movable. Allocation failure ends the process, as everywhere in the layer.
#include <cstdlib>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

class SecretBuffer
{
public:
    explicit SecretBuffer(size_t capacity)
        : m_pData(static_cast<char*>(calloc(capacity + 1, 1))), m_size(0), m_capacity(capacity)
    {
        if (!m_pData)
            abort();
    }
    ~SecretBuffer() { Release(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept
        : m_pData(std::exchange(other.m_pData, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {}
    SecretBuffer& operator=(SecretBuffer&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_pData = std::exchange(other.m_pData, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }

    // Copies at most capacity() bytes of `bytes`; returns the count kept.
    size_t Assign(const void* bytes, size_t count)
    {
        Clear();
        if (!bytes)
            return 0;
        m_size = count < m_capacity ? count : m_capacity;
        memcpy(m_pData, bytes, m_size);
        m_pData[m_size] = 0;
        return m_size;
    }
    // For callers that fill data() themselves (a password callback): keeps
    // the first `count` bytes (clamped to the capacity) and terminates them.
    void SetSize(size_t count)
    {
        m_size = count < m_capacity ? count : m_capacity;
        OPENSSL_cleanse(m_pData + m_size, m_capacity + 1 - m_size);
    }
    void Clear()
    {
        if (m_pData)
            OPENSSL_cleanse(m_pData, m_capacity + 1);
        m_size = 0;
    }

    char* data() { return m_pData; }
    const char* c_str() const { return m_pData; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }

private:
    void Release()
    {
        if (m_pData) {
            OPENSSL_cleanse(m_pData, m_capacity + 1);
            free(m_pData);
        }
        m_pData = nullptr;
        m_size = 0;
    }

    char* m_pData;  // owned; capacity + 1 bytes
    size_t m_size;
    size_t m_capacity;
};
