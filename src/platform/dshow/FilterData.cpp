/*
 * Converts filter registrations to and from the compact binary record kept in the registry.
 * SerializeFilterData accepts both versions of the registration structure and writes one common
 * layout through Writer; ParseFilterData reads that layout back through the bounds-checked Reader.
 * A record is a tag, the merit and a pin count, followed by the pins, each with a fixed header and
 * then its media types, mediums and optional category. The two functions must agree on field order
 * and sizes, so a layout change has to be made in both.
 */
#include <dshow_runtime/FilterData.h>
#include <platform/result.h>

namespace qarn::posix::dshow {
namespace {

// Begins each record, and ParseFilterData refuses data without it; changing these bytes makes
// records already stored unreadable.
constexpr BYTE kMagic[4] = {'Q', 'F', 'D', '2'};

// Appends to a vector it does not own. Integers are split by shifts, low byte first, so the layout
// does not depend on the host's byte order: 0x12345678 becomes 78 56 34 12.
class Writer {
public:
    explicit Writer(std::vector<BYTE>* out) : out_(out) {}
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_->push_back(static_cast<BYTE>(v >> (8 * i)));
    }
    void u16(uint16_t v) {
        out_->push_back(static_cast<BYTE>(v));
        out_->push_back(static_cast<BYTE>(v >> 8));
    }
    void guid(const GUID& g) {
        u32(g.Data1);
        u16(g.Data2);
        u16(g.Data3);
        out_->insert(out_->end(), g.Data4, g.Data4 + 8);
    }
    // A null pointer is written as GUID_NULL, so a media type without a major or minor type still
    // takes its full 32 bytes.
    void guid(const GUID* g) { guid(g ? *g : GUID_NULL); }

private:
    std::vector<BYTE>* out_;
};

// A cursor over borrowed bytes, which must outlive it. pos_ moves only after a length check, so it
// stays at or below size_ and the subtraction size_ - pos_ cannot wrap.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    bool u32(uint32_t* v) {
        if (size_ - pos_ < 4) return false;
        *v = 0;
        for (size_t i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool u16(uint16_t* v) {
        if (size_ - pos_ < 2) return false;
        *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool guid(GUID* g) {
        // A failure here may leave the cursor partway through the GUID, so the caller has to give
        // up on the record, as ParseFilterData does.
        if (!u32(&g->Data1) || !u16(&g->Data2) || !u16(&g->Data3) || size_ - pos_ < 8) return false;
        for (size_t i = 0; i < 8; ++i) g->Data4[i] = data_[pos_ + i];
        pos_ += 8;
        return true;
    }
    bool bytes(const BYTE* expected, size_t n) {
        if (size_ - pos_ < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (data_[pos_ + i] != expected[i]) return false;
        pos_ += n;
        return true;
    }
    // A count is believable only if that many records of at least `each` bytes still fit.
    bool fits(uint32_t count, size_t each) const { return count <= (size_ - pos_) / each; }
    bool at_end() const { return pos_ == size_; }

private:
    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

HRESULT SerializeFilterData(const REGFILTER2* registration, std::vector<BYTE>* out) {
    if (!registration || !out) return E_POINTER;
    try {
        // Output is built in place, so after a failure the vector may hold a partial record and
        // must not be used.
        out->clear();
        Writer w(out);
        out->insert(out->end(), kMagic, kMagic + 4);
        w.u32(registration->dwMerit);
        if (registration->dwVersion == 1) {
            if (registration->cPins && !registration->rgPins) return E_INVALIDARG;
            w.u32(registration->cPins);
            for (ULONG i = 0; i < registration->cPins; ++i) {
                const REGFILTERPINS& pin = registration->rgPins[i];
                if (pin.nMediaTypes && !pin.lpMediaType) return E_INVALIDARG;
                // Version 1 describes a pin with separate booleans; they are folded into the flag
                // bits that version 2 supplies ready-made.
                DWORD flags = 0;
                if (pin.bZero) flags |= REG_PINFLAG_B_ZERO;
                if (pin.bRendered) flags |= REG_PINFLAG_B_RENDERER;
                if (pin.bMany) flags |= REG_PINFLAG_B_MANY;
                if (pin.bOutput) flags |= REG_PINFLAG_B_OUTPUT;
                w.u32(flags);
                w.u32(1);  // one instance of each declared pin, as the system's mapper records it
                w.u32(pin.nMediaTypes);
                // Version 1 pins carry neither mediums nor a category, so both header fields are
                // zero.
                w.u32(0);
                w.u32(0);
                for (UINT t = 0; t < pin.nMediaTypes; ++t) {
                    w.guid(pin.lpMediaType[t].clsMajorType);
                    w.guid(pin.lpMediaType[t].clsMinorType);
                }
            }
            return S_OK;
        }
        if (registration->dwVersion != 2) return E_INVALIDARG;
        if (registration->cPins2 && !registration->rgPins2) return E_INVALIDARG;
        w.u32(registration->cPins2);
        for (ULONG i = 0; i < registration->cPins2; ++i) {
            const REGFILTERPINS2& pin = registration->rgPins2[i];
            if ((pin.nMediaTypes && !pin.lpMediaType) || (pin.nMediums && !pin.lpMedium)) return E_INVALIDARG;
            w.u32(pin.dwFlags);
            w.u32(pin.cInstances);
            w.u32(pin.nMediaTypes);
            w.u32(pin.nMediums);
            // Tells the parser whether a category GUID follows the mediums. A pin with one media
            // type, no mediums and no category takes 20 + 32 bytes, which makes a one-pin record
            // 64 bytes with the 12-byte prefix.
            w.u32(pin.clsPinCategory ? 1 : 0);
            for (UINT t = 0; t < pin.nMediaTypes; ++t) {
                w.guid(pin.lpMediaType[t].clsMajorType);
                w.guid(pin.lpMediaType[t].clsMinorType);
            }
            for (UINT m = 0; m < pin.nMediums; ++m) {
                w.guid(pin.lpMedium[m].clsMedium);
                w.u32(pin.lpMedium[m].dw1);
                w.u32(pin.lpMedium[m].dw2);
            }
            if (pin.clsPinCategory) w.guid(pin.clsPinCategory);
        }
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT ParseFilterData(const BYTE* data, size_t size, FilterData* out) {
    if ((!data && size) || !out) return E_POINTER;
    try {
        Reader r(data, size);
        // Filled separately and moved to the caller at the end, so *out is unchanged when the data
        // is rejected.
        FilterData result;
        uint32_t pins = 0;
        if (!r.bytes(kMagic, 4) || !r.u32(&result.merit) || !r.u32(&pins)) return E_INVALIDARG;
        // Five 32-bit fields: flags, instances, media type count, medium count and category
        // marker.
        constexpr size_t kPinHeader = 20;
        // Refuses an impossible count before looping: with 40 bytes left, 2 pins may fit but 3
        // cannot.
        if (!r.fits(pins, kPinHeader)) return E_INVALIDARG;
        for (uint32_t i = 0; i < pins; ++i) {
            FilterDataPin pin;
            uint32_t types = 0, mediums = 0, has_category = 0;
            if (!r.u32(&pin.flags) || !r.u32(&pin.instances) || !r.u32(&types) || !r.u32(&mediums) ||
                !r.u32(&has_category) || has_category > 1)
                return E_INVALIDARG;
            // A media type is two 16-byte GUIDs.
            if (!r.fits(types, 32)) return E_INVALIDARG;
            for (uint32_t t = 0; t < types; ++t) {
                GUID major, minor;
                if (!r.guid(&major) || !r.guid(&minor)) return E_INVALIDARG;
                pin.types.emplace_back(major, minor);
            }
            // A medium is a 16-byte GUID and two 32-bit values.
            if (!r.fits(mediums, 24)) return E_INVALIDARG;
            for (uint32_t m = 0; m < mediums; ++m) {
                REGPINMEDIUM medium{};
                if (!r.guid(&medium.clsMedium) || !r.u32(&medium.dw1) || !r.u32(&medium.dw2))
                    return E_INVALIDARG;
                pin.mediums.push_back(medium);
            }
            if (has_category) {
                GUID category;
                if (!r.guid(&category)) return E_INVALIDARG;
                pin.category = category;
            }
            result.pins.push_back(std::move(pin));
        }
        // Leftover bytes mean that the counts do not describe the data, so the whole record is
        // refused.
        if (!r.at_end()) return E_INVALIDARG;
        *out = std::move(result);
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace qarn::posix::dshow
