#pragma once
// MV sets for the player's text and dialog tests: 400 pictures of 8 x 8 (at 30 per second unless
// told), radix 30, made with the MV object's own CreateMVFile and testsupport's pictures, and a
// ".qlcomment" with hand-written frame comments.
#include <string>
#include <utility>
#include <vector>

#include "apputilities/qlmvfile.h"
#include "apputilities/qltimecode.h"
#include "platform/com/bstr.h"
#include "testsupport/mv_fixture.h"

namespace playertest {

constexpr int kMvPictures = 400;

// "<base>.mv" with its pictures, starting at the time code `start` (of that radix), every
// `interval` pictures at `rate` pictures per second; "" on failure.
inline std::string writeTimedMvSet(const std::string& base, const std::string& start, int interval = 1,
                                   double rate = 30, int32_t radix = 30)
{
    ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
    int32_t format = 0;
    tc->SetTimeCodeStringFormat(&format, &radix);
    ql::Bstr startText(start);
    tc->put_TimeCodeString(startText.get());
    ql::ComPtr<ql::_qlMVFile> creator = ql::newMVFile();
    const std::string name = base + ".mv";
    ql::Bstr file(name);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(creator->CreateMVFile(file.get(), 8, 8, VARIANT_FALSE, kMvPictures, interval, 0, tc.get(), rate, &ok)) ||
        ok != VARIANT_TRUE)
        return {};
    return qltest::writeMvPictures(base, 0, kMvPictures, ".bmp", 8, 8) ? name : std::string();
}

// The comment file of an MV set holding (frame, text) pairs; false on failure.
inline bool writeMvComments(const std::string& mvPath, const std::vector<std::pair<int, std::string>>& comments)
{
    std::string text = "[Format]\r\nVersion=1.2\r\n\r\n[Comment]\r\n";
    for (const auto& [frame, comment] : comments)
        text += std::to_string(frame) + "=" + comment + "\r\n";
    return qltest::writeTextFile(mvPath.substr(0, mvPath.rfind('.')) + ".qlcomment", text);
}

} // namespace playertest
