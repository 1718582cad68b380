// A media sample that lends a demuxed packet's bytes to the writer without copying them.
#pragma once

#include <atomic>

#include <platform/dshow.h>

#include "PacketSource.h"

namespace avimux {

// Takes packets back when their samples are released, so that they are freed where they were made.
class PacketRetirer {
public:
    virtual void Retire(PacketPtr packet) = 0;

protected:
    ~PacketRetirer() = default;
};

// The writer's input pin copies what it receives, so a sample can point straight at the packet.
class PacketSample final : public IMediaSample {
public:
    PacketSample(MediaPacket packet, PacketRetirer* retirer) : packet_(std::move(packet)), retirer_(retirer) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return packet_.packet->size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override { return packet_.key ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return packet_.packet->size; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    ~PacketSample() {
        if (retirer_) retirer_->Retire(std::move(packet_.packet));
    }
    std::atomic<ULONG> refs_{1};
    MediaPacket packet_;
    PacketRetirer* retirer_;
    bool discontinuity_ = false;
};

}  // namespace avimux
