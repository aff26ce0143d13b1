#include "movieplaycontrol/player/file_error_text.h"

#include <cstdio>

namespace ql {

std::string fileErrorText(HRESULT failure)
{
    // A read-only mount (EROFS) and another user's folder (EACCES, EPERM) both arrive as this.
    if (failure == E_ACCESSDENIED)
        return "書き込みが許可されていません（読み取り専用のフォルダーやディスク、他のユーザーのフォルダー）。";
    if (failure == HRESULT_FROM_WIN32(ERROR_DISK_FULL))
        return "ディスクの空き容量が足りません。";
    if (failure == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) || failure == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return "フォルダーが見つかりません。";
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(failure));
    return std::string("エラーが発生しました（エラー コード ") + code + "）。";
}

} // namespace ql
