// A filter that owns muxer input pins for tests, and counts the connections it is told about.
#pragma once

#include <muxer/CEMBaseMuxerInputPin.h>
#include <muxer/IEMBaseMuxerInputPinHost.h>
#include <platform/comptr.h>
#include <strmbase/CBaseFilter.h>

#include <atomic>
#include <memory>
#include <vector>

namespace muxer_test {

// {5D0C6B52-2E55-4F7E-9B61-3A0F7C2B9D14}
QARN_DEFINE_GUID(CLSID_PinHostFilter, 0x5D0C6B52, 0x2E55, 0x4F7E, 0x9B, 0x61, 0x3A, 0x0F, 0x7C, 0x2B, 0x9D,
                 0x14);

class PinHostFilter final : public CBaseFilter, public IEMBaseMuxerInputPinHost {
public:
    // A filter with `count` pins and one reference held by the caller.
    static qarn::com_ptr<PinHostFilter> Create(int count) {
        qarn::com_ptr<PinHostFilter> f(new PinHostFilter(count));
        f->Release();  // the constructor's count of 1 is now the com_ptr's
        return f;
    }

    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? pins_[size_t(n)].get() : nullptr;
    }
    CEMBaseMuxerInputPin* Input(int n) { return pins_[size_t(n)].get(); }

    HRESULT OnInputPinConnected(CEMBaseMuxerInputPin*) override {
        ++connections;
        return connectResult;
    }

    std::atomic<int> connections{0};
    HRESULT connectResult = S_OK;

private:
    explicit PinHostFilter(int count)
        : CBaseFilter(WSTR("PinHostFilter"), nullptr, &lock_, CLSID_PinHostFilter) {
        AddRef();
        for (int i = 0; i < count; ++i) {
            HRESULT hr = S_OK;
            pins_.push_back(std::make_unique<CEMBaseMuxerInputPin>(this, &lock_, WSTR("Input"), &hr));
        }
    }
    ~PinHostFilter() override { pins_.clear(); }

    CCritSec lock_;
    std::vector<std::unique_ptr<CEMBaseMuxerInputPin>> pins_;
};

}  // namespace muxer_test
