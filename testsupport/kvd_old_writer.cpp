/*
 * Builds the bytes of a pre-version-3 tracking file in memory: the text is assembled in UTF-8
 * section by section, the version parsed as a number decides which lines appear, and the whole
 * text is converted to CP932 at the end.
 */
#include "testsupport/kvd_old_writer.h"

#include <string>

#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace qltest {

namespace {

// One tracer's fixed data; first and last are used only from 1.6, before which every tracer covers
// frames 1 to 10.
struct OldTracer {
    const char* id;
    const char* name;
    const char* size; // as written: full-width digits before 1.8
    int first;        // 1-based, written from 1.6 on
    int last;
};

} // namespace

// The old layout of `version` with two tracers, one stick, one angle and one graph; the stick,
// angle and graph sections in the second layout (label line, value line) when `labelled`.
std::string kvdOldFileBytes(const char* version, bool labelled)
{
    // Versions compare as numbers, e.g. "1.6" parses to 1.6 and passes the v >= 1.6 tests below.
    const double v = ql::parseDouble(version).value;
    std::string t;
    t += "[ＫＶＤデータ]\r\n";
    t += std::string("バージョン ") + version + "\r\n\r\n";
    t += "[条件]\r\n";
    t += "スケール幅, 64.5\r\nスケール高さ, 48\r\n原点, 0\r\n予備, 0\r\n";
    t += "画像幅, 639\r\n画像高さ, 479\r\n単位, mm\r\nトレーサ数, 2\r\nフレーム数, 10\r\n";
    if (v >= 1.1)
        t += "フレームレート, 60\r\n";
    t += "時間単位, ms\r\n予備, 0\r\n\r\n";
    t += "[トレースデータ]\r\n";
    // The first tracer covers frames 3 to 5 from 1.6 on, the second all ten; the stick names them
    // by ids whose letter case differs from these.
    const OldTracer tracers[] = {{"ID001", "右手", v >= 1.8 ? "20" : "１０", 3, 5},
                                 {"id002", "右肘", v >= 1.8 ? "8" : "４", 1, 10}};
    int index = 0;
    for (const OldTracer& tracer : tracers) {
        if (v >= 2.0)
            t += std::string(tracer.id) + "\r\n";
        t += std::string(tracer.name) + "\r\n";
        t += std::string("サイズ, ") + tracer.size + "\r\n";
        t += "探索半径, 6\r\nしきい値, 0.25\r\n";
        if (v >= 1.8)
            t += "サブピクセル, 0\r\n";
        int first = 1;
        int last = 10;
        if (v >= 1.6) {
            first = tracer.first;
            last = tracer.last;
            t += "ロック, 1\r\n開始, " + std::to_string(first) + "\r\n終了, " + std::to_string(last) + "\r\n";
        }
        if (v >= 2.0)
            t += "色, 65280\r\n表示, 0\r\n説明, " + std::string(index == 0 ? "なし" : "肘の位置") + "\r\n";
        // One row per frame: x is 10 times the frame plus the tracer index, with .5 added, e.g.
        // tracer 1, frame 3 gives "3 ,, 31.5  3.75, 1".
        for (int frame = first; frame <= last; ++frame)
            t += std::to_string(frame) + " ,, " + std::to_string(10 * frame + index) + ".5  "
                 + std::to_string(frame) + ".75, 1\r\n";
        ++index;
    }
    t += "\r\n";
    // Labelled gives "label\r\ntext\r\n", otherwise "label, text\r\n".
    auto value = [&](const char* label, const std::string& text) {
        return labelled ? std::string(label) + "\r\n" + text + "\r\n"
                        : std::string(label) + ", " + text + "\r\n";
    };
    t += "[線分データ]\r\n" + value("線分数", "1");
    t += "前腕\r\n" + value("トレーサ1", "id001") + value("トレーサ2", "ID002") + value("色", "255")
         + value("表示", "1");
    // The description is written by hand: labelled gives the label and an empty line, unlabelled a
    // label with text.
    t += labelled ? "説明\r\n\r\n" : "説明, 前腕の線\r\n";
    t += "[二辺挟角データ]\r\n" + value("角数", "1");
    t += "肘角\r\n" + value("頂点", "右肘") + value("辺1", "右手") + value("辺2", "右手")
         + value("色", "128") + value("表示", "1");
    t += labelled ? "説明\r\nなし\r\n" : "説明, なし\r\n";
    t += "[グラフデータ]\r\n" + value("グラフ数", "1");
    t += "トレーサ - 移動速度\r\n" + value("最小", "0") + value("最大", "100.5");
    // Converted once at the end, so every Japanese line comes out in CP932.
    return ql::utf8ToCp932(t);
}


} // namespace qltest
