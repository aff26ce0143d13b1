#pragma once
// Helpers of the application utility tests: texts out of BSTR getters, time codes, snapshots of
// an MV file object's values, and a private folder.
#include <gtest/gtest.h>

#include <string>

#include "apputilities/qlmvfile.h"
#include "apputilities/qltimecode.h"
#include "testsupport/com_testutil.h"

namespace apptest {

using comtest::ScopedEnv;
using comtest::TempFolder;

// The text a BSTR getter answers; the getter must succeed.
template <class Getter>
std::string textOf(Getter&& get)
{
    ql::Bstr out;
    EXPECT_EQ(get(out.put()), S_OK);
    return out.utf8();
}

inline ql::ComPtr<ql::_qlTimeCode> timeCode(int32_t format, int32_t radix, int32_t picture = 0)
{
    ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
    tc->SetTimeCodeStringFormat(&format, &radix);
    tc->put_PictureNumber(picture);
    return tc;
}

inline std::string tcText(ql::_qlTimeCode* tc)
{
    return textOf([&](BSTR* o) { return tc->get_TimeCodeString(o); });
}

inline int32_t tcPicture(ql::_qlTimeCode* tc)
{
    int32_t n = -1;
    EXPECT_EQ(tc->get_PictureNumber(&n), S_OK);
    return n;
}

// Every value an MV file object answers, to compare objects and states.
struct MvSnapshot {
    std::string fileName, filePath, baseName, display;
    int32_t version = -1, sizeX = -1, sizeY = -1, start = -1, end = -1, count = -1, interval = -1;
    double duration = -1, sampleRate = -1, pictureRate = -1;
    bool field = false, discontinuous = false;
    std::string startText, endText;
    int32_t startFormat = -1, startRadix = -1, endPicture = -1, startPicture = -1;

    bool operator==(const MvSnapshot&) const = default;
};

inline MvSnapshot snapshot(ql::_qlMVFile* mv)
{
    MvSnapshot s;
    s.fileName = textOf([&](BSTR* o) { return mv->get_FileName(o); });
    s.filePath = textOf([&](BSTR* o) { return mv->get_FilePath(o); });
    s.baseName = textOf([&](BSTR* o) { return mv->get_BaseName(o); });
    s.display = textOf([&](BSTR* o) { return mv->get_FrameFieldDisplayString(o); });
    mv->get_FormatVersion(&s.version);
    mv->get_ImageSizeX(&s.sizeX);
    mv->get_ImageSizeY(&s.sizeY);
    mv->get_StartFileNumber(&s.start);
    mv->get_EndFileNumber(&s.end);
    mv->get_NumberOfFile(&s.count);
    mv->get_PictureInterval(&s.interval);
    mv->get_Duration(&s.duration);
    mv->get_SampleRate(&s.sampleRate);
    mv->get_VideoPictureRate(&s.pictureRate);
    VARIANT_BOOL b = 0;
    mv->get_FieldFlag(&b);
    s.field = b != 0;
    mv->get_TimeAxisOfDiscontinuity(&b);
    s.discontinuous = b != 0;
    ql::ComPtr<ql::_qlTimeCode> start, end;
    EXPECT_EQ(mv->get_StartTimeCode(start.put()), S_OK);
    EXPECT_EQ(mv->get_EndTimeCode(end.put()), S_OK);
    s.startText = tcText(start.get());
    s.endText = tcText(end.get());
    start->get_TimeCodeStringFormat(&s.startFormat);
    start->get_RadixOfFrame(&s.startRadix);
    s.startPicture = tcPicture(start.get());
    s.endPicture = tcPicture(end.get());
    return s;
}

// What a failed open and DeleteMotionFiles leave: names, version, sizes, numbers and the picture rate as in a new
// object; the duration, file rate, field flag, interval and time codes as the reader left them.
inline MvSnapshot afterReset(MvSnapshot kept, const MvSnapshot& fresh)
{
    MvSnapshot s = fresh;
    s.duration = kept.duration;
    s.sampleRate = kept.sampleRate;
    s.field = kept.field;
    s.interval = kept.interval;
    s.startText = kept.startText;
    s.endText = kept.endText;
    s.startFormat = kept.startFormat;
    s.startRadix = kept.startRadix;
    s.startPicture = kept.startPicture;
    s.endPicture = kept.endPicture;
    return s;
}

inline HRESULT open(ql::_qlMVFile* mv, const std::string& path)
{
    ql::Bstr name(path);
    return mv->put_FileName(name.get());
}

} // namespace apptest
