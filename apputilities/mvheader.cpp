// The MV information file: readers of the three versions, writers of versions 3 and 1.
#include "apputilities/mvheader.h"

#include <cmath>

#include "apputilities/automation_error.h"
#include "apputilities/mvfiles.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "wavecompo/wavecompo.h"

namespace ql::apputil {

namespace {

// Labels stored in frameFieldDisplayString: one for frame sets, one for field sets, and one for
// version-1 sets whose files skip fields (discontinuousField).
const char* const kFrame = "フレーム";
const char* const kField = "フィールド";
const char* const kDiscontinuousField = "不連続フィールド";

// Only spaces and tabs are stripped from the ends, so a carriage return or other whitespace stays
// in the value; for example " \t12 " becomes "12".
std::string trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// Values as the private-profile read with a 255-byte buffer gives them, trimmed.
class Header {
public:
    explicit Header(IniDocument doc) : m_doc(std::move(doc)) {}

    // An absent key yields missing (empty by default). The value is cut to 254 bytes before
    // trimming, so blanks around it count toward that limit, as with a 255-byte buffer that keeps
    // room for its terminator.
    std::string text(const char* section, const char* key, std::string_view missing = {}) const
    {
        std::optional<std::string> v = m_doc.value(section, key);
        return trimmed(truncateUtf8ToBytes(v ? *v : std::string(missing), 254));
    }

private:
    IniDocument m_doc;
};

double realOf(const std::string& text)
{
    double v = 0;
    // Text that basic::val refuses raises through check, so the whole read fails instead of going
    // on with 0.
    check(basic::val(text, &v));
    return v;
}

int32_t wholeOf(const std::string& text)
{
    // The value is rounded, not truncated; for example "29.97" gives 30 and "3.0" gives 3.
    return roundToInt32(realOf(text));
}

// (count - 1) x interval + 1: pictures of the recording from the first file to the last.
int32_t picturesSpanned(int32_t count, int32_t interval)
{
    // For example, count 5 and interval 3 give 4 × 3 + 1 = 13, and count 1 gives 1 for any
    // interval. Every step uses the 32-bit helpers.
    return add32(mul32(sub32(count, 1), interval), 1);
}

double twice(double v)
{
    v *= 2;
    // Raises when doubling reaches infinity, and also for a NaN input, since neither is finite.
    if (!std::isfinite(v))
        raise(basic::kOverflow);
    return v;
}

// The three time codes get notation and radix; the start reads its text, the end follows.
void placeTimeCodes(MvState& s, int32_t format, int32_t radix, const std::string& startText)
{
    const TimeCodeValue base = timeCodeOf(format, radix);
    s.rangeStartTimeCode = base;
    s.startTimeCode = withPicture(base, pictureFromText(format, base.radix, startText));
    // The end is offset from the start by pictureOffset(s, s.endFileNumber), so callers must set
    // endFileNumber and the interval fields before calling.
    s.endTimeCode = withPicture(base, add32(s.startTimeCode.picture, pictureOffset(s, s.endFileNumber)));
}

MvOpenResult readVersion3(const Header& h, MvState& s)
{
    const char* const picture = "Picture Information";
    const char* const motion = "Motion Information";
    const char* const sampling = "Video Sampling Information";
    s.imageSizeX = wholeOf(h.text(picture, "PictureWidth"));
    s.imageSizeY = wholeOf(h.text(picture, "PictureHeight"));
    const std::string count = h.text(motion, "NumberOfPictureFile");
    // An empty count, duration, radix or start code fails the read. Width, height, interval and
    // modified rate are not checked for emptiness here and go straight to realOf.
    if (count.empty())
        return MvOpenResult::Failed;
    s.numberOfFile = wholeOf(count);
    const std::string duration = h.text(motion, "Duration");
    if (duration.empty())
        return MvOpenResult::Failed;
    s.duration = realOf(duration);
    s.fieldFlag = ql::asciiUppercased(h.text(sampling, "FieldMode")) == "TRUE";
    // The stored interval is one less than pictureInterval; version3Text writes
    // sub32(pictureInterval, 1) back. For example, a stored 2 gives an interval of 3.
    s.pictureInterval = roundToInt32(realOf(h.text(sampling, "PictureInterval")) + 1);
    const double modifiedRate = realOf(h.text(sampling, "ModifyVideoFrameRate"));
    const std::string radix = h.text("TimeCode", "RadixOfFrame");
    if (radix.empty())
        return MvOpenResult::Failed;
    const int32_t radixOfFrame = wholeOf(radix);
    const std::string start = h.text("TimeCode", "StartTimeCode");
    if (start.empty())
        return MvOpenResult::Failed;

    const int32_t span = picturesSpanned(s.numberOfFile, s.pictureInterval);
    // A positive ModifyVideoFrameRate replaces Duration with span divided by that rate, doubled in
    // field mode. For example, span 13 at 30 gives 0.4333 s, or 0.8667 s with fields.
    if (modifiedRate > 0) {
        s.duration = divide(span, modifiedRate);
        if (s.fieldFlag)
            s.duration = twice(s.duration);
    }
    s.startFileNumber = 0;
    s.endFileNumber = sub32(s.numberOfFile, 1);
    s.discontinuousField = false;
    placeTimeCodes(s, s.fieldFlag ? HMSFF_oe : HMSF, radixOfFrame, start);
    // The rates come from the final duration. For example, span 13 over 0.4333 s gives 30 pictures
    // per second, and with an interval of 3 that gives 10 files per second.
    s.videoPictureRate = divide(span, s.duration);
    s.sampleRate = divide(s.videoPictureRate, s.pictureInterval);
    s.frameFieldDisplayString = s.fieldFlag ? kField : kFrame;
    return MvOpenResult::Opened;
}

MvOpenResult readVersion2(const Header& h, MvState& s)
{
    const char* const image = "Image Infomation";
    const char* const motion = "Motion Infomation";
    s.imageSizeX = wholeOf(h.text(image, "ImageSize_X"));
    s.imageSizeY = wholeOf(h.text(image, "ImageSize_Y"));
    const std::string count = h.text(motion, "NumberOfImageFile");
    if (count.empty())
        return MvOpenResult::Failed;
    s.numberOfFile = wholeOf(count);
    const std::string framesPerSecond = h.text(motion, "FramePerSecond");
    if (framesPerSecond.empty())
        return MvOpenResult::Failed;
    int32_t radix = wholeOf(framesPerSecond);
    const std::string interval = h.text(motion, "FrameInterval");
    if (interval.empty())
        return MvOpenResult::Failed;
    s.pictureInterval = roundToInt32(realOf(interval) + 1);
    const std::string rate = h.text(motion, "FrameRate");
    // Without FrameRate, the file rate is FramePerSecond over the interval; for example, 30 / 3
    // gives 10.
    s.sampleRate = rate.empty() ? divide(radix, s.pictureInterval) : realOf(rate);
    const std::string mode = ql::asciiUppercased(h.text(motion, "FrameFieldMode"));
    const std::string start = h.text("TimeCode", "StartTimeCode");
    if (start.empty())
        return MvOpenResult::Failed;
    // For example, interval 3 times rate 10 gives 30 pictures per second, so count 5 spans 13
    // pictures and lasts 13 / 30 s.
    s.videoPictureRate = s.pictureInterval * s.sampleRate;
    s.duration = divide(picturesSpanned(s.numberOfFile, s.pictureInterval), s.videoPictureRate);

    // The duration keeps the value from before a doubling of interval and rate.
    std::string suffix;
    int32_t format = HMSF;
    // A missing mode counts as FRAME. The ODD/EVEN modes append a field mark to the start text so
    // that pictureFromText reads it in HMSFF_oe notation.
    if (mode == "FRAME" || mode.empty()) {
        s.fieldFlag = false;
        s.frameFieldDisplayString = kFrame;
    } else if (mode == "ODD-FIELD" || mode == "EVEN-FIELD") {
        s.fieldFlag = true;
        s.frameFieldDisplayString = kField;
        format = HMSFF_oe;
        suffix = mode == "ODD-FIELD" ? ":o" : ":e";
        s.pictureInterval = mul32(s.pictureInterval, 2);
        s.videoPictureRate = twice(s.videoPictureRate);
    } else if (mode == "BOTH-FIELD") {
        s.fieldFlag = true;
        s.frameFieldDisplayString = kField;
        format = HMSFF_oe;
        // BOTH-FIELD keeps interval and rate but halves the radix, rounded; for example, 60 gives
        // 30.
        radix = roundToInt32(radix / 2.0);
    } else if (mode == "FIELD") {
        s.fieldFlag = false;
        s.frameFieldDisplayString.clear();
    } else {
        // Unsupported is kept apart from Failed: the keys were readable, but the mode is none of
        // the five known ones.
        return MvOpenResult::Unsupported;
    }
    s.startFileNumber = 0;
    s.endFileNumber = sub32(s.numberOfFile, 1);
    s.discontinuousField = false;
    placeTimeCodes(s, format, radix, start + suffix);
    return MvOpenResult::Opened;
}

MvOpenResult readVersion1(const Header& h, MvState& s)
{
    const char* const bitmap = "BitmapInfomation";
    const char* const time = "TimeInfomation";
    s.imageSizeX = wholeOf(h.text(bitmap, "BitmapSize_X"));
    s.imageSizeY = wholeOf(h.text(bitmap, "BitmapSize_Y"));
    const std::string first = h.text(bitmap, "BitmapStartNumber");
    if (first.empty())
        return MvOpenResult::Failed;
    // Version 1 stores the first and last file numbers, so the range need not start at 0;
    // numberOfFile is derived from them below.
    s.startFileNumber = wholeOf(first);
    const std::string last = h.text(bitmap, "BitmapEndNumber");
    if (last.empty())
        return MvOpenResult::Failed;
    s.endFileNumber = wholeOf(last);
    const std::string start = h.text(time, "StartTimeCode");
    if (start.empty())
        return MvOpenResult::Failed;
    const std::string interval = h.text(time, "IntervalTimeCode");
    if (interval.empty())
        return MvOpenResult::Failed;
    const std::string rate = h.text(time, "FrameRate");
    // Without FrameRate, the rate is taken as 29.97.
    s.videoPictureRate = rate.empty() ? 29.97 : realOf(rate);
    std::string mode = ql::asciiUppercased(h.text(time, "FrameFieldMode"));
    if (mode.empty())
        mode = ql::asciiUppercased(h.text(time, "TimeUnit"));

    // The interval text is always read as HMSF with radix 30, whatever the mode.
    const int32_t p = pictureFromText(HMSF, 30, interval);
    std::string suffix;
    // Field mode is the default here; only the FRAME branch switches it back to frames.
    int32_t format = HMSFF_oe;
    s.fieldFlag = true;
    s.discontinuousField = false;
    s.frameFieldDisplayString = kField;
    if (mode == "FRAME" || mode == "ODD-EVEN-FRAME" || mode == "EVEN-ODD-FRAME") {
        format = HMSF;
        s.fieldFlag = false;
        s.frameFieldDisplayString = kFrame;
        s.pictureInterval = p;
    } else if (mode == "ODD-FIELD" || mode == "FIELD" || mode == "EVEN-FIELD") {
        suffix = mode == "EVEN-FIELD" ? ":e" : ":o";
        s.pictureInterval = mul32(p, 2);
        s.videoPictureRate = twice(s.videoPictureRate);
    } else if (mode == "ODD-EVEN-FIELD" || mode == "BOTH-FIELD" || mode == "EVEN-ODD-FIELD") {
        suffix = mode == "EVEN-ODD-FIELD" ? ":e" : ":o";
        // An interval of 1 means every field has a file, so the set stays continuous. Otherwise
        // files skip fields; for example, p = 2 gives interval 4 and marks the set discontinuous.
        if (p == 1) {
            s.pictureInterval = 1;
        } else {
            s.discontinuousField = true;
            s.frameFieldDisplayString = kDiscontinuousField;
            s.pictureInterval = mul32(p, 2);
        }
        s.videoPictureRate = twice(s.videoPictureRate);
    } else {
        return MvOpenResult::Unsupported;
    }
    // For example, files 10 to 19 give 10.
    s.numberOfFile = add32(sub32(s.endFileNumber, s.startFileNumber), 1);
    const TimeCodeValue base = timeCodeOf(format, 30);
    s.rangeStartTimeCode = base;
    s.startTimeCode = withPicture(base, pictureFromText(format, 30, start + suffix));
    // The end is offset by numberOfFile - 1, not by endFileNumber, because the numbering may start
    // above 0.
    s.endTimeCode =
        withPicture(base, add32(s.startTimeCode.picture, pictureOffset(s, sub32(s.numberOfFile, 1))));
    // For example, a doubled rate of 59.94 with interval 2 gives 29.97 files per second.
    s.sampleRate = divide(s.videoPictureRate, s.pictureInterval);
    s.duration = divide(picturesSpanned(s.numberOfFile, s.pictureInterval), s.videoPictureRate);
    return MvOpenResult::Opened;
}

std::string line(std::string_view key, std::string_view value)
{
    // Lines end in CRLF, as do the section headers below.
    return std::string(key) + "=" + std::string(value) + "\r\n";
}

std::string section(std::string_view name)
{
    return "[" + std::string(name) + "]\r\n";
}

} // namespace

MvOpenResult readInformationFile(MvState& s)
{
    IniDocument doc;
    // Any result other than S_OK, including S_FALSE, counts as a failed open.
    if (IniDocument::load(s.fileName, doc) != S_OK)
        return MvOpenResult::Failed;
    const Header header(std::move(doc));
    // A file without a version counts as version 1. "3.0", as version3Text writes it, rounds to 3.
    s.formatVersion = wholeOf(header.text("Format Version", "FormatVersion", "1"));
    MvOpenResult result = MvOpenResult::Failed;
    switch (s.formatVersion) {
    case 1: result = readVersion1(header, s); break;
    case 2: result = readVersion2(header, s); break;
    case 3: result = readVersion3(header, s); break;
    default: return MvOpenResult::Failed;
    }
    // An Unsupported result from a version reader passes through unchanged.
    if (result != MvOpenResult::Opened)
        return result;
    // The size of picture 00000.bmp, when GetBMPSize reports success with 1, overrides the
    // header's size. Either way, a width or height below 1 fails the open.
    if (std::optional<std::string> first = findMovieFile(s.baseName, "00000.bmp")) {
        int32_t width = 0;
        int32_t height = 0;
        if (GetBMPSize(first->c_str(), &width, &height) == 1) {
            s.imageSizeX = width;
            s.imageSizeY = height;
        }
    }
    if (s.imageSizeX < 1 || s.imageSizeY < 1)
        return MvOpenResult::Failed;
    return MvOpenResult::Opened;
}

std::string version3Text(const MvVersion3Header& h)
{
    const int32_t span = picturesSpanned(h.numberOfFile, h.pictureInterval);
    // With a positive rate the duration is recomputed from the span and h.duration is ignored. For
    // example, 5 files at interval 3 and rate 30 give span 13 and 0.4333 s, so SampleRate is 11.54
    // and VideoFrameRate is 30, or 15 in field mode.
    const double duration = h.videoPictureRate > 0 ? divide(span, h.videoPictureRate) : h.duration;
    const double filesPerSecond = divide(h.numberOfFile, duration);
    double frameRate = divide(span, duration);
    if (h.fieldFlag)
        frameRate /= 2;
    return section("Format Version") + line("FormatVersion", "3.0") + "\r\n" +
           section("Picture Information") + line("PictureWidth", std::to_string(h.pictureWidth)) +
           line("PictureHeight", std::to_string(h.pictureHeight)) + "\r\n" +
           section("Motion Information") + line("NumberOfPictureFile", std::to_string(h.numberOfFile)) +
           line("Duration", basic::cstr(duration)) + line("SampleRate", basic::cstr(filesPerSecond)) + "\r\n" +
           section("Video Sampling Information") + line("FieldMode", h.fieldFlag ? "true" : "false") +
           line("PictureInterval", std::to_string(sub32(h.pictureInterval, 1))) +
           line("VideoFrameRate", basic::cstr(frameRate)) + "\r\n" +
           section("TimeCode") + line("RadixOfFrame", std::to_string(h.radixOfFrame)) +
           line("StartTimeCode", h.startTimeCode) + "\r\n";
}

std::string version1Text(const MvState& s, const TimeCodeValue& start, int32_t count, int32_t interval)
{
    const TimeCodeValue end = withPicture(timeCodeOf(start.format, start.radix),
                                          add32(start.picture, pictureOffset(s, sub32(count, 1))));
    // IntervalTimeCode is HMSF at radix 30, so in field mode the interval is halved and rounded;
    // for example, 4 becomes 2.
    const TimeCodeValue step =
        withPicture(timeCodeOf(HMSF, 30), s.fieldFlag ? roundToInt32(interval / 2.0) : interval);
    std::string startText = timeCodeText(start);
    std::string endText = timeCodeText(end);
    if (start.format != HMSF) {
        // The mode keyword carries the field of the start; the texts lose their field mark.
        startText.resize(startText.size() >= 2 ? startText.size() - 2 : 0);
        endText.resize(endText.size() >= 2 ? endText.size() - 2 : 0);
    }
    // An odd start picture in field notation writes Even-Odd-Field, which readVersion1 turns back
    // into the ":e" mark.
    const bool startsOnSecondField = start.format != HMSF && start.picture % 2 == 1;
    // The rate is halved in field mode, undoing readVersion1's doubling.
    const double rate = s.fieldFlag ? s.videoPictureRate / 2 : s.videoPictureRate;
    return section("BitmapInfomation") + line("BitmapSize_X", std::to_string(s.imageSizeX)) +
           line("BitmapSize_Y", std::to_string(s.imageSizeY)) + line("BitmapStartNumber", "0") +
           line("BitmapEndNumber", std::to_string(sub32(count, 1))) + "\r\n" + section("TimeInfomation") +
           line("FrameFieldMode", startsOnSecondField ? "Even-Odd-Field" : "Odd-Even-Field") +
           line("StartTimeCode", startText) + line("EndTimeCode", endText) +
           line("IntervalTimeCode", timeCodeText(step)) + line("FrameRate", basic::cstr(rate)) + "\r\n";
}

std::string rangeHeaderText(const MvState& s, const TimeCodeValue& start, int32_t count, int32_t interval)
{
    // Discontinuous field sets are written as version 1, the only reader here that sets
    // discontinuousField.
    if (s.discontinuousField)
        return version1Text(s, start, count, interval);
    MvVersion3Header h;
    h.pictureWidth = s.imageSizeX;
    h.pictureHeight = s.imageSizeY;
    h.fieldFlag = s.fieldFlag;
    h.numberOfFile = count;
    h.pictureInterval = interval;
    // This duration is used only when videoPictureRate is not positive, because version3Text
    // otherwise recomputes it from the same span.
    h.duration = divide(picturesSpanned(count, interval), s.videoPictureRate);
    h.radixOfFrame = start.radix;
    h.startTimeCode = timeCodeText(start);
    return version3Text(h);
}

HRESULT writeInformationFile(const std::string& path, std::string_view utf8Text)
{
    // One folder transaction: a failed or killed write leaves the older file as it was.
    return writeFileTransacted(path, encodeLegacyText(utf8Text));
}

} // namespace ql::apputil
