// The MV information file of the application utilities (versions 1, 2 and 3, UTF-8 or CP932):
// opening it, then what a caller asks of an open set - its values, end time code, and the
// conversions between file numbers, milliseconds and time codes at its ends.
#include "apputilities/qlmvfile.h"
#include "fuzz/fuzz.h"
#include "platform/com/bstr.h"
#include "testsupport/mv_fixture.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".MV");
    ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
    ql::Bstr name(path);
    // A file the object will not take is not a finding.
    if (FAILED(mv->put_FileName(name.get())))
        return 0;
    // Zero-initialised, so a getter that fails still leaves defined values for the calls below.
    int32_t start = 0, end = 0, count = 0;
    double rate = 0, duration = 0, ms = 0;
    mv->get_StartFileNumber(&start);
    mv->get_EndFileNumber(&end);
    mv->get_NumberOfFile(&count);
    mv->get_SampleRate(&rate);
    mv->get_Duration(&duration);
    ql::ComPtr<ql::_qlTimeCode> first, last;
    mv->get_StartTimeCode(first.put());
    mv->get_EndTimeCode(last.put());
    // Probes both ends, start + count as a number just past the set, and -1 as one before it.
    for (int32_t n : {start, end, start + count, -1}) {
        // Reset before each call, so SysFreeString, which accepts null, frees nothing when a call
        // leaves the pointer unset.
        BSTR text = nullptr;
        mv->GetImageFileNameFromFileNumber(n, &text);
        SysFreeString(text);
        mv->GetMilliSecondsFromFileNumber(n, &ms);
        ql::ComPtr<ql::_qlTimeCode> tc;
        mv->GetTimeCodeFromFileNumber(n, tc.put());
        text = nullptr;
        mv->GetSecndsTimeStringBetweenFileNumber(start, n, &text);
        SysFreeString(text);
    }
    int32_t number = 0;
    // The duration is in seconds, so this asks for the file number at the far end in milliseconds.
    mv->GetFileNumberFromMilliSeconds(duration * 1000, &number);
    // Tried only when get_EndTimeCode produced an object; raw is a local copy of the pointer for
    // the pointer-to-pointer parameter, and last still owns the object.
    if (last) {
        ql::_qlTimeCode* raw = last.get();
        mv->GetFileNumberFromTimeCode(&raw, &number);
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    namespace ts = qltest;
    // Two version 3 seeds come from the fixture writer, one of them field-based, and the version 2
    // and 1 seeds are literal CRLF text.
    writeSeed(dir, "v3.MV", ts::mvVersion3Text(640, 480, 60, "2", false, 0, 30, "00:00:01:05"));
    writeSeed(dir, "v3field.MV", ts::mvVersion3Text(320, 240, 10, "0.5", true, 1, 25, "10:00:00:00"));
    writeSeed(dir, "v2.MV",
              "[Format Version]\r\nFormatVersion=2\r\n\r\n[Image Infomation]\r\nImageSize_X=320\r\n"
              "ImageSize_Y=240\r\n\r\n[Motion Infomation]\r\nNumberOfImageFile=10\r\n"
              "FramePerSecond=30\r\nFrameInterval=0\r\nFrameFieldMode=odd-field\r\n\r\n"
              "[TimeCode]\r\nStartTimeCode=00:00:01:05\r\n");
    writeSeed(dir, "v1.MV",
              "[BitmapInfomation]\r\nBitmapSize_X=16\r\nBitmapSize_Y=8\r\nBitmapStartNumber=0\r\n"
              "BitmapEndNumber=19\r\nBitmapFileSize=408\r\n\r\n[TimeInfomation]\r\n"
              "FrameFieldMode=Odd-Even-Field\r\nStartTimeCode=00:00:01:05\r\n"
              "EndTimeCode=00:00:01:23\r\nIntervalTimeCode=00:00:00:02\r\n");
}

} // namespace qlfuzz
