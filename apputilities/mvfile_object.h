/*
 * Declares the object behind the _qlMVFile interface, a dispatch-capable COM object whose getters,
 * conversions and file set operations all work from one MvState. put_FileName fills that state by
 * reading an information file into a copy, and resets the copy when the read fails. The getters
 * and conversions then answer from the last file opened, or from reset values. Automation clients
 * reach these members through the table in mvdispatch.cpp, which casts the object to _qlMVFile and
 * forwards each DISPID to the matching override here. CreateMVFile writes a new information file
 * from its arguments and does not read or change the state.
 */
#pragma once
// Internal: the qlMVFile object. Its members live in three files: header values, opening and
// CreateMVFile (mvfile.cpp), conversions (mvconvert.cpp) and file set operations (mvfileset.cpp).
#include "platform/com/object.h"
#include "apputilities/mvstate.h"
#include "apputilities/qlmvfile.h"

namespace ql::apputil {

// Final, so the member functions split over several source files are the only implementations of
// the interface's slots.
class MVFileObject final : public ComObject<DispatchOf<_qlMVFile>> {
public:
    // Header values: each copies one MvState field into its out parameter, and a null out
    // parameter gives E_POINTER.
    HRESULT get_FormatVersion(int32_t* out) override;
    HRESULT get_FilePath(BSTR* out) override;
    HRESULT get_BaseName(BSTR* out) override;
    HRESULT get_ImageSizeX(int32_t* out) override;
    HRESULT get_ImageSizeY(int32_t* out) override;
    HRESULT get_StartFileNumber(int32_t* out) override;
    HRESULT get_EndFileNumber(int32_t* out) override;
    HRESULT get_NumberOfFile(int32_t* out) override;
    HRESULT get_Duration(double* out) override;
    HRESULT get_SampleRate(double* out) override;
    HRESULT get_VideoPictureRate(double* out) override;
    HRESULT get_FieldFlag(VARIANT_BOOL* out) override;
    HRESULT get_PictureInterval(int32_t* out) override;
    HRESULT get_StartTimeCode(_qlTimeCode** out) override;
    HRESULT get_EndTimeCode(_qlTimeCode** out) override;
    HRESULT get_FrameFieldDisplayString(BSTR* out) override;
    HRESULT get_TimeAxisOfDiscontinuity(VARIANT_BOOL* out) override;
    HRESULT put_FileName(BSTR path) override;
    HRESULT get_FileName(BSTR* out) override;

    // Conversions between file numbers, milliseconds and time codes, all computed from m_state.
    // Failures come back as HRESULTs through guarded(), never as exceptions.
    HRESULT GetImageFileNameFromMilliSeconds(double mSec, BSTR* out) override;
    HRESULT GetFileNumberFromMilliSeconds(double mSec, int32_t* out) override;
    HRESULT GetTimeCodeFromMilliSeconds(double mSec, _qlTimeCode** out) override;
    HRESULT GetImageFileNameFromFileNumber(int32_t fileNumber, BSTR* out) override;
    HRESULT GetMilliSecondsFromFileNumber(int32_t fileNumber, double* out) override;
    HRESULT GetTimeCodeFromFileNumber(int32_t fileNumber, _qlTimeCode** out) override;
    HRESULT GetImageFileNameFromTimeCode(_qlTimeCode** timeCode, BSTR* out) override;
    HRESULT GetMilliSecondsFromTimeCode(_qlTimeCode** timeCode, double* out) override;
    HRESULT GetFileNumberFromTimeCode(_qlTimeCode** timeCode, int32_t* out) override;
    HRESULT GetMilliSecondsBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, double* out) override;
    HRESULT GetSecndsTimeStringBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, BSTR* out) override;

    // File set operations, each answering success in result as a VARIANT_BOOL.
    HRESULT RenameMotionFiles(BSTR newMVFileName, VARIANT_BOOL* result) override;
    HRESULT ExtractMotionFiles(int32_t fromFileNo, int32_t toFileNo, VARIANT_BOOL* result) override;
    HRESULT CopyAllMotionFiles(BSTR distMVFile, VARIANT_BOOL* result) override;
    HRESULT CopyExtentsMotionFiles(BSTR distMVFile, int32_t fromFileNo, int32_t toFileNo,
                                   VARIANT_BOOL* result) override;
    HRESULT DeleteMotionFiles() override;
    HRESULT CreateMVFile(BSTR newMVFileName, int32_t newPictureWidth, int32_t newPictureHeight,
                         VARIANT_BOOL newFieldFlag, int32_t newNumberOfFile, int32_t newPictureInterval,
                         double newDuration, _qlTimeCode* newStartTimeCode, double newVideoPictureRate,
                         VARIANT_BOOL* result) override;

private:
    // The picture file name of n as conversions answer it (".bmp").
    std::string imageFileName(int32_t fileNumber) const;

    // The one state every member reads. put_FileName replaces it whole, even when the open fails,
    // so no member sees half of a previous file mixed with half of a new one.
    MvState m_state;
};

} // namespace ql::apputil
