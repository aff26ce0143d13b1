// Enumerators over a filter's pins and a pin's proposed media types.
#include <algorithm>
#include <vector>

#include "platform/media/basefilter.h"
#include "platform/media/pins.h"

namespace ql::media {

namespace {

// Enumerates the types a pin proposes, asking the pin at each step.
class TypeEnumerator final : public ComObject<IEnumMediaTypes> {
public:
    // The pin stays referenced for the enumerator's life. The pin's media type version is taken
    // now so that a later change to the pin's types can be noticed.
    TypeEnumerator(CBasePin* pin, ULONG position) : m_pin(pin), m_position(position)
    {
        m_pin->AddRef();
        m_version = m_pin->GetMediaTypeVersion();
    }
    ~TypeEnumerator() override { m_pin->Release(); }

    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override
    {
        if (!types)
            return E_POINTER;
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        if (fetched)
            *fetched = 0;
        // If the pin's types changed since this enumerator was made or last reset, nothing is
        // fetched; the caller must Reset before enumerating again.
        if (m_version != m_pin->GetMediaTypeVersion())
            return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count) {
            CMediaType mt;
            // Any answer other than S_OK, VFW_S_NO_MORE_ITEMS included, ends the run. For example,
            // a pin that answers S_OK only for position 0, asked for 3 types, gives got = 1,
            // *fetched = 1 and S_FALSE.
            if (m_pin->GetMediaType(int(m_position), &mt) != S_OK)
                break;
            ++m_position;
            // Each type handed out is a separate allocation for the caller. A failed copy ends the
            // run with what was fetched so far.
            AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
            if (!copy)
                break;
            types[got++] = copy;
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        if (m_version != m_pin->GetMediaTypeVersion())
            return VFW_E_ENUM_OUT_OF_SYNC;
        // The position moves even past the end. The probe at the new position answers S_OK when a
        // type is there and S_FALSE when none is.
        m_position += count;
        CMediaType probe;
        return m_pin->GetMediaType(int(m_position), &probe) == S_OK ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        m_version = m_pin->GetMediaTypeVersion();
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes** out) override
    {
        if (!out)
            return E_POINTER;
        // The clone starts at this enumerator's position, but its constructor takes the pin's
        // current version rather than this one's.
        auto clone = makeObject<TypeEnumerator>(m_pin, m_position);
        if (!clone)
            return E_OUTOFMEMORY;
        *out = clone.detach();
        return S_OK;
    }

private:
    CBasePin* m_pin;
    ULONG m_position;
    LONG m_version;
};

// Enumerates a list of pins taken when the enumerator is made, so pins added to or removed from
// the filter later are not seen.
class PinListEnumerator final : public ComObject<IEnumPins> {
public:
    explicit PinListEnumerator(std::vector<ComPtr<IPin>> pins, size_t position = 0)
        : m_pins(std::move(pins)), m_position(position)
    {
    }

    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        if (!pins)
            return E_POINTER;
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        ULONG got = 0;
        while (got < count && m_position < m_pins.size()) {
            IPin* p = m_pins[m_position++].get();
            // Each pin handed out carries its own reference, which the caller releases.
            p->AddRef();
            pins[got++] = p;
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // The position is clamped to the end. With 3 pins at position 2, Skip(5) leaves position 3
        // and answers S_FALSE; Skip(3) from position 0 also answers S_FALSE.
        m_position = std::min(m_pins.size(), m_position + count);
        return m_position < m_pins.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins** out) override
    {
        if (!out)
            return E_POINTER;
        auto clone = makeObject<PinListEnumerator>(m_pins, m_position);
        if (!clone)
            return E_OUTOFMEMORY;
        *out = clone.detach();
        return S_OK;
    }

private:
    std::vector<ComPtr<IPin>> m_pins;
    size_t m_position;
};

} // namespace

HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!pin)
        return E_POINTER;
    auto e = makeObject<TypeEnumerator>(pin, 0);
    if (!e)
        return E_OUTOFMEMORY;
    *out = e.detach();
    return S_OK;
}

HRESULT CreatePinListEnumerator(IPin* const* pins, size_t count, IEnumPins** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        std::vector<ComPtr<IPin>> list;
        // Null entries are left out, so the enumerator can hold fewer pins than count.
        for (size_t i = 0; i < count; ++i)
            if (pins[i])
                list.emplace_back(pins[i]);
        auto e = makeObject<PinListEnumerator>(std::move(list));
        if (!e)
            return E_OUTOFMEMORY;
        *out = e.detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** out)
{
    if (!filter)
        return E_POINTER;
    std::vector<IPin*> pins;
    {
        // The count and each GetPin are read under the filter's state lock so that they agree with
        // each other. The enumerator itself is built after the lock is left.
        CAutoLock lock(filter->pStateLock());
        const int n = filter->GetPinCount();
        for (int i = 0; i < n; ++i) {
            // Pins are made on first use: only a shortage of memory leaves one out.
            CBasePin* p = filter->GetPin(i);
            if (!p)
                return E_OUTOFMEMORY;
            pins.push_back(p);
        }
    }
    return CreatePinListEnumerator(pins.data(), pins.size(), out);
}

} // namespace ql::media
