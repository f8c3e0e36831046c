// A byte buffer that grows geometrically, so that receiving a listing costs
// time linear in its size, and hands its bytes over as one exact-size array.
#pragma once

#include <cstddef>

class CGrowBuffer {
public:
    CGrowBuffer() = default;
    ~CGrowBuffer() { delete[] m_pData; }
    CGrowBuffer(const CGrowBuffer&) = delete;
    CGrowBuffer& operator=(const CGrowBuffer&) = delete;

    // False when memory ran out; the bytes held so far stay.
    bool Append(const char* pData, std::size_t nLength);
    // Room for at least nMin more bytes after those held, so that a receive
    // can fill the buffer in place; *pnRoom is all the room there is. Null
    // when memory ran out (the bytes held so far stay).
    char* Room(std::size_t nMin, std::size_t* pnRoom);
    // The first nLength bytes of the room (at most *pnRoom of the last Room)
    // are held from now on.
    void Commit(std::size_t nLength) { m_nSize += nLength; }
    std::size_t Size() const { return m_nSize; }
    // How many times the storage was reallocated.
    std::size_t GrowthCount() const { return m_nGrowths; }
    // A new[] array of exactly Size() + 1 bytes, the bytes and a NUL; null when memory ran out.
    char* MakeText() const;

private:
    char* m_pData = nullptr;
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = 0;
    std::size_t m_nGrowths = 0;
};
