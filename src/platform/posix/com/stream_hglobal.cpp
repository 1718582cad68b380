// A stream in memory. Clones share the bytes and have their own seek position.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/ref_counted.h>
#include <platform/result.h>

namespace qarn::posix {
namespace {

// Held jointly by a stream and its clones, and freed with the last of them. The one mutex also
// guards the seek position of each of those streams.
struct SharedBytes {
    std::mutex lock;
    std::vector<BYTE> bytes;  // guarded by lock
};

// The block of an HGLOBAL stream is limited to 32 bits.
constexpr ULONGLONG kMaxSize = 0xFFFFFFFFull;

class MemoryStream final : public RefCounted<IStream> {
public:
    explicit MemoryStream(std::shared_ptr<SharedBytes> data, ULONGLONG position = 0)
        : data_(std::move(data)), position_(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // A read at or past the end reads nothing and succeeds.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv) return STG_E_INVALIDPOINTER;
        std::lock_guard lock(data_->lock);
        const auto& bytes = data_->bytes;
        ULONG n = 0;
        // The test keeps the unsigned subtraction from wrapping when the position is past the end.
        // With 10 bytes, position 7 and cb 5, n is 3.
        if (position_ < bytes.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - position_));
        // Skipped for zero bytes, as the position may then lie beyond the buffer and must not be
        // used to form a pointer.
        if (n) std::memcpy(pv, bytes.data() + position_, n);
        position_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    // A write past the end grows the stream; the gap reads as zeros.
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv) return STG_E_INVALIDPOINTER;
        // An empty write does not grow the stream, even with the position past the end.
        if (cb == 0) return S_OK;
        std::lock_guard lock(data_->lock);
        auto& bytes = data_->bytes;
        // Cannot overflow: Seek, Read and Write keep the position within 32 bits and cb has 32
        // bits, while the sum has 64.
        const ULONGLONG end = position_ + cb;
        if (end > kMaxSize) return STG_E_MEDIUMFULL;
        try {
            // With 4 bytes, position 10 and cb 2, the size becomes 12 and bytes 4 to 9 are zero.
            // If memory runs out, neither the contents nor the position has changed.
            if (end > bytes.size()) bytes.resize(static_cast<size_t>(end), 0);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(bytes.data() + position_, pv, cb);
        position_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    // Seeking past the end is allowed and does not change the size; before the start is an error.
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        std::lock_guard lock(data_->lock);
        LONGLONG base;
        switch (dwOrigin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<LONGLONG>(position_);
                break;
            case STREAM_SEEK_END:
                // Counts from the current shared size, which a clone may have changed. A move of
                // -3 on 10 bytes lands at 7.
                base = static_cast<LONGLONG>(data_->bytes.size());
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG target = base + dlibMove.QuadPart;
        if (target < 0 || (dlibMove.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
        // This cap is what the sum in Write relies on.
        if (static_cast<ULONGLONG>(target) > kMaxSize) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (plibNewPosition) plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        if (libNewSize.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
        std::lock_guard lock(data_->lock);
        try {
            // The position stays where it is. After a shrink it may lie past the end, where Read
            // yields nothing and Write first fills the gap with zeros.
            data_->bytes.resize(static_cast<size_t>(libNewSize.QuadPart), 0);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (!pstm) return STG_E_INVALIDPOINTER;
        try {
            // The bytes are copied out under the lock and written after it is released. The target
            // may be a clone, or this very stream, and its Write takes the same mutex, which would
            // deadlock if it were still held.
            std::vector<BYTE> chunk;
            {
                std::lock_guard lock(data_->lock);
                const auto& bytes = data_->bytes;
                ULONGLONG n = position_ < bytes.size() ? std::min<ULONGLONG>(cb.QuadPart, bytes.size() - position_) : 0;
                // The position is clamped to the size because an iterator past the end is invalid.
                // With 10 bytes and position 15 both ends fall on 10 and the chunk is empty.
                chunk.assign(bytes.begin() + static_cast<ptrdiff_t>(std::min<ULONGLONG>(position_, bytes.size())),
                             bytes.begin() + static_cast<ptrdiff_t>(std::min<ULONGLONG>(position_, bytes.size()) + n));
                position_ += n;
            }
            // Set before the write: the position has already moved, so these bytes count as read
            // even if the target fails.
            if (pcbRead) pcbRead->QuadPart = chunk.size();
            ULONG written = 0;
            // An empty chunk is not passed on, since its data pointer may be null and a Write like
            // the one above would reject it. The cast loses nothing because the stream never
            // exceeds 32 bits in size.
            HRESULT hr = chunk.empty() ? S_OK : pstm->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
            if (pcbWritten) pcbWritten->QuadPart = written;
            return hr;
        }
        CATCH_RETURN()
    }

    // Writes reach the shared bytes at once, so no pending changes exist for Commit or Revert to
    // deal with.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        // Leaves the name pointer null whatever grfStatFlag asks for, so the caller has no name to
        // free.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        std::lock_guard lock(data_->lock);
        pstatstg->cbSize.QuadPart = data_->bytes.size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        try {
            // Needed for reading position_. The new stream starts there and shares the bytes, so a
            // write through either one is visible in both.
            std::lock_guard lock(data_->lock);
            *ppstm = new MemoryStream(data_, position_);
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    const std::shared_ptr<SharedBytes> data_;
    // May exceed the size of the bytes but not kMaxSize.
    ULONGLONG position_;  // guarded by data_->lock
};

}  // namespace
}  // namespace qarn::posix

// Only a fresh block (hGlobal null) is supported: there are no global memory handles here.
extern "C" HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal) return E_INVALIDARG;
    try {
        *ppstm = new qarn::posix::MemoryStream(std::make_shared<qarn::posix::SharedBytes>());
        return S_OK;
    }
    CATCH_RETURN()
}
