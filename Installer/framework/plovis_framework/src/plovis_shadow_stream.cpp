/*
 * CMemLockStream is a read-only IStream over a memory block it only points to, so the block must
 * outlive the stream. Read copies from a cursor that Seek moves and Read advances, and Stat
 * reports the total size. Every method that would change or duplicate the data returns E_NOTIMPL.
 * Reference counting goes through AddRef and ReleaseRef.
 */
#include <algorithm>
#include <cstring>

#include "plovis/plovis_shadow.h"

using namespace plovis_layer;

CMemLockStream::CMemLockStream(const void* data, std::uint64_t size)
    : m_pData(static_cast<const std::uint8_t*>(data)), m_nSize(size) {}

HRESULT CMemLockStream::QueryInterface(IID iid, void** object) {
    return QueryOwnInterface<IStream>(this, iid, IID::IStream, object);
}

ULONG CMemLockStream::AddRef() { return ++m_nRef; }

ULONG CMemLockStream::Release() { return ReleaseRef(this, m_nRef); }

// With size 100, position 90 and count 20, Read copies 10 bytes and returns S_FALSE. A further
// Read returns E_FAIL because the cursor is at the end.
HRESULT CMemLockStream::Read(void* buffer, ULONG count, ULONG* read) {
    if (buffer == nullptr) return E_INVALIDARG;
    if (m_pData == nullptr) return E_ACCESSDENIED;
    if (m_nSize == 0 || m_nPos >= m_nSize) return E_FAIL;
    const std::uint64_t n = std::min<std::uint64_t>(count, m_nSize - m_nPos);
    std::memcpy(buffer, m_pData + m_nPos, n);
    m_nPos += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return n == count ? S_OK : S_FALSE;
}

HRESULT CMemLockStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
    if (m_pData == nullptr || m_nSize == 0) return E_FAIL;
    std::int64_t base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<std::int64_t>(m_nPos);
            break;
        case STREAM_SEEK_END:
            base = static_cast<std::int64_t>(m_nSize);
            break;
        default:
            return STG_E_SEEKERROR;
    }
    const std::int64_t target = base + offset;
    // A target before the start leaves the cursor unchanged but still returns S_OK. A target past
    // the end is accepted, and later Reads fail.
    if (target >= 0) m_nPos = static_cast<std::uint64_t>(target);
    if (position != nullptr) *position = m_nPos;
    return S_OK;
}

HRESULT CMemLockStream::Stat(STATSTG* stat, std::uint32_t) {
    if (stat == nullptr) return E_INVALIDARG;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = m_nSize;
    return S_OK;
}

// The resource is read-only: nothing may change it or hand out a second cursor.
HRESULT CMemLockStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT CMemLockStream::SetSize(std::uint64_t) { return E_NOTIMPL; }
HRESULT CMemLockStream::CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) { return E_NOTIMPL; }
HRESULT CMemLockStream::Commit(std::uint32_t) { return E_NOTIMPL; }
HRESULT CMemLockStream::Revert() { return E_NOTIMPL; }
HRESULT CMemLockStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return E_NOTIMPL; }
HRESULT CMemLockStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return E_NOTIMPL; }
HRESULT CMemLockStream::Clone(IStream**) { return E_NOTIMPL; }
