#pragma once
// Internal: the two notations behind qlTimeCode, and time-code values that the MV file object
// keeps without a COM object of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "apputilities/qltimecode.h"

namespace ql::apputil {

// Frame notation HH:MM:SS:FF. The text is cached until the picture number or the radix changes.
class clsTimeCode_HMSF {
public:
    virtual ~clsTimeCode_HMSF() = default;

    // radix below 1 is 1; the picture number becomes 0.
    void SetRadixOfFrame(int32_t radix);
    int32_t RadixOfFrame() const { return m_radix; }
    int32_t PictureNumber() const { return m_pictureNumber; }
    // Below 0 is 0.
    void setPictureNumber(int32_t value);
    const std::string& TimeCodeString();
    virtual void setTimeCodeString(std::string_view text);

protected:
    virtual std::string buildText() const;
    // FF with the pattern's digits after HH:MM:SS of frames.
    std::string frameText(int32_t frames) const;
    void clearText() { m_text.clear(); }
    // A parsed picture number: below 0 is 0, and the text is rebuilt.
    void storeParsed(int32_t value)
    {
        m_pictureNumber = value < 0 ? 0 : value;
        m_text.clear();
    }

private:
    int32_t m_pictureNumber = 0;
    std::string m_text;
    int32_t m_radix = 30;
    std::string m_frameDigits = "00";
};

// Field notation HH:MM:SS:FF:mark, the picture number counting fields.
class clsTimeCode_HMSFF : public clsTimeCode_HMSF {
public:
    bool FieldStringFormat() const { return m_fieldStringFormat; }
    // true: marks "o" / "e"; false: "0" / "1".
    void setFieldStringFormat(bool value);
    void setTimeCodeString(std::string_view text) override;

protected:
    std::string buildText() const override;

private:
    bool m_fieldStringFormat = false;
};

// The notation object for a format value (1 and 2 field notations, anything else frames).
std::unique_ptr<clsTimeCode_HMSF> makeNotation(int32_t format, int32_t radix);

// What a qlTimeCode holds, as values.
struct TimeCodeValue {
    int32_t format = HMSF;
    int32_t radix = 30;
    int32_t picture = 0;
};

// format and radix as SetTimeCodeStringFormat stores them, picture 0.
TimeCodeValue timeCodeOf(int32_t format, int32_t radix);
std::string timeCodeText(const TimeCodeValue& value);
// The picture number that TimeCodeString let gives for text in that notation.
int32_t pictureFromText(int32_t format, int32_t radix, std::string_view text);
// Value with its picture number set as PictureNumber let does (below 0 is 0).
TimeCodeValue withPicture(TimeCodeValue value, int32_t picture);

// Read through the interface, so any implementation will do; kObjectNotSet for null.
HRESULT readTimeCode(_qlTimeCode* tc, TimeCodeValue* out);
// A new qlTimeCode holding value.
HRESULT newTimeCodeFrom(const TimeCodeValue& value, _qlTimeCode** out);

} // namespace ql::apputil
