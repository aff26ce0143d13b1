// qlMVFile: header values, opening an information file and CreateMVFile.
#include <string>

#include "apputilities/automation_error.h"
#include "apputilities/class_objects.h"
#include "apputilities/mvfile_object.h"
#include "apputilities/mvfiles.h"
#include "apputilities/mvheader.h"
#include "platform/base/diagnostics.h"

namespace ql::apputil {

namespace {

// Shown by put_FileName when the information file reader answers Unsupported.
const char* const kUnsupportedMessage = "サポートされていない内容が含まれた、ＭＶファイルです。";
const char* const kMessageCaption = "QL_AppUtilities";

// Shared by the plain getters. A null out parameter gives E_POINTER, and any other value is copied
// as it is.
template <class T>
HRESULT answer(T* out, T value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// A null BSTR is an allocation failure only when the text was not empty.
HRESULT answerText(BSTR* out, const std::string& value)
{
    if (!out)
        return E_POINTER;
    *out = bstrFromUtf8(value);
    return *out || value.empty() ? S_OK : E_OUTOFMEMORY;
}

// Maps bool to VARIANT_TRUE or VARIANT_FALSE, as automation expects.
HRESULT answerBool(VARIANT_BOOL* out, bool value)
{
    return answer(out, value ? VARIANT_TRUE : VARIANT_FALSE);
}

} // namespace

// The values are those of the last put_FileName, or reset values after a failed open.
HRESULT MVFileObject::get_FormatVersion(int32_t* out) { return answer(out, m_state.formatVersion); }
HRESULT MVFileObject::get_FilePath(BSTR* out) { return answerText(out, m_state.filePath); }
HRESULT MVFileObject::get_BaseName(BSTR* out) { return answerText(out, m_state.baseName); }
HRESULT MVFileObject::get_ImageSizeX(int32_t* out) { return answer(out, m_state.imageSizeX); }
HRESULT MVFileObject::get_ImageSizeY(int32_t* out) { return answer(out, m_state.imageSizeY); }
HRESULT MVFileObject::get_StartFileNumber(int32_t* out) { return answer(out, m_state.startFileNumber); }
HRESULT MVFileObject::get_EndFileNumber(int32_t* out) { return answer(out, m_state.endFileNumber); }
HRESULT MVFileObject::get_NumberOfFile(int32_t* out) { return answer(out, m_state.numberOfFile); }
HRESULT MVFileObject::get_Duration(double* out) { return answer(out, m_state.duration); }
HRESULT MVFileObject::get_SampleRate(double* out) { return answer(out, m_state.sampleRate); }
HRESULT MVFileObject::get_VideoPictureRate(double* out) { return answer(out, m_state.videoPictureRate); }
HRESULT MVFileObject::get_FieldFlag(VARIANT_BOOL* out) { return answerBool(out, m_state.fieldFlag); }
HRESULT MVFileObject::get_PictureInterval(int32_t* out) { return answer(out, m_state.pictureInterval); }

// Each read builds a new time-code object from the stored value, so changing the returned object
// does not change the state.
HRESULT MVFileObject::get_StartTimeCode(_qlTimeCode** out)
{
    if (!out)
        return E_POINTER;
    return newTimeCodeFrom(m_state.startTimeCode, out);
}

HRESULT MVFileObject::get_EndTimeCode(_qlTimeCode** out)
{
    if (!out)
        return E_POINTER;
    return newTimeCodeFrom(m_state.endTimeCode, out);
}

HRESULT MVFileObject::get_FrameFieldDisplayString(BSTR* out)
{
    return answerText(out, m_state.frameFieldDisplayString);
}

HRESULT MVFileObject::get_TimeAxisOfDiscontinuity(VARIANT_BOOL* out)
{
    // Computed by MvState from its values, not stored.
    return answerBool(out, m_state.timeAxisOfDiscontinuity());
}

HRESULT MVFileObject::put_FileName(BSTR path)
{
    // The readers write into the state as they go; what a failure leaves is then reset.
    MvState next = m_state;
    // result starts as Failed, so a name that is not an information file path returns early and
    // the state is still reset. For example, "clip.mv" has no '/', so the reset happens while hr
    // stays S_OK.
    MvOpenResult result = MvOpenResult::Failed;
    HRESULT hr = guarded([&] {
        const std::string name = bstrToUtf8(path);
        if (!isInformationFileName(name))
            return;
        next.fileName = name;
        next.filePath = textFolderOf(name);
        next.baseName = basePathOf(name);
        result = readInformationFile(next);
    });
    // Unsupported also resets. The old state is replaced in every case, so the previous file is
    // forgotten even when the new one fails to open.
    if (result != MvOpenResult::Opened || FAILED(hr))
        next.reset();
    m_state = std::move(next);
    // The message box comes after the state is stored and has no owner window. The call still
    // answers guarded()'s HRESULT.
    if (result == MvOpenResult::Unsupported)
        messageBox(nullptr, kUnsupportedMessage, kMessageCaption, MB_OK);
    return hr;
}

HRESULT MVFileObject::get_FileName(BSTR* out)
{
    return answerText(out, m_state.fileName);
}

HRESULT MVFileObject::CreateMVFile(BSTR newMVFileName, int32_t newPictureWidth, int32_t newPictureHeight,
                                   VARIANT_BOOL newFieldFlag, int32_t newNumberOfFile, int32_t newPictureInterval,
                                   double newDuration, _qlTimeCode* newStartTimeCode, double newVideoPictureRate,
                                   VARIANT_BOOL* result)
{
    // *result is set to FALSE before any work, so every failure path leaves it FALSE.
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    return guarded([&] {
        // A null start time code is raised as Basic's object-not-set error, not reported as a
        // FALSE result.
        if (!newStartTimeCode)
            raise(basic::kObjectNotSet);
        MvVersion3Header h;
        h.pictureWidth = newPictureWidth;
        h.pictureHeight = newPictureHeight;
        h.fieldFlag = newFieldFlag != VARIANT_FALSE;
        h.numberOfFile = newNumberOfFile;
        h.pictureInterval = newPictureInterval;
        h.duration = newDuration;
        h.videoPictureRate = newVideoPictureRate;
        // Errors from the time code's getters are thrown by check() and become the member's
        // HRESULT.
        check(newStartTimeCode->get_RadixOfFrame(&h.radixOfFrame));
        Bstr text;
        check(newStartTimeCode->get_TimeCodeString(text.put()));
        h.startTimeCode = text.utf8();
        const std::string bytes = version3Text(h);
        // A failed write only leaves *result FALSE. The call still answers S_OK.
        if (SUCCEEDED(writeInformationFile(bstrToUtf8(newMVFileName), bytes)))
            *result = VARIANT_TRUE;
    });
}

// The class table's creation function, which passes outer and the requested interface on to
// createObject.
HRESULT createMVFileObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<MVFileObject>(outer, iid, out);
}

} // namespace ql::apputil

namespace ql {

ComPtr<_qlMVFile> newMVFile()
{
    // The new object's reference is adopted, not added to, so the returned pointer holds the only
    // reference.
    return ComPtr<_qlMVFile>::adopt(makeObject<apputil::MVFileObject>().detach());
}

} // namespace ql
