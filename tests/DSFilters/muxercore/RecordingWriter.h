// A muxer writer for the tests that records every call the worker makes, and either passes the
// calls on to a real writer or accepts them without writing a file.
#pragma once

#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <muxer/IEMBaseMuxerWriter.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace muxercore {

enum class Call { SetFileName, Open, Start, BeginWrite, WriteSample, EndWrite, GetCurrentSize, Close };

struct CallRecord {
    Call call;
    LONG stream = -1;        // WriteSample: the sample's stream id
    bool sync = false;       // WriteSample: key frame
    LONG length = 0;         // WriteSample: bytes
    LONGLONG size = 0;       // GetCurrentSize: the size reported
    std::string name;        // SetFileName
    int writer = 0;          // which writer object (1, 2, ... in creation order)
    LONGLONG position = -1;  // WriteSample: the filter's current seeking position at the call
};

// Shared by all writers one test creates.
class CallLog {
public:
    void Add(CallRecord record) {
        std::lock_guard<std::mutex> lock(lock_);
        if (record.call == Call::WriteSample) ++samples_;
        records_.push_back(std::move(record));
        changed_.notify_all();
    }
    std::vector<CallRecord> Records() const {
        std::lock_guard<std::mutex> lock(lock_);
        return records_;
    }
    // Waits until at least n samples were written.
    bool WaitForSamples(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return samples_ >= n; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(lock_);
        records_.clear();
        samples_ = 0;
        writers_ = 0;
    }
    int NextWriterNumber() { return ++writers_; }

    // For fileless writers: what Close returns, and the size GetCurrentSize reports.
    std::atomic<HRESULT> closeResult{S_OK};
    std::atomic<LONGLONG> fakeSize{0};
    int WriterCount() const { return writers_.load(); }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CallRecord> records_;  // guarded by lock_
    size_t samples_ = 0;               // guarded by lock_
    std::atomic<int> writers_{0};
};

class RecordingWriter : public IEMBaseMuxerWriter, public IQARNWriterErrorInfo {
public:
    // inner may be null: every call then succeeds without a file. seeking may be null.
    static HRESULT Create(CallLog* log, IEMBaseMuxerWriter* inner, IMediaSeeking* seeking,
                          IEMBaseMuxerWriter** out) {
        if (!out) return E_POINTER;
        *out = new RecordingWriter(log, inner, seeking);
        return S_OK;
    }

    // Writers alive in the process: 0 once the filter has released every writer it made.
    static long LiveCount() { return Live().load(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEMBaseMuxerWriter) {
            *object = static_cast<IEMBaseMuxerWriter*>(this);
        } else if (iid == IID_IQARNWriterErrorInfo) {
            *object = static_cast<IQARNWriterErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP SetFileName(LPCWSTR fileName) override {
        log_->Add({Call::SetFileName, -1, false, 0, 0, fileName ? qarn::to_utf8(fileName) : "", number_});
        return inner_ ? inner_->SetFileName(fileName) : S_OK;
    }
    STDMETHODIMP Open(const EMSourceStreamList* streams, LONG reserved) override {
        log_->Add({Call::Open, -1, false, 0, 0, {}, number_});
        return inner_ ? inner_->Open(streams, reserved) : S_OK;
    }
    STDMETHODIMP Start() override {
        log_->Add({Call::Start, -1, false, 0, 0, {}, number_});
        return inner_ ? inner_->Start() : S_OK;
    }
    STDMETHODIMP WriteSample(IEMBaseMuxerSample* sample) override {
        CallRecord r{Call::WriteSample,
                     sample->GetStreamId(),
                     sample->IsSyncPoint(),
                     sample->GetActualDataLength(),
                     0,
                     {},
                     number_};
        if (seeking_) (void)seeking_->GetCurrentPosition(&r.position);
        log_->Add(r);
        return inner_ ? inner_->WriteSample(sample) : S_OK;
    }
    STDMETHODIMP Close() override {
        log_->Add({Call::Close, -1, false, 0, 0, {}, number_});
        return inner_ ? inner_->Close() : log_->closeResult.load();
    }
    STDMETHODIMP BeginWrite() override {
        log_->Add({Call::BeginWrite, -1, false, 0, 0, {}, number_});
        return inner_ ? inner_->BeginWrite() : S_OK;
    }
    STDMETHODIMP EndWrite() override {
        log_->Add({Call::EndWrite, -1, false, 0, 0, {}, number_});
        return inner_ ? inner_->EndWrite() : S_OK;
    }
    STDMETHODIMP GetCurrentSize(LONGLONG* size) override {
        HRESULT hr = S_OK;
        if (inner_) {
            hr = inner_->GetCurrentSize(size);
        } else if (size) {
            *size = log_->fakeSize.load();
        }
        log_->Add({Call::GetCurrentSize, -1, false, 0, size ? *size : 0, {}, number_});
        return hr;
    }
    STDMETHODIMP GetLastRunError(HRESULT* code, BSTR* text) override {
        auto info = inner_.try_query<IQARNWriterErrorInfo>(IID_IQARNWriterErrorInfo);
        if (!info) {
            if (code) *code = S_OK;
            if (text) *text = nullptr;
            return S_FALSE;
        }
        return info->GetLastRunError(code, text);
    }

private:
    RecordingWriter(CallLog* log, IEMBaseMuxerWriter* inner, IMediaSeeking* seeking)
        : log_(log), inner_(inner), seeking_(seeking), number_(log->NextWriterNumber()) {
        ++Live();
    }
    virtual ~RecordingWriter() { --Live(); }
    static std::atomic<long>& Live() {
        static std::atomic<long> live{0};
        return live;
    }

    std::atomic<ULONG> refs_{1};
    CallLog* log_;
    qarn::com_ptr<IEMBaseMuxerWriter> inner_;
    IMediaSeeking* seeking_;
    int number_;
};

}  // namespace muxercore
