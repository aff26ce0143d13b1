#pragma once
// Internal: the state of a qlMVFile and the time line it defines (file numbers, picture offsets,
// milliseconds). The functions throw AutomationError for Basic's arithmetic errors.
#include <cstdint>
#include <string>

#include "apputilities/timecode_notation.h"

namespace ql::apputil {

// The values of a new object.
struct MvState {
    std::string fileName;
    int32_t formatVersion = 0;
    std::string filePath;
    std::string baseName;
    int32_t imageSizeX = 0;
    int32_t imageSizeY = 0;
    int32_t startFileNumber = 0;
    int32_t endFileNumber = 0;
    int32_t numberOfFile = 0;
    TimeCodeValue startTimeCode;
    TimeCodeValue endTimeCode;
    double duration = 0;
    double sampleRate = 0;
    double videoPictureRate = 0;
    bool fieldFlag = false;
    int32_t pictureInterval = 0;
    std::string frameFieldDisplayString;
    TimeCodeValue rangeStartTimeCode; // scratch of CopyExtentsMotionFiles
    bool discontinuousField = false;  // each file is one field of a pair (version 1 only)

    bool timeAxisOfDiscontinuity() const { return discontinuousField && pictureInterval > 2; }

    // After a failed open and DeleteMotionFiles: names, version, sizes, numbers and the picture
    // rate go back to those of a new object; the duration, file rate, field flag, interval and
    // the time codes keep what they hold.
    void reset()
    {
        MvState cleared;
        cleared.startTimeCode = startTimeCode;
        cleared.endTimeCode = endTimeCode;
        cleared.duration = duration;
        cleared.sampleRate = sampleRate;
        cleared.fieldFlag = fieldFlag;
        cleared.pictureInterval = pictureInterval;
        cleared.rangeStartTimeCode = rangeStartTimeCode;
        *this = std::move(cleared);
    }
};

// Pictures of the recording from file 0 to file n.
int32_t pictureOffset(const MvState& s, int32_t fileNumber);
double millisecondsFromFileNumber(const MvState& s, int32_t fileNumber);
// For field pairs stored as two files, the second file from one picture after the first on. A
// time that misses a picture's start only by floating-point rounding is that picture's.
int32_t fileNumberFromMilliseconds(const MvState& s, double ms);
// The time code of file n: the start's notation and radix, start + picture offset.
TimeCodeValue timeCodeOfFile(const MvState& s, int32_t fileNumber);
// Rounded to nearest, ties to even, of the picture difference over the interval; for field pairs
// stored as two files the file whose picture is nearest, ties to the even file.
int32_t fileNumberFromTimeCode(const MvState& s, const TimeCodeValue& tc);
double millisecondsFromTimeCode(const MvState& s, const TimeCodeValue& tc);

// n with at least five digits, leading zeros ("00007", "123456", "-00005").
std::string pictureNumberText(int32_t n);
// "MMmSSs.uuuuuu" of a span in milliseconds, microseconds rounded into the seconds.
std::string secondsTimeString(double ms);

} // namespace ql::apputil
