// Renames, copies and deletes an MV set of small pictures (8 x 4, 24 bits) with its information
// file and sound, through the editing exports (rename, a save of the whole range, delete) and
// through the MV file object (RenameMotionFiles, CopyAllMotionFiles, DeleteMotionFiles), at two
// sizes. Each operation is timed against the same files handled by plain tools in the same run:
// rename(2) of every file in a loop, `cp -r` of the set's folder followed by `sync -f` of the copy
// (a copy that is on disk, as ours is when it answers) and `rm -r` of a copy of it. The ratios are
// times, ours over the reference (goal: at most 2; the folder transaction's flushes are part of ours), and the growth of each of our times from the small set to the large one (goal: at
// most 12 for ten times the files).
//
// Usage: mvset_files [--folder DIR] [--small N] [--large N]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apputilities/qlmvfile.h"
#include "avitools/edit_exports.h"
#include "bench/options.h"
#include "bench/ratio.h"
#include "bench/timing.h"
#include "platform/base/diagnostics.h"
#include "platform/com/bstr.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/mv_fixture.h"

namespace {

namespace fs = std::filesystem;
using bench::runTimed;
using bench::seconds;

constexpr int32_t kRate = 100000;

std::string mvHeader(int32_t pictures)
{
    return qltest::mvVersion3Text(8, 4, pictures, std::to_string(double(pictures) / kRate), false, 0, 30,
                                  "00:00:00:00", kRate);
}

// A folder holding only the set base + ".mv", its pictures and its sound.
bool writeSet(const std::string& folder, const std::string& name, int32_t pictures)
{
    fs::create_directories(folder);
    const std::string base = folder + "/" + name;
    return qltest::writeMvPictures(base, 0, pictures) && qltest::writeMvSound(base + ".wav", 1000) &&
           qltest::writeTextFile(base + ".mv", mvHeader(pictures));
}

size_t entries(const std::string& folder)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// rename(2) of every entry of folder whose name starts with from to the same name starting with to.
double renameLoop(const std::string& folder, const std::string& from, const std::string& to)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(from))
            names.push_back(name.substr(from.size()));
    }
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& rest : names) {
        if (::rename((folder + "/" + from + rest).c_str(), (folder + "/" + to + rest).c_str()) != 0)
            return -1;
    }
    return seconds(start);
}

// Each operation starts with nothing left to write back: otherwise the first fsync would also pay
// for the files the operation before it wrote.
double timed(const std::function<bool()>& operation)
{
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    return operation() ? seconds(start) : -1;
}

double toolTimed(const std::vector<std::string>& args)
{
    ::sync();
    return runTimed(args);
}

// cp -r, then one flush of the file system it wrote to.
double durableCopyTimed(const std::string& from, const std::string& to)
{
    const double copy = toolTimed({"cp", "-r", from, to});
    const double flush = runTimed({"sync", "-f", to});
    return copy < 0 || flush < 0 ? -1 : copy + flush;
}

struct Times {
    double ours = -1;
    double reference = -1;
};

struct Results {
    Times exportRename, exportCopy, exportDelete, objectRename, objectCopy, objectDelete;
};

bool valid(const Times& t) { return t.ours > 0 && t.reference > 0; }

// Runs every case on a set of `pictures` files under root; false (with a message) on a failure.
bool measure(const std::string& root, int32_t pictures, Results& r)
{
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const std::string src = root + "/src";
    const std::string copy = root + "/copy";
    const std::string reference = root + "/reference";
    if (!writeSet(src, "a", pictures)) {
        std::fprintf(stderr, "cannot write the set in %s\n", src.c_str());
        return false;
    }
    const size_t files = entries(src);
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    auto check = [&](const char* what, bool done) {
        if (!done)
            std::fprintf(stderr, "%s of %d pictures failed\n", what, pictures);
        return done;
    };

    // Editing exports. The set goes a -> b, the loop takes it back.
    r.exportRename.ours = timed([&] {
        return qlavivb6RenameMovieFile(0, (src + "/a.mv").c_str(), (src + "/b.mv").c_str()) == 1;
    });
    r.exportRename.reference = renameLoop(src, "b", "a");
    fs::create_directory(copy);
    r.exportCopy.ours = timed([&] {
        return qlavivb6TrimMovieFile(0, (src + "/a.mv").c_str(), (copy + "/a.mv").c_str(), 0, pictures - 1, nullptr,
                                     nullptr) == 1;
    });
    r.exportCopy.reference = durableCopyTimed(src, reference);
    if (!check("export copy", entries(copy) == files))
        return false;
    boxes->script(IDNO); // keep the emptied folder
    r.exportDelete.ours = timed([&] { return qlavivb6DeleteMovieFile(0, (copy + "/a.mv").c_str()) == 1; });
    r.exportDelete.reference = toolTimed({"rm", "-r", reference});
    if (!check("export delete", entries(copy) == 0))
        return false;

    // The MV file object.
    auto open = [](const std::string& path) {
        ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
        ql::Bstr name(path);
        return mv && SUCCEEDED(mv->put_FileName(name.get())) ? mv : ql::ComPtr<ql::_qlMVFile>();
    };
    auto call = [](const std::function<HRESULT(VARIANT_BOOL*)>& member) {
        VARIANT_BOOL done = VARIANT_FALSE;
        return SUCCEEDED(member(&done)) && done == VARIANT_TRUE;
    };
    ql::ComPtr<ql::_qlMVFile> source = open(src + "/a.mv");
    if (!check("open", bool(source)))
        return false;
    r.objectRename.ours = timed([&] {
        ql::Bstr target(src + "/b.mv");
        return call([&](VARIANT_BOOL* done) { return source->RenameMotionFiles(target.get(), done); });
    });
    r.objectRename.reference = renameLoop(src, "b", "a");
    source = open(src + "/a.mv");
    r.objectCopy.ours = timed([&] {
        ql::Bstr target(copy + "/a.mv");
        return call([&](VARIANT_BOOL* done) { return source->CopyAllMotionFiles(target.get(), done); });
    });
    r.objectCopy.reference = durableCopyTimed(src, reference);
    if (!check("object copy", entries(copy) == files))
        return false;
    ql::ComPtr<ql::_qlMVFile> copied = open(copy + "/a.mv");
    r.objectDelete.ours = timed([&] { return copied && SUCCEEDED(copied->DeleteMotionFiles()); });
    r.objectDelete.reference = toolTimed({"rm", "-r", reference});
    if (!check("object delete", entries(copy) == 0))
        return false;
    fs::remove_all(root, ignored);

    for (const Times* t : {&r.exportRename, &r.exportCopy, &r.exportDelete, &r.objectRename, &r.objectCopy,
                           &r.objectDelete}) {
        if (!valid(*t)) {
            std::fprintf(stderr, "an operation or its reference failed at %d pictures\n", pictures);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = ".";
    int small = 10000;
    int large = 100000;
    if (!bench::parseOptions(argc, argv, {{"--folder", folder}, {"--small", small}, {"--large", large}}) ||
        small < 10 || large < small) {
        std::fprintf(stderr, "usage: mvset_files [--folder DIR] [--small N] [--large N]\n");
        return 2;
    }
    const std::string root = folder + "/mvset_files";
    Results at[2];
    const int sizes[2] = {small, large};
    for (int i = 0; i < 2; ++i) {
        if (!measure(root, sizes[i], at[i]))
            return 1;
    }
    struct Case {
        const char* label;
        Times Results::*times;
    };
    const Case cases[] = {
        {"export rename", &Results::exportRename}, {"export copy", &Results::exportCopy},
        {"export delete", &Results::exportDelete}, {"object rename", &Results::objectRename},
        {"object copy", &Results::objectCopy},     {"object delete", &Results::objectDelete},
    };
    const char* references[] = {"rename loop", "cp + sync -f", "rm", "rename loop", "cp + sync -f", "rm"};
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (int i = 0; i < 2; ++i) {
            const Times& t = at[i].*cases[c].times;
            std::printf("%s, %d pictures: %.3f s, %s %.3f s\n", cases[c].label, sizes[i], t.ours, references[c],
                        t.reference);
            bench::printRatio("mvset_files",
                              std::string(cases[c].label) + " " + std::to_string(sizes[i]) + " time vs " + references[c],
                              t.ours / t.reference);
        }
        bench::printRatio("mvset_files",
                          std::string(cases[c].label) + " time growth " + std::to_string(small) + " to " +
                              std::to_string(large),
                          (at[1].*cases[c].times).ours / (at[0].*cases[c].times).ours);
        // The file system's own growth on the same files, for reading the one above.
        std::printf("%s: %s time growth %.3f\n", cases[c].label, references[c],
                    (at[1].*cases[c].times).reference / (at[0].*cases[c].times).reference);
    }
    return 0;
}
