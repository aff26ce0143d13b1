// qlMVFile: operations on the whole file set. Every check that may refuse runs before the first
// file is written; each operation prepares its new files beside their places and then replaces
// the old ones as a whole, so that a failure leaves the folders as they were.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "apputilities/automation_error.h"
#include "apputilities/mvfile_object.h"
#include "apputilities/mvfiles.h"
#include "apputilities/mvheader.h"
#include "platform/kernel/files.h"
#include "wavecompo/wavecompo.h"

namespace ql::apputil {

namespace {

using IdentitySet = std::set<std::pair<uint64_t, uint64_t>>;

void addIdentity(IdentitySet& ids, const std::string& path)
{
    if (std::optional<FileIdentity> id = fileIdentity(path))
        ids.emplace(id->device, id->inode);
}

bool isIn(const IdentitySet& ids, const std::string& path)
{
    std::optional<FileIdentity> id = fileIdentity(path);
    return id && ids.count({id->device, id->inode}) != 0;
}

// Every file of the source set by identity, so that another spelling, a link or a
// case-insensitive file system cannot make a target name reach one of them.
IdentitySet identitiesOf(const std::string& fileName, const SetFiles& source)
{
    IdentitySet ids;
    addIdentity(ids, fileName);
    for (const auto& [n, path] : source.allPictures)
        addIdentity(ids, path);
    for (const std::string& path : source.sounds)
        addIdentity(ids, path);
    for (const std::string& path : source.headers)
        addIdentity(ids, path);
    return ids;
}

// A picture to place: the existing source file and the name it gets.
struct Placement {
    std::string from;
    std::string to;
};

// Pictures first..last that exist, renumbered from 0 when renumber is set.
std::vector<Placement> placePictures(const SetFiles& source, int32_t first, int32_t last,
                                     const std::string& targetBase, bool renumber)
{
    std::vector<Placement> plan;
    for (auto it = source.pictures.lower_bound(first); it != source.pictures.end() && it->first <= last; ++it) {
        int32_t number = renumber ? it->first - first : it->first;
        plan.push_back({it->second, targetBase + pictureNumberText(number) + ".BMP"});
    }
    return plan;
}

// True when anything the operation would delete or write at the target is a source file.
bool reachesSource(const IdentitySet& source, const std::string& targetMv, const std::string& targetBase,
                   const std::vector<Placement>& pictures)
{
    for (const std::string& path : deletableFiles(listSet(targetBase))) {
        if (isIn(source, path))
            return true;
    }
    if (isIn(source, targetMv) || isIn(source, targetBase + ".WAV"))
        return true;
    for (const Placement& p : pictures) {
        if (isIn(source, p.to))
            return true;
    }
    return false;
}

void deleteTargetSet(const std::string& targetBase)
{
    for (const std::string& path : deletableFiles(listSet(targetBase)))
        removeFile(path);
}

// The sound cuts of a range, in milliseconds of the sound as each cut finds it.
struct SoundCut {
    int64_t headTo = 0;    // cut [0, headTo) first; 0 = none
    int64_t tailFrom = -1; // then cut [tailFrom, end); -1 = none

    bool any() const { return headTo > 0 || tailFrom >= 0; }
};

int64_t wholeMs(double ms)
{
    if (!(std::fabs(ms) < 9e18))
        raise(basic::kOverflow);
    return int64_t(ms);
}

SoundCut soundCutOf(const MvState& s, int32_t from, int32_t to)
{
    SoundCut cut;
    if (from != 0)
        cut.headTo = std::max<int64_t>(0, wholeMs(std::trunc(millisecondsFromFileNumber(s, from))));
    if (to < s.endFileNumber) {
        int32_t after = add32(sub32(to, from), 2);
        cut.tailFrom = std::max<int64_t>(0, wholeMs(std::ceil(millisecondsFromFileNumber(s, after))));
    }
    return cut;
}

void cutSound(const std::string& path, const SoundCut& cut)
{
    if (cut.headTo > 0)
        check(wave::cutWaveFile(path.c_str(), 0, cut.headTo));
    if (cut.tailFrom >= 0) {
        // The only invalid argument left is a start beyond the end: nothing to cut there.
        HRESULT hr = wave::cutWaveFile(path.c_str(), cut.tailFrom, -1);
        if (hr != E_INVALIDARG)
            check(hr);
    }
}

bool validRange(const MvState& s, int32_t from, int32_t to)
{
    return s.startFileNumber <= from && from <= to && to <= s.endFileNumber;
}

HRESULT answerBool(VARIANT_BOOL* result, bool value)
{
    *result = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Sound that a range copy must cut is tried first, so that a sound the cutter refuses (damaged,
// float, extensible) stops the operation before any file is written.
void requireCuttableSound(const SetFiles& source, const SoundCut& cut)
{
    if (source.sounds.empty() || !cut.any())
        return;
    // An empty range only reads the sound: the cutter answers S_FALSE without writing.
    check(wave::cutWaveFile(source.sounds.front().c_str(), 0, 0));
}

// One change to the files of a folder, made as a whole. New files are written into a hidden
// staging folder beside their places; apply() sets the files they replace, and the files to
// remove, aside into it and then moves the new ones in. Until finish(), destroying the change
// puts every file back where it was and removes the staging folder.
class FolderChange {
public:
    FolderChange(const std::string& folder, const char* purpose) : m_staging(makeStagingFolder(folder, purpose)) {}
    ~FolderChange()
    {
        if (m_finished)
            return;
        // Best effort: the work already failed, and a destructor must not throw.
        for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it)
            ql::renameFile(it->to, it->from, true);
        for (const Move& m : m_new)
            ql::deleteFile(m.from);
        // Fails, keeping them, when a set-aside file could not be put back.
        ql::removeFolder(m_staging);
    }
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;

    // Where to write a new file that apply() moves to place.
    std::string stage(const std::string& place)
    {
        m_new.push_back({m_staging + "/n" + std::to_string(m_new.size()), place});
        return m_new.back().from;
    }
    void remove(const std::string& path) { m_removals.push_back(path); }

    void apply()
    {
        std::vector<std::string> aside = m_removals;
        for (const Move& m : m_new) {
            if (folderExists(m.to))
                raise(hresultFromErrno(EISDIR));
            if (fileExists(m.to))
                aside.push_back(m.to);
        }
        std::sort(aside.begin(), aside.end());
        aside.erase(std::unique(aside.begin(), aside.end()), aside.end());
        for (const std::string& path : aside) {
            if (!fileExists(path))
                continue;
            moveInto(path, m_staging + "/o" + std::to_string(m_moved.size()));
        }
        for (const Move& m : m_new)
            moveInto(m.from, m.to);
    }

    void finish()
    {
        m_finished = true;
        // The change is made; what was set aside goes, and a leftover only costs space.
        for (const Move& m : m_moved) {
            if (m.to.compare(0, m_staging.size(), m_staging) == 0)
                ql::deleteFile(m.to);
        }
        ql::removeFolder(m_staging);
    }

private:
    struct Move {
        std::string from;
        std::string to;
    };

    void moveInto(const std::string& from, const std::string& to)
    {
        check(ql::renameFile(from, to, false));
        m_moved.push_back({from, to});
    }

    std::string m_staging;
    std::vector<Move> m_new; // staged file -> place
    std::vector<std::string> m_removals;
    std::vector<Move> m_moved; // every rename apply() made, in order
    bool m_finished = false;
};

} // namespace

HRESULT MVFileObject::RenameMotionFiles(BSTR newMVFileName, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    return guarded([&] {
        const std::string target = bstrToUtf8(newMVFileName);
        if (m_state.fileName.empty() || !isInformationFileName(target))
            return;
        const std::string targetBase = basePathOf(target);
        const SetFiles source = listSet(m_state.baseName);
        const std::vector<Placement> pictures =
            placePictures(source, m_state.startFileNumber, m_state.endFileNumber, targetBase, false);
        if (reachesSource(identitiesOf(m_state.fileName, source), target, targetBase, pictures))
            return;

        // The set appears under the new name as a whole, then leaves the old one as a whole.
        FolderChange arrive(diskFolderOf(target), "rename");
        FolderChange leave(diskFolderOf(m_state.fileName), "rename");
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            arrive.remove(path);
        linkOrCopyFile(m_state.fileName, arrive.stage(target));
        leave.remove(m_state.fileName);
        for (const Placement& p : pictures) {
            linkOrCopyFile(p.from, arrive.stage(p.to));
            leave.remove(p.from);
        }
        if (!source.sounds.empty()) {
            linkOrCopyFile(source.sounds.front(), arrive.stage(targetBase + ".WAV"));
            leave.remove(source.sounds.front());
        }
        arrive.apply();
        leave.apply();
        arrive.finish();
        leave.finish();
        m_state.fileName = target;
        m_state.filePath = textFolderOf(target);
        m_state.baseName = targetBase;
        answerBool(result, true);
    });
}

HRESULT MVFileObject::ExtractMotionFiles(int32_t fromFileNo, int32_t toFileNo, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    return guarded([&] {
        if (m_state.fileName.empty() || !validRange(m_state, fromFileNo, toFileNo) ||
            (m_state.timeAxisOfDiscontinuity() && fromFileNo % 2 != 0))
            return;
        const SetFiles source = listSet(m_state.baseName);

        // Everything that can fail by arithmetic first.
        MvState next = m_state;
        next.numberOfFile = add32(sub32(toFileNo, fromFileNo), 1);
        next.startFileNumber = 0;
        next.endFileNumber = sub32(toFileNo, fromFileNo);
        next.duration = millisecondsFromFileNumber(m_state, next.numberOfFile) / 1000;
        next.startTimeCode = withPicture(m_state.startTimeCode,
                                         add32(m_state.startTimeCode.picture, pictureOffset(m_state, fromFileNo)));
        next.endTimeCode = withPicture(m_state.endTimeCode,
                                       add32(next.startTimeCode.picture, pictureOffset(next, next.endFileNumber)));
        const std::string header =
            rangeHeaderText(m_state, next.startTimeCode, next.numberOfFile, m_state.pictureInterval);
        const SoundCut cut = soundCutOf(m_state, fromFileNo, toFileNo);
        requireCuttableSound(source, cut);

        // The new numbering, sound and header beside the set; the set is untouched until apply.
        FolderChange change(diskFolderOf(m_state.fileName), "extract");
        for (const auto& [n, path] : source.allPictures) {
            if (n >= m_state.startFileNumber && n <= m_state.endFileNumber)
                change.remove(path);
        }
        for (const Placement& p : placePictures(source, fromFileNo, toFileNo, m_state.baseName, true))
            linkOrCopyFile(p.from, change.stage(p.to));
        if (!source.sounds.empty() && cut.any()) {
            const std::string sound = change.stage(source.sounds.front());
            linkOrCopyFile(source.sounds.front(), sound);
            cutSound(sound, cut);
        }
        check(writeInformationFile(change.stage(m_state.fileName), header));
        change.apply();
        change.finish();

        m_state = std::move(next);
        answerBool(result, true);
    });
}

HRESULT MVFileObject::CopyAllMotionFiles(BSTR distMVFile, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    return guarded([&] {
        const std::string target = bstrToUtf8(distMVFile);
        if (m_state.fileName.empty() || !isInformationFileName(target))
            return;
        const std::string targetBase = basePathOf(target);
        const SetFiles source = listSet(m_state.baseName);
        const std::vector<Placement> pictures =
            placePictures(source, m_state.startFileNumber, m_state.endFileNumber, targetBase, false);
        if (reachesSource(identitiesOf(m_state.fileName, source), target, targetBase, pictures))
            return;

        FolderChange change(diskFolderOf(target), "copy");
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            change.remove(path);
        for (const Placement& p : pictures)
            copyFile(p.from, change.stage(p.to));
        if (!source.sounds.empty())
            copyFile(source.sounds.front(), change.stage(targetBase + ".WAV"));
        copyFile(m_state.fileName, change.stage(target));
        change.apply();
        change.finish();
        answerBool(result, true);
    });
}

HRESULT MVFileObject::CopyExtentsMotionFiles(BSTR distMVFile, int32_t fromFileNo, int32_t toFileNo,
                                             VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    return guarded([&] {
        const std::string target = bstrToUtf8(distMVFile);
        if ((m_state.timeAxisOfDiscontinuity() && fromFileNo % 2 != 0) || m_state.fileName.empty() ||
            !isInformationFileName(target) || !validRange(m_state, fromFileNo, toFileNo))
            return;
        const std::string targetBase = basePathOf(target);
        const SetFiles source = listSet(m_state.baseName);
        const std::vector<Placement> pictures = placePictures(source, fromFileNo, toFileNo, targetBase, true);

        const TimeCodeValue rangeStart = withPicture(
            m_state.startTimeCode, add32(m_state.startTimeCode.picture, pictureOffset(m_state, fromFileNo)));
        const int32_t count = add32(sub32(toFileNo, fromFileNo), 1);
        const std::string header = rangeHeaderText(m_state, rangeStart, count, m_state.pictureInterval);
        const SoundCut cut = soundCutOf(m_state, fromFileNo, toFileNo);
        if (reachesSource(identitiesOf(m_state.fileName, source), target, targetBase, pictures))
            return;
        requireCuttableSound(source, cut);

        FolderChange change(diskFolderOf(target), "copy");
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            change.remove(path);
        for (const Placement& p : pictures)
            copyFile(p.from, change.stage(p.to));
        if (!source.sounds.empty()) {
            const std::string sound = change.stage(targetBase + ".WAV");
            copyFile(source.sounds.front(), sound);
            cutSound(sound, cut);
        }
        check(writeInformationFile(change.stage(target), header));
        change.apply();
        change.finish();
        m_state.rangeStartTimeCode = rangeStart;
        answerBool(result, true);
    });
}

HRESULT MVFileObject::DeleteMotionFiles()
{
    return guarded([&] {
        const std::string& base = m_state.baseName;
        if (!base.empty() && base.find_first_of("/\\") != std::string::npos)
            deleteTargetSet(base);
        m_state = MvState{};
    });
}

} // namespace ql::apputil
