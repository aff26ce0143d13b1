/*
 * Checks ShowFolderBrowser against a scripted folder dialog: the one request it makes must be a
 * Folder request with the given title and the initial folder without a trailing slash, an empty
 * folder becoming "/". The chosen folder comes back with exactly one trailing slash, or empty for
 * a nullopt or empty answer.
 */
#include <gtest/gtest.h>

#include "movieplaycontrol/export/folder_browser.h"
#include "platform/forms/filedialog.h"

namespace {

using ql::exportui::kFolderBrowserNewStyle;
using ql::exportui::kFolderBrowserTitle;
using ql::exportui::ShowFolderBrowser;
using Kind = ql::forms::FileDialogRequest::Kind;

TEST(FolderBrowser, SelectsTheInitialFolderAndAnswersWithATrailingSlash)
{
    struct Case {
        std::string initial;
        QString selected;
        std::optional<QString> answer;
        std::string expected;
    } cases[] = {
        {"/d/", "/d", QString("/d/new"), "/d/new/"},
        {"/d", "/d", QString("/d/"), "/d/"},
        {"", "/", QString("/"), "/"},
        {"/", "/", std::nullopt, ""},
        {"/d/", "/d", QString(""), ""},
    };
    // Each case gets its own script, so requests() holds only this case's request.
    for (const Case& c : cases) {
        ql::forms::ScopedFileDialogScript script;
        script->script(c.answer);
        EXPECT_EQ(ShowFolderBrowser(nullptr, kFolderBrowserTitle, c.initial, kFolderBrowserNewStyle), c.expected)
            << c.initial;
        ASSERT_EQ(script->requests().size(), 1u);
        const auto& request = script->requests().front();
        EXPECT_EQ(request.kind, Kind::Folder);
        EXPECT_EQ(request.initialPath, c.selected) << c.initial;
        EXPECT_EQ(request.title, QString::fromUtf8(kFolderBrowserTitle));
    }
}

} // namespace
