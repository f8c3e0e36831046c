#include "FtpGrowBuffer.h"

#include <cstring>
#include <new>

bool CGrowBuffer::Append(const char* pData, std::size_t nLength)
{
    if (nLength > m_nCapacity - m_nSize) {
        if (nLength > static_cast<std::size_t>(-1) / 2 - m_nSize)
            return false;
        std::size_t nCapacity = m_nCapacity ? m_nCapacity : 16384;
        while (nCapacity < m_nSize + nLength)
            nCapacity *= 2;
        char* pNew = new (std::nothrow) char[nCapacity];
        if (!pNew)
            return false;
        if (m_nSize)
            std::memcpy(pNew, m_pData, m_nSize);
        delete[] m_pData;
        m_pData = pNew;
        m_nCapacity = nCapacity;
        ++m_nGrowths;
    }
    std::memcpy(m_pData + m_nSize, pData, nLength);
    m_nSize += nLength;
    return true;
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
