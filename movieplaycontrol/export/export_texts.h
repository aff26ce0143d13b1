#pragma once
// Texts that more than one of the save dialogs shows.
namespace ql::exportui {

inline constexpr const char* kFormatExportCaption = "再生範囲の形式を変更して保存";
inline constexpr const char* kAccessDenied =
    "アクセスが拒否されました。別のアプリケーションで開いていないか確認してください。";
inline constexpr const char* kCopyFailed = "エラーが発生したため終了しました。";

} // namespace ql::exportui
