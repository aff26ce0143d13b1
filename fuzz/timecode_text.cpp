// Time code texts as people type them into the time code objects: the first bytes choose the
// notation and radix, the rest is the text. Parsing then printing must hold for any text.
#include "apputilities/qltimecode.h"
#include "fuzz/fuzz.h"
#include "platform/com/bstr.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int32_t format = int32_t(data[0] % 4);
    int32_t radix = int32_t(int8_t(data[1]));  // negative and zero radixes too
    ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
    tc->SetTimeCodeStringFormat(&format, &radix);
    ql::Bstr text(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    tc->put_TimeCodeString(text.get());
    int32_t picture = 0;
    tc->get_PictureNumber(&picture);
    BSTR shown = nullptr;
    tc->get_TimeCodeString(&shown);
    SysFreeString(shown);
    int32_t field = 0;
    tc->get_FiledJudge(&field);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    writeSeed(dir, "frames", std::string("\x00\x1e", 2) + "01:02:03:04");
    writeSeed(dir, "fields01", std::string("\x01\x1e", 2) + "00:00:01:05:1");
    writeSeed(dir, "fieldsoe", std::string("\x02\x19", 2) + "10:59:59:24:e");
    writeSeed(dir, "radix1000", std::string("\x00\x7f", 2) + "00:00:00:126");
}

} // namespace qlfuzz
