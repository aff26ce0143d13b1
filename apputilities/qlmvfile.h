#pragma once
// qlMVFile: one MV set (numbered pictures base + nnnnn + ".bmp", an optional base + ".WAV" and
// the information file base + ".MV") as the time base of a movie: its header values, the
// conversions between file numbers, milliseconds and time codes, and the operations on the whole
// file set (rename, extract, copy, delete).
//
// A creatable automation class (ProgID below) with the dual interface _qlMVFile; C++ code may use
// the same interface directly (newMVFile). Reference counted, used by one thread at a time.
//
// Paths: UTF-8 in BSTRs; '/' and '\' both separate folders. An information file name must end in
// ".MV" (any case) and hold a separator. The ".MV" text files are read as UTF-8 when valid, else
// CP932, and written in CP932 with CR LF lines (shared with Windows installations). Header
// files are replaced atomically. Side files are found with their extension in any case; new
// pictures are named ".BMP", new sounds ".WAV".
//
// Results: members answer false only for the preconditions they test; arithmetic errors
// (ql::basic::kOverflow, kDivisionByZero, e.g. with no set open) and file-system errors come back
// as failed HRESULTs, and work already done stays done. A failed open leaves every value as on a
// new object. The time codes handed out are new objects that the caller owns.
#include <cstdint>

#include "apputilities/export.h"
#include "apputilities/qltimecode.h"
#include "platform/com/dispatch.h"

namespace ql {

struct _qlMVFile : IDispatch {
    static constexpr IID iid{0x21cdb987, 0xe6a8, 0x4314, {0x9e, 0xa0, 0xc1, 0x33, 0x40, 0x49, 0xd0, 0xc7}};
    QLAPP_API static const DispTable& dispatchTable();

    // ---- Header values of the open set (0 / empty when none is open).
    virtual HRESULT get_FormatVersion(int32_t* out) = 0;
    virtual HRESULT get_FilePath(BSTR* out) = 0; // folder, without the final separator
    virtual HRESULT get_BaseName(BSTR* out) = 0; // full name without ".MV"
    virtual HRESULT get_ImageSizeX(int32_t* out) = 0;
    virtual HRESULT get_ImageSizeY(int32_t* out) = 0;
    virtual HRESULT get_StartFileNumber(int32_t* out) = 0;
    virtual HRESULT get_EndFileNumber(int32_t* out) = 0;
    virtual HRESULT get_NumberOfFile(int32_t* out) = 0;
    virtual HRESULT get_Duration(double* out) = 0;         // seconds
    virtual HRESULT get_SampleRate(double* out) = 0;       // picture files per second
    virtual HRESULT get_VideoPictureRate(double* out) = 0; // frames or fields per second
    virtual HRESULT get_FieldFlag(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_PictureInterval(int32_t* out) = 0;
    virtual HRESULT get_StartTimeCode(_qlTimeCode** out) = 0; // a copy
    virtual HRESULT get_EndTimeCode(_qlTimeCode** out) = 0;   // a copy
    virtual HRESULT get_FrameFieldDisplayString(BSTR* out) = 0;
    // Field pairs stored as separate files (discontinuous fields) with an interval above 2.
    virtual HRESULT get_TimeAxisOfDiscontinuity(VARIANT_BOOL* out) = 0;
    // Opens an information file; on any failure the object is reset and FileName reads "".
    // An unsupported frame/field mode keyword shows a message box first.
    virtual HRESULT put_FileName(BSTR path) = 0;
    virtual HRESULT get_FileName(BSTR* out) = 0;

    // ---- Conversions; none checks that a number or time lies inside the set.
    virtual HRESULT GetImageFileNameFromMilliSeconds(double mSec, BSTR* out) = 0;
    virtual HRESULT GetFileNumberFromMilliSeconds(double mSec, int32_t* out) = 0;
    virtual HRESULT GetTimeCodeFromMilliSeconds(double mSec, _qlTimeCode** out) = 0;
    virtual HRESULT GetImageFileNameFromFileNumber(int32_t fileNumber, BSTR* out) = 0;
    virtual HRESULT GetMilliSecondsFromFileNumber(int32_t fileNumber, double* out) = 0;
    virtual HRESULT GetTimeCodeFromFileNumber(int32_t fileNumber, _qlTimeCode** out) = 0;
    virtual HRESULT GetImageFileNameFromTimeCode(_qlTimeCode** timeCode, BSTR* out) = 0;
    virtual HRESULT GetMilliSecondsFromTimeCode(_qlTimeCode** timeCode, double* out) = 0;
    virtual HRESULT GetFileNumberFromTimeCode(_qlTimeCode** timeCode, int32_t* out) = 0;
    virtual HRESULT GetMilliSecondsBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, double* out) = 0;
    // "MMmSSs.uuuuuu" (hours dropped); a negative span gets a leading '-'.
    virtual HRESULT GetSecndsTimeStringBetweenFileNumber(int32_t fromFileNumber, int32_t toFileNumber, BSTR* out) = 0;

    // ---- File set operations. False (nothing changed) when: no set is open, the target name is
    // not an information file name, the target names the source set or any of its files (by
    // file identity), a range lies outside StartFileNumber..EndFileNumber or runs backwards, or
    // the time axis is discontinuous and the range starts at an odd file. A set already stored
    // under the target name is replaced.
    virtual HRESULT RenameMotionFiles(BSTR newMVFileName, VARIANT_BOOL* result) = 0;
    // Keeps files from..to in place, renumbered from 0, with the sound cut to match. The new
    // numbering, sound and header are prepared before anything is deleted.
    virtual HRESULT ExtractMotionFiles(int32_t fromFileNo, int32_t toFileNo, VARIANT_BOOL* result) = 0;
    virtual HRESULT CopyAllMotionFiles(BSTR distMVFile, VARIANT_BOOL* result) = 0;
    virtual HRESULT CopyExtentsMotionFiles(BSTR distMVFile, int32_t fromFileNo, int32_t toFileNo,
                                           VARIANT_BOOL* result) = 0;
    // Deletes the set's pictures (five-digit numbers), sound and information file; then resets.
    virtual HRESULT DeleteMotionFiles() = 0;
    // Writes a version-3 information file (does not open it); false when it cannot be written.
    // newVideoPictureRate > 0 replaces newDuration by ((count - 1) x interval + 1) / rate; pass -1
    // for none.
    virtual HRESULT CreateMVFile(BSTR newMVFileName, int32_t newPictureWidth, int32_t newPictureHeight,
                                 VARIANT_BOOL newFieldFlag, int32_t newNumberOfFile, int32_t newPictureInterval,
                                 double newDuration, _qlTimeCode* newStartTimeCode, double newVideoPictureRate,
                                 VARIANT_BOOL* result) = 0;

protected:
    ~_qlMVFile() = default;
};

constexpr CLSID CLSID_qlMVFile{0xe26878e1, 0x9955, 0x4ac8, {0xb4, 0xbf, 0xf4, 0xd4, 0x4c, 0x71, 0x00, 0xa3}};
constexpr const char* kQlMVFileProgId = "QL_AppUtilities.qlMVFile";

// A new, empty MV file object with one reference; null when out of memory.
QLAPP_API ComPtr<_qlMVFile> newMVFile();

} // namespace ql
