// Layout files of the sibling viewer, and the library's string table with its message boxes.
#include <gtest/gtest.h>

#include "avitools/edit_sync.h"
#include "avitools/string_table.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::put;

// ShiftPlayRange clamps the layout's start and end into first..last and then subtracts first. For
// example, with start 150, end 400 and range 100..199, the end is cut to 199 and the pair becomes
// 50 and 99. A start past the cut end stays past it: 250 becomes 150 while the end becomes 99.
TEST(Layout, ShiftPlayRangeRebasesTheRangeToTheCopy)
{
    // The expected new values are text as read back from the layout. They are null in the rows
    // where the call answers S_FALSE and nothing is read back.
    struct Case {
        const char* start;
        const char* end;
        int64_t first, last;
        HRESULT result;
        const char* newStart;
        const char* newEnd;
    } cases[] = {
        {"150", "400", 100, 199, S_OK, "50", "99"},
        {"10", "20", 100, 199, S_OK, "0", "199"},  // both became 0: the end is last itself
        {"100", "100", 100, 199, S_OK, "0", "199"},
        {"250", "400", 100, 199, S_OK, "150", "99"}, // the end is cut at last before the rebase
        {"50", "120", 100, 199, S_OK, "0", "20"},
        {"11", "40", 10, 12, S_OK, "1", "2"},
        {"x", "5", 0, 9, S_OK, "0", "5"}, // no leading digits: 0
        {"", "40", 10, 12, S_FALSE, nullptr, nullptr},
        {"11", "", 10, 12, S_FALSE, nullptr, nullptr},
    };
    // Each case gets a fresh temporary folder, so the layout file written by one case cannot leak
    // into the next.
    for (const Case& c : cases) {
        qltest::TempFolder dir;
        const std::string path = dir.file("L.mtvl");
        const std::string before = fstest::layoutText("a.avi", c.start, c.end);
        put(path, before);
        EXPECT_EQ(ShiftPlayRange(path, c.first, c.last), c.result) << c.start << ".." << c.end;
        // An empty start or end makes the call answer S_FALSE, and the file must then keep every
        // byte it had before.
        if (c.result == S_FALSE) {
            EXPECT_EQ(bytesOf(path), before);
            continue;
        }
        // Both values are read back through the INI reader, and the movie path key must come out
        // unchanged from the rebase.
        EXPECT_EQ(fstest::iniValue(path, "再生範囲", "開始番号"), c.newStart) << c.start << ".." << c.end;
        EXPECT_EQ(fstest::iniValue(path, "再生範囲", "終了番号"), c.newEnd) << c.start << ".." << c.end;
        EXPECT_EQ(fstest::iniValue(path, "AVIファイル", "パス"), "a.avi");
    }
}

// RefersToMovie compares only the final file name, matching either slash style and ignoring case.
// An empty path or a different name is not a match.
TEST(Layout, RefersToTheMovieByFileNameIgnoringFolderAndCase)
{
    struct Case {
        std::string text;
        bool refers;
    } cases[] = {
        {fstest::layoutText("D:\\old\\take1.avi"), true},
        {fstest::layoutText("/old/take1.avi"), true},
        {fstest::layoutText(".\\TAKE1.AVI"), true},
        {fstest::layoutText("take1.mv", "1", "2", true), false},
        {fstest::layoutText("take2.avi"), false},
        {fstest::layoutText(""), false},
    };
    // One editor is reused for every case. Each case overwrites the same L.mtvl, so each answer
    // depends only on the text just written.
    qltest::TempFolder dir;
    cEditSyncLayout editor(dir.file("TAKE1.AVI"));
    for (const Case& c : cases) {
        put(dir.file("L.mtvl"), c.text);
        // On failure the message shows the movie path as LayoutMoviePath reads it from the file.
        EXPECT_EQ(editor.RefersToMovie(dir.file("L.mtvl")), c.refers) << LayoutMoviePath(dir.file("L.mtvl"));
    }
    // The same .mv layout that TAKE1.AVI rejected does match an editor built on take1.mv.
    cEditSyncLayout mv(dir.file("take1.mv"));
    put(dir.file("L.mtvl"), fstest::layoutText("take1.mv", "1", "2", true));
    EXPECT_TRUE(mv.RefersToMovie(dir.file("L.mtvl")));
}

// RewriteMoviePath stores only the new file name behind ".\\", dropping its folder. The whole file
// is compared byte for byte, so every other line and the encoding must survive the rewrite.
TEST(Layout, RewriteKeepsTheFileCp932AndEveryOtherLine)
{
    qltest::TempFolder dir;
    const std::string path = dir.file("L.mtvl");
    put(path, fstest::layoutText("take1.mv", "3", "4", true));
    EXPECT_EQ(RewriteMoviePath(path, "/new/place/take2.mv"), S_OK);
    const std::string expected = fstest::layoutText(".\\take2.mv", "3", "4", true);
    EXPECT_EQ(bytesOf(path), expected);
    // A layout whose movie path is empty cannot be rewritten and gives E_FAIL.
    put(path, fstest::layoutText(""));
    EXPECT_EQ(RewriteMoviePath(path, "/x/y.avi"), E_FAIL);
}

TEST(Layout, ACopyNeverReplacesItsSource)
{
    qltest::TempFolder dir;
    const std::string path = dir.file("L.mtvl");
    put(path, fstest::layoutText("a.avi"));
    // Here the call answers S_FALSE, and the layout it was handed keeps its exact bytes.
    EXPECT_EQ(TrimCopyLayoutFile(dir.file("b.avi"), path, 10, 12), S_FALSE);
    EXPECT_EQ(bytesOf(path), fstest::layoutText("a.avi"));
}

// Every id from 0 to 400 is loaded. Unlisted ids must give an empty string, so a new text needs a
// row here.
TEST(StringTable, EveryTextAndTheBoxesThatShowThem)
{
    const std::pair<int, const char*> texts[] = {
        {100, "空になったフォルダの削除"},
        {101, "名前の変更"},
        {102, "現在開いているファイルに上書きすることはできません。"},
        {105, "再生範囲を別名で保存"},
        {200, "削除した動画があったフォルダは空になりました。このフォルダも削除しますか?"},
        {201, "この名前のファイルは既に存在します。上書きしてもよろしいですか?"},
        {202, "指定のフォルダにはミレッタデータが存在します。\nミレッタデータが存在するフォルダには新たな動画を保存することができません。\n別のフォルダを指定してください。"},
        {203, "ミレッタデータを含む動画は、既に動画ファイルが存在するフォルダには保存することができません。\n別のフォルダを選択してください。"},
        {204, "重複する名前のファイルが見つかりました。別の名前を指定するか、別のフォルダを指定してください。"},
        {300, "ファイル名に使用できない文字が含まれています。\n\nファイル名には次の文字は使えません:\n\t\\ / : * ? \" < > |"},
        {301, "ファイル名を入力してください。"},
        {302, "削除に失敗しました。"},
        {303, "エラーが発生したため中止します。"},
        {304, "出力先フォルダが見つかりません。別のプログラムで削除された可能性があります。"},
        {305, "出力先フォルダにアクセスすることができません。"},
        {306, "名前の変更に失敗しました。"},
        {307, "切り出しコピーに失敗しました。"},
        {308, "この映像ファイルでの切り出しコピーはサポートされていません。"},
        {309, "アクセスが拒否されました。別のアプリケーションで開いていないか確認してください。"},
    };
    // For each id, a linear search of the table supplies the expected text, which stays empty when
    // the id is not listed.
    for (int id = 0; id <= 400; ++id) {
        const char* expected = "";
        for (const auto& [listed, text] : texts) {
            if (listed == id)
                expected = text;
        }
        EXPECT_EQ(loadString(id), expected) << id;
    }

    // The recorder captures each message box instead of showing it. It also answers with whatever
    // was scripted.
    ql::ScopedMessageBoxRecorder boxes;
    // Id 103 has no text, yet the call still shows a box with empty text and caption and returns
    // IDOK.
    EXPECT_EQ(ShowErrorMessage(0x1234, 103), IDOK); // no text: an empty box, nothing fails
    boxes->script(IDNO);
    // AskYesNo takes the owner, the text id (201, which is texts[5]) and the caption id (105,
    // which is texts[3]). It returns the scripted IDNO.
    EXPECT_EQ(AskYesNo(0x42, 201, 105), IDNO);
    const std::vector<ql::MessageBoxRequest> shown = boxes->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "");
    EXPECT_EQ(shown[0].caption, "");
    EXPECT_EQ(shown[0].style, MB_ICONERROR | MB_OK);
    // The owner passed as an integer reaches the box as the same pointer value.
    EXPECT_EQ(shown[0].owner, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(shown[1].text, texts[5].second);
    EXPECT_EQ(shown[1].caption, texts[3].second);
    EXPECT_EQ(shown[1].style, MB_ICONWARNING | MB_YESNO);
    EXPECT_EQ(shown[1].owner, reinterpret_cast<void*>(0x42));
}
