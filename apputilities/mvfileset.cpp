// qlMVFile: operations on the whole file set. Every check that may refuse runs before the first
// file is written; each operation is one folder transaction (platform/kernel): the new files are
// staged under their final names and the commit puts them in place and removes the old ones, so a
// failure or a kill leaves either the old set or the new one, never a mix.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "apputilities/automation_error.h"
#include "apputilities/mvfile_object.h"
#include "apputilities/mvfiles.h"
#include "apputilities/mvheader.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/encoding.h"
#include "wavecompo/wavecompo.h"

namespace ql::apputil {

namespace {

std::string nameOnDisk(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names of one folder from one listing: a name it certainly does not hold costs no look.
class FolderNames {
public:
    explicit FolderNames(const std::string& folder) : m_folder(folder)
    {
        // Unreadable: every name is looked at, as without the listing.
        m_index.load(folder);
    }
    // False only when nothing can be at path.
    bool mayHold(const std::string& path) const
    {
        return diskFolderOf(path) != m_folder || m_index.mayHold(nameOnDisk(path));
    }

private:
    std::string m_folder;
    FolderIndex m_index;
};

// Every file of the source set, so that another spelling of a name or of a folder, a link or a
// file system that ignores case cannot make a target name reach one of them. Gathered only when
// some target name exists.
class SourceFiles {
public:
    SourceFiles(const std::string& fileName, const SetFiles& source) : m_fileName(fileName), m_source(source) {}

    bool holds(const std::string& path) const
    {
        if (!entryInfo(path))
            return false;
        if (!m_keys) {
            m_keys.emplace();
            m_keys->add(m_fileName);
            for (const auto& [n, picture] : m_source.allPictures)
                m_keys->add(picture);
            for (const std::string& sound : m_source.sounds)
                m_keys->add(sound);
            for (const std::string& header : m_source.headers)
                m_keys->add(header);
        }
        return m_keys->holds(path);
    }

    // path is one of the source's entries (any spelling of its folder and name): what a copy,
    // which replaces the target's entries, must never replace. Another name of a source file (a
    // hard link) is not one. A folder that cannot be compared counts as the source's, a listing
    // that cannot tell as the entry: the copy is refused.
    bool holdsEntry(const std::string& path) const
    {
        if (!entryInfo(path))
            return false;
        const std::string folder = diskFolderOf(path);
        auto [it, fresh] = m_entries.try_emplace(folder, folder);
        auto& entries = it->second;
        if (fresh) {
            std::map<std::string, bool> oneFolder;
            auto add = [&](const std::string& file) {
                const std::string fileFolder = diskFolderOf(file);
                auto [same, first] = oneFolder.try_emplace(fileFolder, false);
                if (first)
                    same->second = fileFolder == folder || isSameFile(fileFolder, folder);
                if (same->second)
                    entries.add(nameOnDisk(file));
            };
            add(m_fileName);
            for (const auto& [n, picture] : m_source.allPictures)
                add(picture);
            for (const std::string& sound : m_source.sounds)
                add(sound);
            for (const std::string& header : m_source.headers)
                add(header);
        }
        return !entries.empty() && entries.holds(nameOnDisk(path)).value_or(true);
    }

private:
    const std::string& m_fileName;
    const SetFiles& m_source;
    mutable std::optional<FileKeys> m_keys;
    mutable std::map<std::string, FolderEntries> m_entries;
};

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

// How a change reaches what stands at a target name: a move (rename) may land on the source's file
// itself under another name; a copy replaces the name's entry and reaches only the source's entry.
enum class Reach { file, entry };

// True when anything the operation would delete or write at the target is a source file (entry).
bool reachesSource(const SourceFiles& source, const std::string& targetMv, const std::string& targetBase,
                   const std::vector<Placement>& pictures, Reach how)
{
    const FolderNames target(diskFolderOf(targetMv));
    auto reaches = [&](const std::string& path) {
        return target.mayHold(path) && (how == Reach::file ? source.holds(path) : source.holdsEntry(path));
    };
    for (const std::string& path : deletableFiles(listSet(targetBase))) {
        if (reaches(path))
            return true;
    }
    if (reaches(targetMv) || reaches(targetBase + ".WAV"))
        return true;
    for (const Placement& p : pictures) {
        if (reaches(p.to))
            return true;
    }
    return false;
}

// Every name the new set takes must fit its file system and the suite's path limit; checked
// before any work. Only the lengths count, so the longest path of each folder (the longest name
// there) stands for the others.
void checkNames(const std::string& targetMv, const std::string& targetBase, const std::vector<Placement>& pictures)
{
    const std::string sound = targetBase + ".WAV";
    std::map<std::string_view, const std::string*> longest;
    auto note = [&](const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string_view folder = std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash);
        const std::string*& kept = longest[folder];
        if (!kept || path.size() > kept->size())
            kept = &path;
    };
    note(targetMv);
    note(sound);
    for (const Placement& p : pictures)
        note(p.to);
    for (const auto& [folder, path] : longest)
        check(checkFinalPath(*path));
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

// One change to the files of a set as a folder transaction in the folder of the new files.
class SetChange {
public:
    explicit SetChange(const std::string& folder) { check(m_tx.begin(folder)); }

    // A name the new file at finalPath may not take is refused before any work.
    static void checkName(const std::string& finalPath) { check(checkFinalPath(finalPath)); }
    // The new file finalPath is the existing file from (a link where the file system has them).
    void stageExisting(const std::string& from, const std::string& finalPath)
    {
        check(m_tx.stageExisting(from, nameOnDisk(finalPath)));
    }
    // The file from of the old set becomes finalPath at the commit (one rename where both share
    // the folder), leaving its old name.
    void stageMove(const std::string& from, const std::string& finalPath)
    {
        const HRESULT hr = m_tx.stageMove(from, nameOnDisk(finalPath));
        check(hr == S_FALSE ? hresultFromErrno(ENOENT) : hr);
    }
    // The new file finalPath as a copy of from, which is then the caller's to change.
    std::string stageCopy(const std::string& from, const std::string& finalPath)
    {
        const std::string staged = m_tx.stagedPath(nameOnDisk(finalPath));
        copyFile(from, staged);
        return staged;
    }
    void stageText(const std::string& finalPath, std::string_view utf8Text)
    {
        check(m_tx.stageBytes(nameOnDisk(finalPath), encodeLegacyText(utf8Text)));
    }
    // A file of the old set that goes, unless a new file takes its name.
    void remove(const std::string& path) { m_old.push_back(path); }

    // The new files replace whatever has their names, as the set they replace did.
    void commit()
    {
        FolderIndex present;
        // Unreadable: every name is looked at.
        present.load(m_tx.folder());
        for (const std::string& name : m_tx.stagedNames()) {
            // Nothing there: neither a folder in the way nor a file to replace.
            if (!present.mayHold(name))
                continue;
            const std::string place = m_tx.folder() + "/" + name;
            if (folderExists(place))
                raise(hresultFromErrno(EISDIR));
            check(m_tx.addOldFile(place));
        }
        // An old file that a new one takes under another spelling (a card ignores case) is the
        // entry replaced, which the commit keeps; another link of a replaced file goes.
        for (const std::string& path : m_old)
            check(m_tx.addOldFile(path));
        check(m_tx.commit());
    }

private:
    FolderTransaction m_tx;
    std::vector<std::string> m_old;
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
        if (reachesSource(SourceFiles(m_state.fileName, source), target, targetBase, pictures, Reach::file))
            return;
        checkNames(target, targetBase, pictures);

        // The set appears under the new name and leaves the old one in one commit.
        SetChange change(diskFolderOf(target));
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            change.remove(path);
        change.stageMove(m_state.fileName, target);
        for (const Placement& p : pictures)
            change.stageMove(p.from, p.to);
        if (!source.sounds.empty())
            change.stageMove(source.sounds.front(), targetBase + ".WAV");
        change.commit();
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
        const std::vector<Placement> pictures = placePictures(source, fromFileNo, toFileNo, m_state.baseName, true);
        checkNames(m_state.fileName, m_state.baseName, pictures);
        requireCuttableSound(source, cut);

        // The new numbering, sound and header are staged; the set is untouched until the commit.
        SetChange change(diskFolderOf(m_state.fileName));
        std::set<std::string> kept;
        for (const Placement& p : pictures) {
            // A picture that keeps its name and number is not touched.
            if (p.from == p.to)
                kept.insert(p.from);
            else
                change.stageExisting(p.from, p.to);
        }
        for (const auto& [n, path] : source.allPictures) {
            if (n >= m_state.startFileNumber && n <= m_state.endFileNumber && !kept.count(path))
                change.remove(path);
        }
        if (!source.sounds.empty() && cut.any()) {
            cutSound(change.stageCopy(source.sounds.front(), source.sounds.front()), cut);
            change.remove(source.sounds.front());
        }
        change.stageText(m_state.fileName, header);
        change.remove(m_state.fileName);
        change.commit();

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
        if (reachesSource(SourceFiles(m_state.fileName, source), target, targetBase, pictures, Reach::entry))
            return;
        checkNames(target, targetBase, pictures);

        SetChange change(diskFolderOf(target));
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            change.remove(path);
        for (const Placement& p : pictures)
            change.stageCopy(p.from, p.to);
        if (!source.sounds.empty())
            change.stageCopy(source.sounds.front(), targetBase + ".WAV");
        change.stageCopy(m_state.fileName, target);
        change.commit();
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
        if (reachesSource(SourceFiles(m_state.fileName, source), target, targetBase, pictures, Reach::entry))
            return;
        checkNames(target, targetBase, pictures);
        requireCuttableSound(source, cut);

        SetChange change(diskFolderOf(target));
        for (const std::string& path : deletableFiles(listSet(targetBase)))
            change.remove(path);
        for (const Placement& p : pictures)
            change.stageCopy(p.from, p.to);
        if (!source.sounds.empty())
            cutSound(change.stageCopy(source.sounds.front(), targetBase + ".WAV"), cut);
        change.stageText(target, header);
        change.commit();
        m_state.rangeStartTimeCode = rangeStart;
        answerBool(result, true);
    });
}

HRESULT MVFileObject::DeleteMotionFiles()
{
    return guarded([&] {
        const std::string& base = m_state.baseName;
        if (!base.empty() && base.find('/') != std::string::npos) {
            const std::vector<std::string> files = deletableFiles(listSet(base));
            if (!files.empty()) {
                SetChange change(diskFolderOf(files.front()));
                for (const std::string& path : files)
                    change.remove(path);
                change.commit();
            }
        }
        m_state.reset();
    });
}

} // namespace ql::apputil
