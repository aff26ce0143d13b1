// The folder variant of the AVI export dialog: "<source folder> 編集済<n>/<base>.avi", the folder
// picker, and folders that exist only once something is written into them.
#include "movieplaycontrol/export/tests/avi_dialog_fixture.h"

#include <QLabel>
#include <QLineEdit>

using namespace avidialogtest;
using ql::exportui::frmAVIFolderExporterSetting;
using ql::exportui::frmAVIExporterSetting;

namespace {

// Tests of the folder variant of the AVI export dialog. Its text box holds a folder, and
// OutputFileName is that folder plus rec.avi. The proposal numbers past any folder that already
// exists. The picker asks for a folder, and a picked or proposed folder is only made when the
// export writes into it. The fixture's SetUp reopens a two-track recording under the name Rec, and
// it returns early when the base fixture failed or was skipped.
class AviFolderDialogTest : public AviDialogTest {
protected:
    void SetUp() override
    {
        AviDialogTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        player->CloseFile();
        ASSERT_TRUE(openRecording({kTrack0, kTrack1}, 60, "Rec"));
    }

    std::string shownFolder(frmAVIExporterSetting* d)
    {
        return child<QLineEdit>(d, "txtFileName")->text().toStdString();
    }
};

} // namespace

TEST_F(AviFolderDialogTest, ProposesANumberedFolderBesideTheSourceKeepingItsCase)
{
    // An existing folder with number 1, so the proposal must move to number 2.
    fs::create_directory(folder.file("Rec 編集済1"));
    const auto before = filesIn(folder.path());
    frmAVIFolderExporterSetting dialog;
    std::string label, shown;
    std::set<std::string> whileShown, sourceFilesWhileShown;
    EXPECT_FALSE(run(dialog, [&](frmAVIExporterSetting* d) {
        label = child<QLabel>(d, "lblFileName")->text().toStdString();
        shown = shownFolder(d);
        whileShown = filesIn(folder.path());
        sourceFilesWhileShown = filesIn(sourceFolder);
        return false;
    }));
    EXPECT_EQ(label, "出力フォルダ名(&F):");
    // The folder keeps the capital R of Rec, while the AVI inside is named rec.avi.
    EXPECT_EQ(shown, folder.file("Rec 編集済2"));
    EXPECT_EQ(dialog.OutputFileName(), folder.file("Rec 編集済2/rec.avi"));
    EXPECT_EQ(whileShown, before) << "the trial wrote to the proposed path and left nothing";
    // The trial file does not appear beside the source either.
    EXPECT_EQ(sourceFilesWhileShown.count("rec.qlvideo.DUMMY.AVI"), 0u);
}

TEST_F(AviFolderDialogTest, PickingTheProposedFolderKeepsThePathAndMakesItOnlyOnExport)
{
    const std::string proposed = folder.file("Rec 編集済1");
    pickers->script(QString::fromStdString(proposed));
    frmAVIFolderExporterSetting dialog;
    bool existsAfterPicker = true;
    std::string shown;
    ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
        child<QPushButton>(d, "cmdBrowsFileName")->click();
        // Read straight after the picker, before the export; the proposed folder must not exist
        // yet.
        existsAfterPicker = fs::exists(proposed);
        shown = shownFolder(d);
        return true;
    }));
    ASSERT_EQ(pickers->requests().size(), 1u);
    EXPECT_EQ(pickers->requests()[0].kind, ql::forms::FileDialogRequest::Kind::Folder);
    EXPECT_EQ(pickers->requests()[0].title, QStringLiteral("出力先のフォルダを指定してください。"));
    // The picker opens at the proposed folder, although that folder does not exist yet.
    EXPECT_EQ(pickers->requests()[0].initialPath.toStdString(), proposed);
    EXPECT_FALSE(existsAfterPicker) << "made for the picker only, and empty";
    EXPECT_EQ(shown, proposed);
    EXPECT_EQ(dialog.OutputFileName(), proposed + "/rec.avi");
    EXPECT_EQ(probe(proposed + "/rec.avi", 0, "nb_frames"), "20");
}

TEST_F(AviFolderDialogTest, AnotherFolderTakesTheSourceNameAndACancelledPickerLeavesNoFolder)
{
    const std::string other = folder.file("Other");
    fs::create_directory(other);
    // The first pick is cancelled and the second picks Other.
    pickers->script(std::nullopt);
    pickers->script(QString::fromStdString(other));
    frmAVIFolderExporterSetting dialog;
    std::string afterCancel;
    bool proposedLeft = true;
    ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
        child<QPushButton>(d, "cmdBrowsFileName")->click();
        afterCancel = d->OutputFileName();
        // After the cancelled picker the proposed folder does not exist.
        proposedLeft = fs::exists(folder.file("Rec 編集済1"));
        child<QPushButton>(d, "cmdBrowsFileName")->click();
        return true;
    }));
    EXPECT_EQ(afterCancel, folder.file("Rec 編集済1/rec.avi"));
    EXPECT_FALSE(proposedLeft);
    EXPECT_EQ(dialog.OutputFileName(), other + "/rec.avi");
    EXPECT_EQ(probe(other + "/rec.avi", 1, "width"), "32");
    // The export went to Other, so the proposed folder was never made.
    EXPECT_FALSE(fs::exists(folder.file("Rec 編集済1")));
}
