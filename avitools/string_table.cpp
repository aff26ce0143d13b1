/*
 * Looks up message texts by numeric id in a constant table and shows them in message boxes.
 * ShowErrorMessage and AskYesNo both load their texts through loadString and pass the owner's
 * integer id to messageBox as a pointer.
 */
#include "avitools/string_table.h"

#include <string_view>

#include "platform/base/diagnostics.h"

namespace ql::avitools {
namespace {

struct Entry {
    int id;
    std::string_view text;
};

// The lookup scans in order, so if ids were duplicated the first entry would win.
constexpr Entry kStrings[] = {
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

// The integer is reinterpreted bit for bit, with no lookup of a widget.
void* ownerPointer(uintptr_t owner) { return reinterpret_cast<void*>(owner); }

} // namespace

std::string loadString(int id)
{
    for (const Entry& entry : kStrings) {
        if (entry.id == id)
            return std::string(entry.text);
    }
    // An unlisted id gives an empty string, so a box shows empty text or caption instead of
    // failing.
    return {};
}

int ShowErrorMessage(uintptr_t owner, int id)
{
    return messageBox(ownerPointer(owner), loadString(id), "", MB_ICONERROR | MB_OK);
}

int AskYesNo(uintptr_t owner, int textId, int captionId)
{
    return messageBox(ownerPointer(owner), loadString(textId), loadString(captionId), MB_ICONWARNING | MB_YESNO);
}

} // namespace ql::avitools
