/*
 * Reads an MV information file into the set's figures. Read loads the whole file into an INI
 * document, picks a layout reader by the format version, and each reader turns its version's keys
 * into a picture count, an interval between files, rates and a duration. Each reader then hands
 * its start time code to Finish, which checks the times and derives the companion paths. Value
 * looks keys up in the loaded document, while ReadString goes back to the file on disk.
 */
#include "movies/mv_header_file.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "common/timecode.h"
#include "platform/base/intmath.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace {

constexpr size_t kValueUnits = 511; // the reader's 512-character buffer

int32_t wholeNumber(const std::u16string& text) { return ql::parseInt(ql::utf16ToUtf8(text)).value; }
double realNumber(const std::u16string& text) { return ql::parseDouble(ql::utf16ToUtf8(text)).value; }

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// interval x (count - 1) + 1 pictures span a set; computed in double, so nothing overflows.
double spannedPictures(int32_t interval, int32_t count) { return double(interval) * (double(count) - 1) + 1; }

std::u16string wide(std::string_view utf8) { return ql::utf8ToUtf16(utf8); }

// A missing key reads as the empty text.
std::u16string valueText(const std::optional<std::string>& value)
{
    // Longer values are cut to kValueUnits UTF-16 units, as the reader's fixed buffer would hold
    // them.
    return value ? ql::truncateUtf16ToUnits(ql::utf8ToUtf16(*value), kValueUnits) : std::u16string();
}

} // namespace

cMVHeaderFile::cMVHeaderFile(const std::u16string& path) : m_path(path) {}

cMVHeaderFile::~cMVHeaderFile() = default;

std::u16string cMVHeaderFile::ReadString(const char* section, const char* key) const
{
    if (!section || !key)
        return {};
    // Reads the file anew on each call instead of the document Read loaded, so it works before
    // Read and sees later edits.
    return valueText(ql::readIniValue(ql::utf16ToUtf8(m_path), section, key));
}

std::u16string cMVHeaderFile::Value(const char* section, const char* key) const
{
    return valueText(m_ini.value(section, key));
}

bool cMVHeaderFile::Read()
{
    // A fresh object does the reading: fields a version reader does not set keep their defaults
    // (m_discontinuous stays 0 for versions 2 and 3), and a failure leaves this object untouched.
    cMVHeaderFile work(m_path);
    if (FAILED(ql::IniDocument::load(ql::utf16ToUtf8(m_path), work.m_ini)))
        return false;
    const std::u16string versionText = work.Value("Format Version", "FormatVersion");
    // No FormatVersion key means the first layout; a text that parses to any number but 1, 2 or 3
    // fails the read.
    const int version = versionText.empty() ? 1 : wholeNumber(versionText);
    bool ok = false;
    switch (version) {
    case 1:
        ok = work.ReadVersion1();
        break;
    case 2:
        ok = work.ReadVersion2();
        break;
    case 3:
        ok = work.ReadVersion3();
        break;
    default:
        return false;
    }
    if (!ok)
        return false;
    // The loaded document is emptied before the move, so the object keeps the figures and paths
    // but not the file's contents.
    work.m_ini = {};
    *this = std::move(work);
    return true;
}

bool cMVHeaderFile::ReadVersion1()
{
    const char* bitmap = "BitmapInfomation";
    const char* time = "TimeInfomation";
    const std::u16string startNumber = Value(bitmap, "BitmapStartNumber");
    const std::u16string endNumber = Value(bitmap, "BitmapEndNumber");
    if (startNumber.empty() || endNumber.empty())
        return false;
    // FrameFieldMode is preferred; TimeUnit is read only when it is empty.
    std::u16string mode = Value(time, "FrameFieldMode");
    if (mode.empty())
        mode = Value(time, "TimeUnit");
    std::u16string start = Value(time, "StartTimeCode");
    const std::u16string intervalText = Value(time, "IntervalTimeCode");
    const std::u16string rateText = Value(time, "FrameRate");
    if (start.empty() || intervalText.empty())
        return false;

    m_width = wholeNumber(Value(bitmap, "BitmapSize_X"));
    m_height = wholeNumber(Value(bitmap, "BitmapSize_Y"));
    m_firstNumber = wholeNumber(startNumber);
    m_lastNumber = wholeNumber(endNumber);
    // Computed in 64 bits so extreme numbers cannot wrap: numbers 1 to 300 give 300 pictures, and
    // an end below the start fails.
    const int64_t count = int64_t(m_lastNumber) - m_firstNumber + 1;
    if (count < 1 || count > std::numeric_limits<int32_t>::max())
        return false;
    m_pictureCount = int32_t(count);
    // A missing FrameRate means 29.97 frames per second.
    m_pictureRate = rateText.empty() ? 29.97 : realNumber(rateText);
    m_radix = 30;

    // The interval is read as an HMSF time code at 30 frames per second, and its picture number is
    // the distance between files.
    cTimeCode interval(cTimeCode::HMSF, 30);
    interval.SetTimeCodeStringFormat(30, 30.0, cTimeCode::HMSF);
    interval.SetTimeCodeString(intervalText.c_str());
    // Doubled below, so half the int range at most.
    if (interval.PictureNumber < 1 || interval.PictureNumber > uint32_t(std::numeric_limits<int32_t>::max() / 2))
        return false;
    m_pictureInterval = int32_t(interval.PictureNumber);

    enum Rule { AsRead, Doubled, DoubledUnlessOne };
    struct Mode {
        const char* keyword;
        bool field;
        Rule rule;
        const char16_t* mark;
    };
    // Each entry gives the keyword, whether pictures are fields, how the interval is scaled, and
    // the field mark appended to the start time code; matching ignores ASCII case.
    static constexpr Mode kModes[] = {
        {"frame", false, AsRead, u""},
        {"field", true, Doubled, u":0"},
        {"odd-even-frame", false, AsRead, u""},
        {"even-odd-frame", false, AsRead, u""},
        {"odd-even-field", true, DoubledUnlessOne, u":0"},
        {"even-odd-field", true, DoubledUnlessOne, u":1"},
        {"odd-field", true, Doubled, u":0"},
        {"even-field", true, Doubled, u":1"},
        {"both-field", true, DoubledUnlessOne, u":0"},
    };
    if (mode.empty())
        mode = u"Frame";
    const Mode* found = nullptr;
    for (const Mode& m : kModes)
        if (ql::equalsIgnoringAsciiCase(mode, m.keyword))
            found = &m;
    if (!found)
        return false;
    m_fieldFlag = found->field;
    m_discontinuous = 0;
    // Doubled intervals count fields: odd-field with interval 1 becomes 2. DoubledUnlessOne leaves
    // an interval of 1 alone but turns 3 into 6 and marks the set discontinuous.
    if (found->rule == Doubled || (found->rule == DoubledUnlessOne && m_pictureInterval != 1)) {
        m_pictureInterval *= 2;
        if (found->rule == DoubledUnlessOne)
            m_discontinuous = 1;
    }
    // For field sets the frame rate becomes a field rate, 29.97 becoming 59.94, and the start gets
    // the mark of its first field.
    if (m_fieldFlag) {
        m_pictureRate *= 2;
        start += found->mark;
    }
    if (!positiveFinite(m_pictureRate))
        return false;
    // With 59.94 pictures per second and an interval of 2, files come at 29.97 per second; 100
    // files span 2 × 99 + 1 = 199 pictures, about 3.32 seconds.
    m_fileRate = m_pictureRate / m_pictureInterval;
    m_duration = spannedPictures(m_pictureInterval, m_pictureCount) / m_pictureRate;
    return Finish(start);
}

bool cMVHeaderFile::ReadVersion2()
{
    const char* image = "Image Infomation";
    const char* motion = "Motion Infomation";
    m_width = wholeNumber(Value(image, "ImageSize_X"));
    m_height = wholeNumber(Value(image, "ImageSize_Y"));
    const std::u16string countText = Value(motion, "NumberOfImageFile");
    const std::u16string fpsText = Value(motion, "FramePerSecond");
    const std::u16string intervalText = Value(motion, "FrameInterval");
    const std::u16string rateText = Value(motion, "FrameRate");
    std::u16string mode = Value(motion, "FrameFieldMode");
    std::u16string start = Value("TimeCode", "StartTimeCode");
    if (countText.empty() || fpsText.empty() || intervalText.empty() || start.empty())
        return false;

    m_pictureCount = wholeNumber(countText);
    if (m_pictureCount < 1)
        return false;
    m_firstNumber = 0;
    m_lastNumber = m_pictureCount - 1;
    m_radix = wholeNumber(fpsText);
    // FrameInterval counts the pictures skipped between files, so 0 means every picture and
    // becomes an interval of 1.
    const int64_t interval = int64_t(wholeNumber(intervalText)) + 1;
    if (interval < 1 || interval > std::numeric_limits<int32_t>::max() / 2)
        return false;
    m_pictureInterval = int32_t(interval);
    // Without FrameRate the file rate is the time-code radix over the interval: radix 30 and
    // interval 2 give 15 files per second and a picture rate of 30.
    m_fileRate = rateText.empty() ? double(m_radix) / m_pictureInterval : realNumber(rateText);
    m_pictureRate = m_pictureInterval * m_fileRate;
    if (!positiveFinite(m_pictureRate))
        return false;
    // The duration is fixed before the mode is applied; the odd-field and even-field branch
    // doubles interval and picture rate together, leaving the file rate and duration as computed
    // here.
    m_duration = spannedPictures(m_pictureInterval, m_pictureCount) / m_pictureRate;

    if (mode.empty())
        mode = u"Frame";
    m_fieldFlag = false;
    // Frame and field sets keep the figures as read.
    if (ql::equalsIgnoringAsciiCase(mode, "frame") || ql::equalsIgnoringAsciiCase(mode, "field")) {
    } else if (ql::equalsIgnoringAsciiCase(mode, "odd-field") || ql::equalsIgnoringAsciiCase(mode, "even-field")) {
        m_fieldFlag = true;
        start += ql::equalsIgnoringAsciiCase(mode, "odd-field") ? u":0" : u":1";
        m_pictureInterval *= 2;
        m_pictureRate *= 2;
    } else if (ql::equalsIgnoringAsciiCase(mode, "both-field")) {
        m_fieldFlag = true;
        // Both-field sets keep their interval and rates but count time-code frames at half the
        // radix.
        m_radix /= 2;
    } else {
        return false;
    }
    return Finish(start);
}

bool cMVHeaderFile::ReadVersion3()
{
    const char* picture = "Picture Information";
    const char* motion = "Motion Information";
    const char* sampling = "Video Sampling Information";
    m_width = wholeNumber(Value(picture, "PictureWidth"));
    m_height = wholeNumber(Value(picture, "PictureHeight"));
    const std::u16string countText = Value(motion, "NumberOfPictureFile");
    const std::u16string durationText = Value(motion, "Duration");
    const std::u16string fieldMode = Value(sampling, "FieldMode");
    const std::u16string intervalText = Value(sampling, "PictureInterval");
    const std::u16string modifiedRate = Value(sampling, "ModifyVideoFrameRate");
    const std::u16string radixText = Value("TimeCode", "RadixOfFrame");
    const std::u16string start = Value("TimeCode", "StartTimeCode");
    if (countText.empty() || durationText.empty() || radixText.empty() || start.empty())
        return false;

    m_pictureCount = wholeNumber(countText);
    if (m_pictureCount < 1)
        return false;
    // The stored duration stands unless ModifyVideoFrameRate reads above zero.
    m_duration = realNumber(durationText);
    m_firstNumber = 0;
    m_lastNumber = m_pictureCount - 1;
    m_fieldFlag = ql::equalsIgnoringAsciiCase(fieldMode, "true");
    const int64_t interval = int64_t(wholeNumber(intervalText)) + 1;
    // This interval is never doubled, so the whole int32 range is allowed.
    if (interval < 1 || interval > std::numeric_limits<int32_t>::max())
        return false;
    m_pictureInterval = int32_t(interval);
    m_radix = wholeNumber(radixText);

    const double pictures = spannedPictures(m_pictureInterval, m_pictureCount);
    const double rate = realNumber(modifiedRate);
    if (rate > 0) {
        // A modified rate redefines the duration from the spanned pictures: interval 1, 100 files
        // and rate 25 give 4 seconds, doubled to 8 for field sets.
        m_duration = pictures / rate;
        if (m_fieldFlag)
            m_duration *= 2;
    }
    if (!positiveFinite(m_duration))
        return false;
    // Rates follow from the duration: 100 pictures over 4 seconds give 25 per second and, at
    // interval 1, 25 files per second.
    m_pictureRate = pictures / m_duration;
    if (!positiveFinite(m_pictureRate))
        return false;
    m_fileRate = m_pictureRate / m_pictureInterval;
    return Finish(start);
}

bool cMVHeaderFile::Finish(std::u16string startTimeCode)
{
    // The set's length and one file's period are times in 100-ns units for every reader of the
    // set's times: the information export and the export graphs' source alike.
    constexpr double kMaxSeconds = double(ql::kMaxMediaLength) / 1e7;
    // kMaxMediaLength counts 100-ns units, so dividing by 1e7 gives seconds; 1 / m_fileRate is one
    // file's period.
    if (!positiveFinite(m_fileRate) || !positiveFinite(m_duration) || m_duration > kMaxSeconds ||
        1 / m_fileRate > kMaxSeconds)
        return false;
    // The start time code is cut to 31 units, field mark included.
    m_startTimeCode = ql::truncateUtf16ToUnits(startTimeCode, 31);
    const std::string path = ql::utf16ToUtf8(m_path);
    m_wavePath = wide(ql::replaceExtension(path, "wav"));
    const std::string base = ql::replaceExtension(path, "");
    m_basePath = wide(base);
    // The base is the information file's path passed through replaceExtension with an empty
    // extension, and %05d numbers pictures with five digits: a base ending in run gives
    // run00042.bmp for file 42.
    m_picturePattern = wide(base + "%05d.bmp");
    m_folder = wide(ql::parentFolder(path));
    return true;
}
