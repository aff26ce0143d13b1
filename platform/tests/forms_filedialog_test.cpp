/*
 * Tests the file-dialog layer. parseFileFilter splits a pipe-separated filter into description and
 * pattern pairs, fileFilterAccepts and qtNameFilter match names in any case, and fileDialogs()
 * returns the service that run() goes through. ScopedFileDialogScript replaces that service with
 * queued answers and records each request. QtFileDialogService shows a real QFileDialog, which the
 * tests drive through whenModal. The fixture creates three empty files in a temporary folder and
 * builds requests that start there. Its filterIndex 1 selects the MV pair, as the listed names
 * show.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include "testsupport/qt_application.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/filedialog.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::forms::FileDialogRequest;
using ql::forms::fileDialogs;
using ql::forms::parseFileFilter;

// One parameter row: a filter text, a file name, and whether the first pair of that filter accepts
// the name.
struct FilterCase {
    const char* filter;
    const char* name;
    bool accepted;
};

class FormsFileFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FormsFileFilter, MatchesExtensionsInAnyCase)
{
    const FilterCase& c = GetParam();
    const auto filters = parseFileFilter(QString::fromUtf8(c.filter));
    ASSERT_FALSE(filters.empty());
    // Only the first parsed pair is checked.
    EXPECT_EQ(ql::forms::fileFilterAccepts(filters.front(), QString::fromUtf8(c.name)), c.accepted) << c.name;
}

// Rows cover case-insensitive extensions, a trailing extra extension, a missing dot, a filter with
// two patterns, and *.* matching a name with no extension. They also show that ? matches exactly
// one character: five after "clip" fit CLIP00012 but not clip0012.
INSTANTIATE_TEST_SUITE_P(Names, FormsFileFilter,
                         ::testing::Values(FilterCase{"MV ファイル (*.mv)|*.mv", "A.MV", true},
                                           FilterCase{"MV ファイル (*.mv)|*.mv", "b.mv", true},
                                           FilterCase{"MV ファイル (*.mv)|*.mv", "c.avi", false},
                                           FilterCase{"MV ファイル (*.mv)|*.mv", "a.mv.bak", false},
                                           FilterCase{"MV ファイル (*.mv)|*.mv", "amv", false},
                                           FilterCase{"動画|*.avi;*.MV", "x.Avi", true},
                                           FilterCase{"動画|*.avi;*.MV", "x.mv", true},
                                           FilterCase{"すべて|*.*", "noextension", true},
                                           FilterCase{"番号|clip?????.bmp", "CLIP00012.BMP", true},
                                           FilterCase{"番号|clip?????.bmp", "clip0012.bmp", false}));

TEST(FormsFileDialog, FilterTextSplitsIntoPairs)
{
    // Descriptions and patterns alternate, and semicolons separate patterns within one pair. The
    // trailing "dangling" has no pattern and is dropped, leaving two pairs.
    const auto filters = parseFileFilter(QString::fromUtf8("AVI|*.avi|MV|*.mv;*.bmp|dangling"));
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1].description, "MV");
    EXPECT_EQ(filters[1].patterns, (QStringList{"*.mv", "*.bmp"}));
    // The Qt form keeps the description and spells the pattern so that any case matches.
    const QString qt = ql::forms::qtNameFilter(filters[1]);
    EXPECT_TRUE(qt.startsWith("MV ("));
    // The pattern is the text after "(" up to the first space. Because the converted regular
    // expression is case-sensitive, matching "A.MV" proves the pattern itself covers upper case.
    const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(
        qt.section('(', 1).section(' ', 0, 0)));
    EXPECT_TRUE(wildcard.match("A.MV").hasMatch());
    // An empty filter text gives no pairs.
    EXPECT_TRUE(parseFileFilter("").empty());
}

TEST(FormsFileDialog, ScriptedAnswersComeBackInOrder)
{
    ql::forms::ScopedFileDialogScript script;
    // Answers are consumed in the order scripted: a path, then a cancel.
    script->script(QString("/data/take1.mv"));
    script->script(std::nullopt);
    FileDialogRequest save;
    save.kind = FileDialogRequest::Kind::Save;
    save.title = "保存";
    save.filter = "MV|*.mv";
    EXPECT_EQ(fileDialogs().run(save), QString("/data/take1.mv"));
    EXPECT_EQ(fileDialogs().run(save), std::nullopt);
    // Once the script runs out, run() answers nothing but still records the request: three
    // requests for two answers.
    EXPECT_EQ(fileDialogs().run(save), std::nullopt);
    ASSERT_EQ(script->requests().size(), 3u);
    EXPECT_EQ(script->requests()[0].title, QString::fromUtf8("保存"));
    EXPECT_EQ(script->requests()[0].kind, FileDialogRequest::Kind::Save);
}

class FormsQtFileDialog : public ::testing::Test {
protected:
    FormsQtFileDialog()
    {
        for (const char* name : {"A.MV", "b.mv", "c.avi"}) {
            QFile file(QString::fromStdString(m_folder.file(name)));
            // Opening for writing creates each file empty; the QFile closes it when it leaves
            // scope.
            file.open(QIODevice::WriteOnly);
        }
    }
    QString path(const char* name) const { return QString::fromStdString(m_folder.file(name)); }
    FileDialogRequest request(FileDialogRequest::Kind kind) const
    {
        FileDialogRequest r;
        r.kind = kind;
        r.title = "t";
        r.initialPath = QString::fromStdString(m_folder.path());
        r.filter = QString::fromUtf8("AVI|*.avi|MV ファイル (*.mv)|*.mv");
        r.filterIndex = 1;
        return r;
    }

    qltest::ScopedApplication m_app;
    qltest::TempFolder m_folder;
    ql::forms::QtFileDialogService m_service;
};

// The names the dialog lists, once its model has read the folder.
QStringList listed(QFileDialog* dialog)
{
    // The list view is found by its object name, which exists only in Qt's own widget dialog.
    auto* view = dialog->findChild<QAbstractItemView*>("listView");
    QStringList names;
    // The model reads the folder asynchronously, so rows are polled every 10 ms, up to 200 tries,
    // until any appear.
    for (int attempt = 0; attempt < 200 && names.isEmpty(); ++attempt) {
        QTest::qWait(10);
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
    }
    // Sorted so the comparison does not depend on listing order.
    names.sort();
    return names;
}

TEST_F(FormsQtFileDialog, OpenListsTheFilteredFilesAndReturnsTheChoice)
{
    QStringList shown;
    bool native = true;
    qltest::whenModal<QFileDialog>([&](QFileDialog* dialog) {
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        shown = listed(dialog);
        // As the user types it: selectFile() leaves a focused name box alone.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("A.MV");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The typed name resolves against the start folder to the full path.
    EXPECT_EQ(m_service.run(request(FileDialogRequest::Kind::Open)), path("A.MV"));
    EXPECT_FALSE(native);
    // The MV filter hides c.avi and lists both case forms of .mv.
    EXPECT_EQ(shown, (QStringList{"A.MV", "b.mv"}));

    qltest::whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(m_service.run(request(FileDialogRequest::Kind::Open)), std::nullopt);
}

TEST_F(FormsQtFileDialog, SaveAddsTheExtensionAndAsksBeforeOverwriting)
{
    qltest::whenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("new");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // A bare name gets the selected filter's extension, giving new.mv.
    EXPECT_EQ(m_service.run(request(FileDialogRequest::Kind::Save)), path("new.mv"));

    // Existing file: No shows the dialog again, Yes takes it.
    ql::ScopedMessageBoxRecorder boxes;
    // Answers for the overwrite prompt: No first, then Yes.
    boxes->script(IDNO);
    boxes->script(IDYES);
    int shown = 0;
    std::function<void(QFileDialog*)> pick = [&](QFileDialog* dialog) {
        // The first pass queues the same handler again before accepting, so the second showing is
        // answered too.
        if (++shown == 1)
            qltest::whenModal<QFileDialog>(pick);
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("b.mv");
        QMetaObject::invokeMethod(dialog, "accept");
    };
    qltest::whenModal<QFileDialog>(pick);
    EXPECT_EQ(m_service.run(request(FileDialogRequest::Kind::Save)), path("b.mv"));
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[0].text, "b.mv は既に存在します。\n上書きしますか?");
    // The prompt has Yes and No with a warning icon, and No is the default button.
    EXPECT_EQ(boxes->shown()[0].style, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
}

TEST(FormsQtFileDialogHeadless, NothingWithoutApplication)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    qltest::DebugRecorder debug;
    ql::forms::QtFileDialogService service;
    // An empty request with no application yields nothing and logs.
    EXPECT_EQ(service.run({}), std::nullopt);
    EXPECT_TRUE(debug.any("could not be created"));
}

} // namespace
