#include "FtpGrowBuffer.h"

#include <cstring>
#include <new>

bool CGrowBuffer::Append(const char* pData, std::size_t nLength)
{
    if (nLength == 0)
        return true;
    std::size_t nRoom = 0;
    char* pRoom = Room(nLength, &nRoom);
    if (!pRoom)
        return false;
    std::memcpy(pRoom, pData, nLength);
    Commit(nLength);
    return true;
}

char* CGrowBuffer::Room(std::size_t nMin, std::size_t* pnRoom)
{
    if (!m_pData || nMin > m_nCapacity - m_nSize) {
        if (nMin > static_cast<std::size_t>(-1) / 2 - m_nSize)
            return nullptr;
        std::size_t nCapacity = m_nCapacity ? m_nCapacity : 16384;
        while (nCapacity < m_nSize + nMin)
            nCapacity *= 2;
        char* pNew = new (std::nothrow) char[nCapacity];
        if (!pNew)
            return nullptr;
        if (m_nSize)
            std::memcpy(pNew, m_pData, m_nSize);
        delete[] m_pData;
        m_pData = pNew;
        m_nCapacity = nCapacity;
        ++m_nGrowths;
    }
    *pnRoom = m_nCapacity - m_nSize;
    return m_pData + m_nSize;
}

char* CGrowBuffer::MakeText() const
{
    char* pText = new (std::nothrow) char[m_nSize + 1];
    if (!pText)
        return nullptr;
    if (m_nSize)
        std::memcpy(pText, m_pData, m_nSize);
    pText[m_nSize] = '\0';
    return pText;
}
