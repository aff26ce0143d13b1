// qlMVFile: conversions between file numbers, milliseconds, time codes and picture names.
#include "apputilities/automation_error.h"
#include "apputilities/mvfile_object.h"

namespace ql::apputil {

namespace {

// A null BSTR from the conversion is treated as an allocation failure.
HRESULT textResult(BSTR* out, const std::string& text)
{
    *out = bstrFromUtf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null pointer-to-pointer is passed on as a null time code, so readTimeCode alone decides how a
// missing argument fails. Its failing HRESULT is thrown, which guarded() in the calling member
// turns back into that HRESULT.
TimeCodeValue argument(_qlTimeCode** timeCode)
{
    TimeCodeValue v;
    check(readTimeCode(timeCode ? *timeCode : nullptr, &v));
    return v;
}

} // namespace

// baseName comes from put_FileName as the information file path minus its last three characters.
// For example, "/data/clip.mv" gives "/data/clip" followed by the number's text and ".bmp".
std::string MVFileObject::imageFileName(int32_t fileNumber) const
{
    return m_state.baseName + pictureNumberText(fileNumber) + ".bmp";
}

HRESULT MVFileObject::GetImageFileNameFromMilliSeconds(double mSec, BSTR* out)
{
    if (!out)
        return E_POINTER;
    std::string name;
    // The name is built inside guarded() and converted to a BSTR only on success, so a failing
    // conversion leaves *out untouched and answers its own HRESULT.
    HRESULT hr = guarded([&] { name = imageFileName(fileNumberFromMilliseconds(m_state, mSec)); });
    return FAILED(hr) ? hr : textResult(out, name);
}

HRESULT MVFileObject::GetFileNumberFromMilliSeconds(double mSec, int32_t* out)
{
    if (!out)
        return E_POINTER;
    return guarded([&] { *out = fileNumberFromMilliseconds(m_state, mSec); });
}

HRESULT MVFileObject::GetTimeCodeFromMilliSeconds(double mSec, _qlTimeCode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // *out is cleared first, so a failing conversion answers a null object. The new time-code
    // object is made outside guarded(), and its HRESULT is the member's.
    TimeCodeValue tc;
    HRESULT hr = guarded([&] { tc = timeCodeOfFile(m_state, fileNumberFromMilliseconds(m_state, mSec)); });
    return FAILED(hr) ? hr : newTimeCodeFrom(tc, out);
}

HRESULT MVFileObject::GetImageFileNameFromFileNumber(int32_t fileNumber, BSTR* out)
{
    if (!out)
        return E_POINTER;
    return textResult(out, imageFileName(fileNumber));
}

HRESULT MVFileObject::GetMilliSecondsFromFileNumber(int32_t fileNumber, double* out)
{
    if (!out)
        return E_POINTER;
    return guarded([&] { *out = millisecondsFromFileNumber(m_state, fileNumber); });
}

HRESULT MVFileObject::GetTimeCodeFromFileNumber(int32_t fileNumber, _qlTimeCode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    TimeCodeValue tc;
    HRESULT hr = guarded([&] { tc = timeCodeOfFile(m_state, fileNumber); });
    return FAILED(hr) ? hr : newTimeCodeFrom(tc, out);
}

HRESULT MVFileObject::GetImageFileNameFromTimeCode(_qlTimeCode** timeCode, BSTR* out)
{
    if (!out)
        return E_POINTER;
    std::string name;
    // argument() runs inside guarded(), so a time code that cannot be read fails the call with
    // readTimeCode's HRESULT before any file number is computed.
    HRESULT hr = guarded([&] { name = imageFileName(fileNumberFromTimeCode(m_state, argument(timeCode))); });
    return FAILED(hr) ? hr : textResult(out, name);
}

HRESULT MVFileObject::GetMilliSecondsFromTimeCode(_qlTimeCode** timeCode, double* out)
{
    if (!out)
        return E_POINTER;
    return guarded([&] { *out = millisecondsFromTimeCode(m_state, argument(timeCode)); });
}

HRESULT MVFileObject::GetFileNumberFromTimeCode(_qlTimeCode** timeCode, int32_t* out)
{
    if (!out)
        return E_POINTER;
    return guarded([&] { *out = fileNumberFromTimeCode(m_state, argument(timeCode)); });
}

HRESULT MVFileObject::GetMilliSecondsBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, double* out)
{
    if (!out)
        return E_POINTER;
    // To minus from: the result is negative when ToFileNumber's time is earlier than
    // FromFileNumber's. An error in either conversion fails the whole call.
    return guarded([&] {
        *out = millisecondsFromFileNumber(m_state, toFileNumber) - millisecondsFromFileNumber(m_state, fromFileNumber);
    });
}

HRESULT MVFileObject::GetSecndsTimeStringBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, BSTR* out)
{
    if (!out)
        return E_POINTER;
    std::string text;
    // The same difference as the previous member, but handed to secondsTimeString, and only the
    // finished text is converted to a BSTR.
    HRESULT hr = guarded([&] {
        const double ms =
            millisecondsFromFileNumber(m_state, toFileNumber) - millisecondsFromFileNumber(m_state, fromFileNumber);
        text = secondsTimeString(ms);
    });
    return FAILED(hr) ? hr : textResult(out, text);
}

} // namespace ql::apputil
