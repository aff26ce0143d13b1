#pragma once
// Helpers of the file-set tests: small files in a temp folder, sync and layout files as the
// sibling product writes them (CP932), and a child process that runs without root's rights.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "avitools/string_table.h"
#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/text/encoding.h"
#include "testsupport/child_process.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace fstest {

inline void put(const std::string& path, std::string_view bytes = "x")
{
    ASSERT_TRUE(qltest::writeTextFile(path, bytes)) << path;
}

inline std::string bytesOf(const std::string& path) { return qltest::readTextFile(path); }

inline bool exists(const std::string& path) { return ql::fileExists(path); }

// A sync text file of the sibling product.
inline std::string syncText() { return ql::utf8ToCp932("[Header Section]\r\n識別=ZEPTRA\r\n"); }

// A layout naming movie (in the "AVIファイル" section, or "ＭＶファイル" with mvSection) with a play
// range; an empty start or end leaves that key out.
inline std::string layoutText(const std::string& movie, const std::string& start = "11", const std::string& end = "40",
                              bool mvSection = false)
{
    std::string text = "[全般]\r\n名前=L\r\n";
    text += mvSection ? "[AVIファイル]\r\nパス=\r\n[ＭＶファイル]\r\nパス=" + movie + "\r\n"
                      : "[AVIファイル]\r\nパス=" + movie + "\r\n";
    text += "[再生範囲]\r\n";
    if (!start.empty())
        text += "開始番号=" + start + "\r\n";
    if (!end.empty())
        text += "終了番号=" + end + "\r\n";
    return ql::utf8ToCp932(text);
}

// A key of a CP932 ini file, read through the ini engine.
inline std::string iniValue(const std::string& path, const char* section, const char* key)
{
    return ql::readIniValue(path, section, key).value_or("<missing>");
}

// The string id whose text a box showed: 0 for an empty text, -1 for a text of no id.
inline int stringIdOf(const std::string& text)
{
    for (int id = 100; id <= 309; ++id) {
        if (!text.empty() && ql::avitools::loadString(id) == text)
            return id;
    }
    return text.empty() ? 0 : -1;
}

using qltest::runUnprivileged;

// A data set of 30 frames whose tracer "t" is at (f, 2f) in frame f.
inline void writeKvd(const std::string& path)
{
    cKvdData data;
    ASSERT_TRUE(data.SetFrameCount(30));
    data.SetFramesPerSecond(30.0);
    auto* tracer = new cTracer(&data);
    ASSERT_TRUE(tracer->Initialize());
    tracer->SetName("t");
    tracer->SetNumberBegin(0);
    tracer->SetNumberEnd(29);
    for (int32_t f = 0; f < 30; ++f)
        ASSERT_TRUE(tracer->SetPosition(f, f, 2 * f));
    ASSERT_TRUE(data.SaveAs(path.c_str()));
}

// The names of the files of a folder, in byte order.
inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    ql::listFolderFiles(folder, names);
    return names;
}

// A temp folder that the unprivileged child can enter and write in.
inline void openToEveryone(const std::string& folder) { ::chmod(folder.c_str(), 0777); }

} // namespace fstest
