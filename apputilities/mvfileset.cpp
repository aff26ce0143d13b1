// qlMVFile: operations on the whole file set. Every check that may refuse runs before the first
// file is deleted; extraction prepares the new numbering, sound and header beside the set and
// only then replaces the old files.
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

// Files made in a staging folder, removed again unless the work was committed.
class Staging {
public:
    explicit Staging(const std::string& folder) : m_folder(makeStagingFolder(folder, "extract")) {}
    ~Staging()
    {
        if (m_committed)
            return;
        // Best effort: the work already failed, and a destructor must not throw.
        for (const std::string& path : m_files)
            ql::deleteFile(path);
        ql::removeFolder(m_folder);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    std::string add(const std::string& name)
    {
        m_files.push_back(m_folder + "/" + name);
        return m_files.back();
    }
    // From here on a failure leaves the staged files for the user: they are the set's content.
    void commit() { m_committed = true; }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::vector<std::string> m_files;
    bool m_committed = false;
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

        deleteTargetSet(targetBase);
        moveFile(m_state.fileName, target);
        for (const Placement& p : pictures)
            moveFile(p.from, p.to);
        if (!source.sounds.empty())
            moveFile(source.sounds.front(), targetBase + ".WAV");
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

        // The new numbering, sound and header beside the set; the set is untouched so far.
        Staging staging(diskFolderOf(m_state.fileName));
        std::vector<Placement> pictures;
        for (const Placement& p : placePictures(source, fromFileNo, toFileNo, m_state.baseName, true)) {
            const std::string staged = staging.add(std::to_string(pictures.size()) + ".BMP");
            linkOrCopyFile(p.from, staged);
            pictures.push_back({staged, p.to});
        }
        std::string stagedSound;
        if (!source.sounds.empty() && cut.any()) {
            stagedSound = staging.add("sound.WAV");
            linkOrCopyFile(source.sounds.front(), stagedSound);
            cutSound(stagedSound, cut);
        }
        const std::string stagedHeader = staging.add("header.MV");
        check(writeInformationFile(stagedHeader, header));

        staging.commit();
        for (const auto& [n, path] : source.allPictures) {
            if (n >= m_state.startFileNumber && n <= m_state.endFileNumber)
                removeFile(path);
        }
        for (const Placement& p : pictures)
            moveFile(p.from, p.to);
        if (!stagedSound.empty())
            moveFile(stagedSound, source.sounds.front());
        moveFile(stagedHeader, m_state.fileName);
        removeFolder(staging.folder());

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

        deleteTargetSet(targetBase);
        for (const Placement& p : pictures)
            copyFile(p.from, p.to);
        if (!source.sounds.empty())
            copyFile(source.sounds.front(), targetBase + ".WAV");
        copyFile(m_state.fileName, target);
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

        deleteTargetSet(targetBase);
        for (const Placement& p : pictures)
            copyFile(p.from, p.to);
        if (!source.sounds.empty()) {
            const std::string sound = targetBase + ".WAV";
            copyFile(source.sounds.front(), sound);
            try {
                cutSound(sound, cut);
            } catch (...) {
                // An uncut sound would not match the pictures.
                ql::deleteFile(sound);
                throw;
            }
        }
        m_state.rangeStartTimeCode = rangeStart;
        check(writeInformationFile(target, header));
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
