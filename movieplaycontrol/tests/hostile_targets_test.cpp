// Every door that writes, in every hostile folder it can meet: a hard or symbolic link at its
// target name to a file of its source's set, to a user's file in another folder or (symbolic)
// to nothing; on the camera card an older file at the target name spelt in another case; on a
// share a target held open, or one whose writes are lost and reported only at close. Each row
// holds the door to three promises: success puts the work in the target; failure leaves every
// folder as it was; and no byte of a file other than the door's own targets ever changes
// (entries, link targets and bytes compared, following nothing).
//
// One fixture per file system, copied for each row; the doors and the folder kinds are data.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apputilities/qlmvfile.h"
#include "avitools/edit_exports.h"
#include "avitools/snapshot.h"
#include "avitools/sync_text.h"
#include "avitools/tests/writers_testutil.h"
#include "kvddata/kvddata.h"
#include "movieplaycontrol/export/frmexportplayrange.h"
#include "movieplaycontrol/export/tests/export_fixture.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/streams.h"
#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "platform/base/guid.h"
#include "platform/com/bstr.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/messagebox.h"
#include "platform/media/mediatype.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fat_image.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/file_bytes.h"
#include "testsupport/fits_writer.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/qt_application.h"
#include "testsupport/require_tool.h"
#include "testsupport/sync_text_writer.h"
#include "testsupport/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// What stands at the door's target name.
enum class Kind {
    free,          // nothing: the door works at all
    hardToSource,  // a hard link to a file of the source's set
    symToSource,   // a symbolic link to it
    hardToOther,   // a hard link to a user's file in another folder
    symToOther,    // a symbolic link to it
    symToNothing,  // a symbolic link into the source's folder, to a name that is not there
    otherCase,     // an older file under the name spelt in another case (the card)
    heldOpen,      // an older file, held open on a share that cannot replace an open file
    lateWriteError // an older file on a share that loses its writes and says so at close
};

const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::free: return "free name";
    case Kind::hardToSource: return "hard link to the source's file";
    case Kind::symToSource: return "symbolic link to the source's file";
    case Kind::hardToOther: return "hard link to a user's file";
    case Kind::symToOther: return "symbolic link to a user's file";
    case Kind::symToNothing: return "dangling symbolic link";
    case Kind::otherCase: return "older file in another case";
    case Kind::heldOpen: return "older file held open";
    case Kind::lateWriteError: return "older file whose writes fail late";
    }
    return "";
}

constexpr const char* kUserFile = "other/user.dat";

// A door: what it writes, where, and how to tell that it did.
struct Door {
    const char* name;
    std::string hostile; // the target name the folder kinds plant at, relative to the row
    std::string source;  // a file of the source's set, for the links to it
    std::vector<std::string> targets; // name prefixes of the entries the door may change
    // Runs the door in the row at root; true when it answered success.
    std::function<bool(const std::string& root)> run;
    // "" when the work is in the target (read at root), else what is missing.
    std::function<std::string(const std::string& root)> work;
    // Writes its file out of order (a header patched after the data): fusefat cannot hold that.
    bool outOfOrder = false;
};

int32_t frameCount(const std::string& path)
{
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    if (!movie)
        return -1;
    const int32_t count = qlmGetFrameCount2(movie);
    qlmRelease2(movie);
    return count;
}

std::string expectFrames(const std::string& path, int32_t frames)
{
    const int32_t count = frameCount(path);
    return count == frames ? ""
                           : path + " (" + std::to_string(qltest::fileBytes(path).size()) + " bytes) opens with " +
                                 std::to_string(count) + " frames, not " + std::to_string(frames);
}

// fn on the movie at path, opened as a version-2 handle; false when it does not open.
bool withMovie(const std::string& path, const std::function<bool(int32_t movie)>& fn)
{
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    const bool done = movie && fn(movie);
    qlmRelease2(movie);
    return done;
}

std::string expectText(const std::string& path, const std::string& text)
{
    const std::string bytes = qltest::fileBytes(path);
    return bytes.find(text) != std::string::npos ? "" : path + " lacks \"" + text + "\"";
}

std::string expectGone(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found ? "" : path + " is still there";
}

std::string both(std::string a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

ql::ComPtr<ql::_qlMVFile> openMvFile(const std::string& path)
{
    ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
    ql::Bstr name(path);
    return mv && mv->put_FileName(name.get()) == S_OK ? mv : nullptr;
}

int32_t mvFileCount(const std::string& path)
{
    const auto mv = openMvFile(path);
    int32_t count = -1;
    if (mv)
        mv->get_NumberOfFile(&count);
    return count;
}

bool mvOperation(const std::string& header, const std::function<HRESULT(ql::_qlMVFile*, VARIANT_BOOL*)>& operation)
{
    const auto mv = openMvFile(header);
    VARIANT_BOOL result = VARIANT_FALSE;
    return mv && operation(mv.get(), &result) == S_OK && result == VARIANT_TRUE;
}

ql::Bstr bstr(const std::string& path)
{
    return ql::Bstr(path);
}

const std::string kComments = "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=1\r\n"
                              "Playback_EndFrame=3\r\n\r\n[Flag]\r\nDeinterlace=0\r\n\r\n[Comment]\r\n1=one\r\n2=two\r\n";

// The sources of every door, and the folders the doors write into.
bool writeFixture(const std::string& root)
{
    for (const char* folder : {"avi", "mv", "qlv", "sync", "spe", "fits", "mvo", "out", "other"})
        if (!fs::create_directory(root + "/" + folder))
            return false;
    const auto made = qltest::writeFixtureAvi(root + "/avi/a.avi", qltest::rawFixture(16, 8, 6, true));
    EXPECT_TRUE(made.ok()) << made.err;
    qltest::MvSet set;
    set.frames = 4;
    qltest::QlvFixture clip;
    clip.frameCount = 4;
    clip.tracks = {qltest::QlvTrack{u"A", 32, 8, 4, 8, ql::guidToBytes(MEDIASUBTYPE_RGB8)}};
    qltest::QlvFixture take;
    take.frameCount = 300;
    take.frameDuration = 333333;
    qltest::SyncTextFixture sync;
    sync.rows = qltest::fieldRows(0, 90, 30);
    sync.startTimeCode = sync.rows.front().timeCode;
    const std::vector<double> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<int64_t> axes = {4, 3};
    const std::vector<qltest::FitsCard> cards = {{"HEAD", "'DU920P_BV'", "head model"}};
    const std::string fits = qltest::fitsFile(-64, axes, cards, qltest::fitsFloatData(-64, samples));
    const uint32_t changes[] = {0, 1, 2};
    // The AVI's comments as the movie library writes them, as the player saves them on closing.
    const auto normalise = [](const std::string& movie) {
        const int32_t handle = qlmMovieFromFile2(movie.c_str());
        const bool saved = handle && qlmSetComment2Ex(handle, 1, "one") == S_OK && qlmSaveComments2Ex(handle) == S_OK;
        qlmRelease2(handle);
        return saved;
    };
    const std::string syncLines = qltest::du920pSyncFile(0, 0, changes);
    return made.ok() && exporttest::writeKvd(root + "/avi/a.kvd", 6) &&
           qltest::writeTextFile(root + "/avi/a.qlcomment", kComments) && normalise(root + "/avi/a.avi") && qltest::writeMvSet(root + "/mv/run", set) &&
           qltest::writeTextFile(root + "/mv/run.qlcomment", kComments) && clip.writeTo(root + "/qlv/clip.qlvideo") &&
           take.writeTo(root + "/sync/take.qlvideo") && qltest::writeSyncText(root + "/sync/s.txt", sync) &&
           qltest::writeFixtureBytes(root + "/spe/DU920P.QLSPE", qltest::qlspeFile(4, 3, samples)) &&
           qltest::writeFixtureBytes(root + "/spe/DU920P_SYNC", syncLines) &&
           qltest::writeFixtureBytes(root + "/spe/f1.fits", fits) &&
           qltest::writeFixtureBytes(root + "/fits/spectra.fits", fits) &&
           qltest::writeFixtureBytes(root + "/fits/DU920P_SYNC", syncLines) &&
           qltest::writeTextFile(root + "/mvo/x.MV",
                                 qltest::mvVersion3Text(8, 4, 4, "0.1333333333333333", false, 0, 30, "00:00:01:05")) &&
           qltest::writeMvPictures(root + "/mvo/x", 0, 4, ".BMP") && qltest::writeMvSound(root + "/mvo/x.WAV", 133) &&
           qltest::writeTextFile(root + "/" + kUserFile, "the user's own file\r\n") &&
           // A user's file beside the movies: a delete leaves the folder, which is not empty.
           qltest::writeTextFile(root + "/avi/keep.dat", "the user's file beside the movie\r\n");
}

// The player, open on the row's AVI, saving its play range (frames 1..3) as out/p.avi.
bool savePlayRange(const std::string& root)
{
    ql::qlPlayer player;
    ql::views::qlVideoStreams grid;
    grid.resize(200, 100);
    if (!player.OpenFile(root + "/avi/a.avi"))
        return false;
    ql::ComPtr<ql::_qlVideo> video;
    if (player.Movie()->get_InternalVideo(video.put()) != S_OK)
        return false;
    grid.setVideo(video.get());
    ql::exportui::frmExportPlayRange dialog;
    const std::string target = root + "/out/p.avi";
    // The name is taken through the file dialog, whose answer the export's check may refuse.
    ql::forms::ScopedFileDialogScript script;
    script->script(QString::fromStdString(target));
    qltest::whenModal<ql::exportui::frmExportPlayRange>([&](ql::exportui::frmExportPlayRange* form) {
        exporttest::child<QPushButton>(form, "cmdBrowsFileName")->click();
        if (form->TargetFileName() == target)
            exporttest::child<QPushButton>(form, "cmdOK")->click();
        if (form->isVisible())
            form->reject();
    });
    return dialog.ShowDialog(nullptr, player, &grid) && dialog.TargetFileName() == target;
}

// One recorder of a plain widget, two frames.
bool snapshot(QWidget* window, const std::string& path)
{
    const int32_t recorder = qlavivb6CreateSnapShot(uintptr_t(window->winId()), path.c_str(), 0.1);
    bool ok = recorder != 0;
    for (int i = 0; ok && i < 2; ++i)
        ok = qlavivb6PushSnapShot(recorder) == 1;
    ok = recorder && qlavivb6StopSnapShot(recorder) == 1 && ok;
    qlavivb6DeleteSnapShot(recorder);
    return ok;
}

bool createSpectra(const std::string& fits)
{
    const int32_t creator = du920pvb6Create(fits.c_str());
    if (!creator)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int32_t status = du920pvb6GetStatus(creator);
    while (status < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        status = du920pvb6GetStatus(creator);
    }
    du920pvb6Delete(creator);
    return status == 3;
}

std::vector<Door> doors(QWidget* window)
{
    using exporttest::Writer;
    const auto exporter = [](Writer writer, const std::string& out) {
        return [writer, out](const std::string& root) {
            return exporttest::write(writer, root + "/avi/a.avi", root + "/" + out, 30, 1, 3, true);
        };
    };
    const auto trim = [](const std::string& source, const std::string& target, int32_t first, int32_t last) {
        return [=](const std::string& root) {
            int32_t video[33] = {1};
            int32_t audio[33] = {1};
            return qlavivb6TrimMovieFile(0, (root + "/" + source).c_str(), (root + "/" + target).c_str(), first, last,
                                         video, audio) == 1;
        };
    };
    const auto frames = [](const std::string& name, int32_t count) {
        return [=](const std::string& root) { return expectFrames(root + "/" + name, count); };
    };
    return {
        {"trim-copy of an AVI", "out/b.avi", "avi/a.avi", {"out/b."}, trim("avi/a.avi", "out/b.avi", 1, 3),
         frames("out/b.avi", 3), true},
        {"trim-copy of an MV set", "out/c.mv", "mv/run.mv", {"out/c"}, trim("mv/run.mv", "out/c.mv", 1, 3),
         frames("out/c.mv", 3)},
        {"trim-copy of a .qlvideo", "out/d.qlvideo", "qlv/clip.qlvideo", {"out/d."},
         trim("qlv/clip.qlvideo", "out/d.qlvideo", 1, 2), frames("out/d.qlvideo", 2), true},
        {"trim-copy of the data files", "out/e.kvd", "avi/a.kvd", {"out/e."},
         [](const std::string& root) {
             return qlavivb6TrimDataFile(0, (root + "/avi/a.avi").c_str(), (root + "/out/e.avi").c_str(), 1, 3) == 1;
         },
         [](const std::string& root) {
             const int32_t count = exporttest::kvdFrames(root + "/out/e.kvd");
             return count == 3 ? "" : "out/e.kvd holds " + std::to_string(count) + " frames";
         }},
        {"trim-copy of the sync files", "out/s.txt", "sync/s.txt", {"out/s.txt"},
         [](const std::string& root) {
             // The trimmer itself: its flat export answers 1 whatever it wrote.
             return ql::avitools::cSyncDataTrimmer(root + "/sync/take.qlvideo")
                        .Trim(root + "/out", "00:00:01:00", "00:00:01:04") == S_OK;
         },
         [](const std::string& root) {
             const size_t rows = qltest::readSyncRows(root + "/out/s.txt").size();
             return rows == 10 ? "" : "out/s.txt holds " + std::to_string(rows) + " rows";
         }},
        {"rename", "avi/f.avi", "avi/a.avi", {"avi/a.", "avi/f."},
         [](const std::string& root) {
             return qlavivb6RenameMovieFile(0, (root + "/avi/a.avi").c_str(), (root + "/avi/f.avi").c_str()) == 1;
         },
         [](const std::string& root) {
             return both(both(expectGone(root + "/avi/a.avi"), expectFrames(root + "/avi/f.avi", 6)),
                         expectText(root + "/avi/f.qlcomment", "one"));
         }},
        {"move", "out/f.kvd", "avi/a.kvd", {"avi/a.", "out/f."},
         [](const std::string& root) {
             return qlavivb6RenameMovieFile(0, (root + "/avi/a.avi").c_str(), (root + "/out/f.avi").c_str()) == 1;
         },
         [](const std::string& root) {
             return both(both(expectGone(root + "/avi/a.avi"), expectFrames(root + "/out/f.avi", 6)),
                         exporttest::kvdFrames(root + "/out/f.kvd") == 6 ? "" : "out/f.kvd is not the tracking data");
         }},
        {"delete", "avi/a.kvd", "avi/a.avi", {"avi/a."},
         [](const std::string& root) { return qlavivb6DeleteMovieFile(0, (root + "/avi/a.avi").c_str()) == 1; },
         [](const std::string& root) {
             return both(expectGone(root + "/avi/a.avi"), expectGone(root + "/avi/a.kvd"));
         }},
        {"stream extractor", "out/h.avi", "avi/a.avi", {"out/h."}, exporter(Writer::Extractor, "out/h.avi"),
         frames("out/h.avi", 3), true},
        {"AVI exporter", "out/h.avi", "avi/a.avi", {"out/h."}, exporter(Writer::ExporterCopy, "out/h.avi"),
         frames("out/h.avi", 3), true},
        {"crop exporter", "out/h.avi", "avi/a.avi", {"out/h."}, exporter(Writer::Crop, "out/h.avi"),
         frames("out/h.avi", 3), true},
        {"snapshot", "out/snap.avi", "avi/a.avi", {"out/snap."},
         [window](const std::string& root) { return snapshot(window, root + "/out/snap.avi"); },
         frames("out/snap.avi", 2), true},
        {"comment save", "mv/run.qlcomment", "mv/run00000.bmp", {"mv/run.qlcomment"},
         [](const std::string& root) {
             return withMovie(root + "/mv/run.mv", [](int32_t movie) {
                 return qlmSetComment2Ex(movie, 2, "newtext") == S_OK && SUCCEEDED(qlmSaveComments2Ex(movie));
             });
         },
         [](const std::string& root) { return expectText(root + "/mv/run.qlcomment", "newtext"); }},
        {"picture save", "out/pic1.bmp", "avi/a.avi", {"out/pic1."},
         [](const std::string& root) {
             const int32_t movie = qlmMovieFromFile((root + "/avi/a.avi").c_str());
             const bool saved = movie && qlmSeek(movie, 1) && qlmSaveAsDIB(movie, (root + "/out/pic1.bmp").c_str()) == 1;
             qlmRelease(movie);
             return saved;
         },
         [](const std::string& root) { return expectText(root + "/out/pic1.bmp", "BM"); }},
        {"picture save of a stream", "out/pic2.bmp", "avi/a.avi", {"out/pic2."},
         [](const std::string& root) {
             return withMovie(root + "/avi/a.avi", [&](int32_t movie) {
                 return qlmSeek2(movie, 1) && qlmSaveAsDIB2(movie, 0, (root + "/out/pic2.bmp").c_str()) == 1;
             });
         },
         [](const std::string& root) { return expectText(root + "/out/pic2.bmp", "BM"); }},
        {"frame list save", "out/list.txt", "mv/run.mv", {"out/list."},
         [](const std::string& root) {
             // The list of the open movie's comments, saved while the movie is open.
             return withMovie(root + "/mv/run.mv", [&](int32_t movie) {
                 int32_t list = 0;
                 const bool saved = qlmFindComments2Ex(movie, "one", &list) == S_OK &&
                                    qlresultSave(list, (root + "/out/list.txt").c_str()) == 1;
                 qlresultDeleteInstance(list);
                 return saved;
             });
         },
         [](const std::string& root) {
             std::string frames;
             withMovie(root + "/mv/run.mv", [&](int32_t movie) {
                 int32_t list = 0; // an empty list to load into
                 if (qlmFindComments2Ex(movie, "nothing like it", &list) == S_OK &&
                     qlresultLoad(list, (root + "/out/list.txt").c_str()) == 1 && qlresultReset(list))
                     frames = std::to_string(qlresultGetCount(list)) + ":" + std::to_string(qlresultNext(list));
                 qlresultDeleteInstance(list);
                 return true;
             });
             return frames == "1:1" ? "" : "out/list.txt reads back as \"" + frames + "\", not frame 1";
         }},
        {"tracking data save", "out/t.kvd", "avi/a.kvd", {"out/t."},
         [](const std::string& root) {
             // Changed before it is saved, so that the copy tells itself from its source.
             cKvdData data;
             if (!data.Load((root + "/avi/a.kvd").c_str()))
                 return false;
             data.SetFramesPerSecond(25);
             return data.SaveAs((root + "/out/t.kvd").c_str());
         },
         [](const std::string& root) {
             cKvdData data;
             return data.Load((root + "/out/t.kvd").c_str()) && data.GetFramesPerSecond() == 25
                        ? ""
                        : "out/t.kvd is not the changed tracking data";
         }},
        {"tracking style save", "out/t.xml", "avi/a.kvd", {"out/t."},
         [](const std::string& root) {
             cKvdData data;
             return data.Load((root + "/avi/a.kvd").c_str()) && data.SaveStyleFile((root + "/out/t.xml").c_str());
         },
         [](const std::string& root) {
             cKvdData data;
             return data.LoadStyleFile((root + "/out/t.xml").c_str()) ? "" : "out/t.xml is not a style file";
         }},
        {"spectrum range", "spe/DU920P.QLSPE.OPT", "spe/DU920P_SYNC", {"spe/DU920P.QLSPE.OPT"},
         [](const std::string& root) {
             const int32_t reader = qlspevb6Create((root + "/spe/DU920P.QLSPE").c_str());
             const double minimum = 0.5, maximum = 2;
             const bool saved = reader && qlspevb6SetGraphViewRange(reader, &minimum, &maximum) != 0;
             qlspevb6Delete(reader);
             return saved;
         },
         [](const std::string& root) { return expectText(root + "/spe/DU920P.QLSPE.OPT", "MINIMUM=0.500000"); }},
        {"spectrum creation", "fits/DU920P.QLSPE", "fits/spectra.fits", {"fits/DU920P.QLSPE"},
         [](const std::string& root) { return createSpectra(root + "/fits/spectra.fits"); },
         [](const std::string& root) {
             const int32_t reader = qlspevb6Create((root + "/fits/DU920P.QLSPE").c_str());
             char title[80] = "";
             if (reader)
                 qlspevb6GetTitleLabel(reader, title);
             qlspevb6Delete(reader);
             return std::string(title).starts_with("DU920P") ? "" : "fits/DU920P.QLSPE is not the new spectra";
         }},
        {"MV file copy", "out/K.MV", "mvo/x.MV", {"out/K"},
         [](const std::string& root) {
             return mvOperation(root + "/mvo/x.MV", [&](ql::_qlMVFile* mv, VARIANT_BOOL* result) {
                 return mv->CopyAllMotionFiles(bstr(root + "/out/K.MV").get(), result);
             });
         },
         [](const std::string& root) {
             return mvFileCount(root + "/out/K.MV") == 4 && qltest::mvPictureNumber(root + "/out/K00003.BMP") == 3
                        ? ""
                        : "out/K is not the whole set";
         }},
        {"MV file copy of a range", "out/L00000.BMP", "mvo/x00001.BMP", {"out/L"},
         [](const std::string& root) {
             return mvOperation(root + "/mvo/x.MV", [&](ql::_qlMVFile* mv, VARIANT_BOOL* result) {
                 return mv->CopyExtentsMotionFiles(bstr(root + "/out/L.MV").get(), 1, 2, result);
             });
         },
         [](const std::string& root) {
             return mvFileCount(root + "/out/L.MV") == 2 && qltest::mvPictureNumber(root + "/out/L00000.BMP") == 1
                        ? ""
                        : "out/L is not pictures 1..2";
         }},
        {"MV file extract", "mvo/x00000.BMP", "mvo/x00003.BMP", {"mvo/x"},
         [](const std::string& root) {
             return mvOperation(root + "/mvo/x.MV", [](ql::_qlMVFile* mv, VARIANT_BOOL* result) {
                 return mv->ExtractMotionFiles(1, 2, result);
             });
         },
         [](const std::string& root) {
             return mvFileCount(root + "/mvo/x.MV") == 2 && qltest::mvPictureNumber(root + "/mvo/x00000.BMP") == 1 &&
                            qltest::mvPictureNumber(root + "/mvo/x00001.BMP") == 2
                        ? ""
                        : "mvo/x is not pictures 1..2";
         }},
        {"MV file rename", "out/M.WAV", "mvo/x.WAV", {"mvo/x", "out/M"},
         [](const std::string& root) {
             return mvOperation(root + "/mvo/x.MV", [&](ql::_qlMVFile* mv, VARIANT_BOOL* result) {
                 return mv->RenameMotionFiles(bstr(root + "/out/M.MV").get(), result);
             });
         },
         [](const std::string& root) {
             return both(expectGone(root + "/mvo/x.MV"),
                         qltest::mvSoundFrames(root + "/out/M.WAV").size() == 133 && mvFileCount(root + "/out/M.MV") == 4
                             ? ""
                             : "out/M is not the set");
         }},
        {"player's play-range save", "out/p.qlcomment", "avi/a.qlcomment", {"out/p."}, savePlayRange,
         [](const std::string& root) {
             // Frames 1 and 2 of the source are 0 and 1 of the copy.
             return both(expectFrames(root + "/out/p.avi", 3), expectText(root + "/out/p.qlcomment", "1 = two"));
         },
         true},
    };
}

// Where the rows run: root is the path the doors are given; store the same folder as the file
// system holds it (the share's backing folder), where rows are made and looked at.
struct Place {
    std::string name;
    std::string root;
    std::string store;
    bool ignoresCase = false;
    std::vector<Kind> kinds;
    // Holds only files written front to back (fusefat): the doors that write out of order are
    // not run here, but on the card's model.
    bool inOrderOnly = false;
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The name with the case of its file name's letters swapped.
std::string otherCase(const std::string& name)
{
    std::string swapped = name;
    for (size_t i = name.rfind('/') + 1; i < name.size(); ++i) {
        const unsigned char c = uint8_t(name[i]);
        swapped[i] = char(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    }
    return swapped;
}

std::string linkText(const std::string& to, const std::string& at)
{
    return fs::path(to).lexically_relative(fs::path(at).parent_path()).string();
}

// Puts the kind's entry at the door's target name in the row (store side); "" or why not.
std::string plant(Kind kind, const Door& door, const std::string& row)
{
    const std::string at = row + "/" + door.hostile;
    std::error_code error;
    const auto replace = [&] { fs::remove(at, error); };
    const auto older = [&] {
        if (!fs::exists(at, error))
            qltest::putFile(at, qltest::fileBytes(row + "/" + door.source));
    };
    switch (kind) {
    case Kind::free: break;
    case Kind::hardToSource: replace(); fs::create_hard_link(row + "/" + door.source, at, error); break;
    case Kind::symToSource: replace(); fs::create_symlink(linkText(door.source, door.hostile), at, error); break;
    case Kind::hardToOther: replace(); fs::create_hard_link(row + "/" + kUserFile, at, error); break;
    case Kind::symToOther: replace(); fs::create_symlink(linkText(kUserFile, door.hostile), at, error); break;
    case Kind::symToNothing: {
        replace();
        const std::string missing = fs::path(door.source).parent_path().string() + "/zz" + fs::path(door.hostile).extension().string();
        fs::create_symlink(linkText(missing, door.hostile), at, error);
        break;
    }
    case Kind::otherCase: {
        older();
        const std::string bytes = qltest::fileBytes(at);
        replace();
        qltest::putFile(row + "/" + otherCase(door.hostile), bytes);
        break;
    }
    case Kind::heldOpen:
    case Kind::lateWriteError: older(); break;
    }
    return error ? error.message() : "";
}

// A plain copy of a folder of plain files (a card's file system copies nothing else).
void copyTree(const std::string& from, const std::string& to)
{
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            copyTree(entry.path().string(), to + "/" + name);
        else
            qltest::putFile(to + "/" + name, qltest::fileBytes(entry.path().string()));
    }
}

bool isStaging(const std::string& name)
{
    return name.find(".qlsave-") != std::string::npos;
}

// The names of the entries that differ, those the door may change left out.
std::string changed(const qltest::FolderSnapshot& before, const qltest::FolderSnapshot& after,
                    const std::function<bool(const std::string&)>& mayChange)
{
    std::string found;
    const auto look = [&](const qltest::FolderSnapshot& a, const qltest::FolderSnapshot& b, const char* missing) {
        for (const auto& [name, value] : a) {
            if (isStaging(name) || mayChange(name))
                continue;
            const auto other = b.find(name);
            if (other == b.end())
                found += " " + name + missing;
            else if (other->second != value && &a == &before)
                found += " " + name + " (changed)";
        }
    };
    look(before, after, " (gone)");
    look(after, before, " (new)");
    return found;
}

class HostileTargets : public ::testing::TestWithParam<const char*> {
protected:
    void runTable(const Place& place)
    {
        qltest::ScopedApplication app;
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        QWidget window;
        window.resize(32, 16);
        const std::string base = place.store + "/base";
        ASSERT_TRUE(fs::create_directory(base));
        ASSERT_TRUE(writeFixture(base));
        const std::vector<Door> table = doors(&window);
        int number = 0;
        for (const Kind kind : place.kinds) {
            for (const Door& door : table) {
                if (place.inOrderOnly && door.outOfOrder)
                    continue;
                SCOPED_TRACE(place.name + ", " + nameOf(kind) + " at " + door.hostile + ": " + door.name);
                const std::string row = "row" + std::to_string(++number);
                copyTree(base, place.store + "/" + row);
                runRow(place, kind, door, row);
                std::error_code ignored;
                fs::remove_all(place.store + "/" + row, ignored);
            }
        }
    }

    void runRow(const Place& place, Kind kind, const Door& door, const std::string& row)
    {
        const std::string stored = place.store + "/" + row, given = place.root + "/" + row;
        const std::string planted = plant(kind, door, stored);
        ASSERT_EQ(planted, "") << "the folder kind cannot be made here";
        const qltest::FolderSnapshot before = qltest::entrySnapshot(stored);
        int held = -1;
        if (kind == Kind::heldOpen) {
            held = ::open((given + "/" + door.hostile).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
        }
        const bool succeeded = door.run(given);
        if (held >= 0)
            ::close(held);
        const qltest::FolderSnapshot after = qltest::entrySnapshot(stored);
        const std::string work = door.work(stored);
        if (kind == Kind::free) {
            EXPECT_TRUE(succeeded) << "a door that never works keeps every promise: " << work;
        }

        const auto mayChange = [&](const std::string& name) {
            const auto same = [&](const std::string& a, const std::string& b) {
                return place.ignoresCase ? lower(a) == lower(b) : a == b;
            };
            const auto startsWith = [&](const std::string& prefix) { return same(name.substr(0, prefix.size()), prefix); };
            if (same(name, door.hostile) || (kind == Kind::symToOther && name == kUserFile))
                return true; // a writer that follows links writes the user's file the name names
            return std::any_of(door.targets.begin(), door.targets.end(), startsWith);
        };
        if (succeeded) {
            EXPECT_EQ(work, "") << "success without the work in the target";
            EXPECT_EQ(changed(before, after, mayChange), "") << "files beside the targets changed";
        } else {
            EXPECT_EQ(changed(before, after, [](const std::string&) { return false; }), "")
                << "a failure changed the folders";
        }
        for (const auto& entry : fs::directory_iterator(stored))
            EXPECT_EQ(qltest::strayLeftovers(entry.path().string(), !succeeded), "") << entry.path();
    }
};

const std::vector<Kind> kLinkKinds = {Kind::free, Kind::hardToSource, Kind::symToSource, Kind::hardToOther,
                                      Kind::symToOther, Kind::symToNothing};

TEST_P(HostileTargets, EveryDoorKeepsItsThreePromises)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string where = GetParam();
    if (where == "local") {
        qltest::TempFolder folder;
        runTable({"local folder", folder.path(), folder.path(), false, kLinkKinds});
    } else if (where == "card") {
        // The card as a writer meets FAT, every door on it. No links on a card: the rows of the
        // link kinds are not built there.
        qltest::ShareBehaviour behaviour;
        behaviour.card = true;
        qltest::FuseMount card(behaviour);
        QLTEST_REQUIRE_FUSE_MOUNT(card);
        runTable({"camera card", card.path(), card.path(), true, {Kind::free, Kind::otherCase}});
    } else if (where == "fusefatCard") {
        // A real FAT driver, fusefat. A small write at an earlier offset lands further on in
        // fusefat (and its next write fails), so a file written out of order (an AVI, a
        // ".qlvideo": their headers are patched after the data) is not what the writer wrote:
        // those doors run only on the card above.
        qltest::FatImage card;
        QLTEST_REQUIRE_FAT_IMAGE(card);
        runTable({"camera card (fusefat)", card.path(), card.path(), true, {Kind::free, Kind::otherCase}, true});
    } else if (where == "busyShare") {
        qltest::ShareBehaviour behaviour;
        behaviour.busyOpen = true;
        qltest::FuseMount share(behaviour);
        QLTEST_REQUIRE_FUSE_MOUNT(share);
        std::vector<Kind> kinds = kLinkKinds;
        kinds.push_back(Kind::heldOpen);
        runTable({"share", share.path(), share.backing(), false, kinds});
    } else {
        qltest::ShareBehaviour behaviour;
        for (const Door& door : doors(nullptr))
            behaviour.lateWriteErrors.push_back(fs::path(door.hostile).filename().string());
        qltest::FuseMount share(behaviour);
        QLTEST_REQUIRE_FUSE_MOUNT(share);
        runTable({"share losing writes", share.path(), share.backing(), false, {Kind::lateWriteError}});
    }
}

INSTANTIATE_TEST_SUITE_P(On, HostileTargets, ::testing::Values("local", "card", "fusefatCard", "busyShare", "lateShare"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
