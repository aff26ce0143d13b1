#pragma once
// Internal: the files of an MV set on disk. A set is a literal base path; its pictures are the
// base + a number (at least five digits, leading zeros only up to five) + ".bmp", its sound
// base + ".wav" and its information file base + ".mv", in any case, with the base spelt as the
// set's or, where the folder holds no rival for the file, in another case (the movie library's
// rule, platform/kernel/movie_files.h: another MV set for pictures and information file, any
// movie for the sound). Names are matched in code from one folder listing, never
// as patterns. Only '/' separates folders on disk; '\' counts as a separator only in the texts
// the object answers.
// Failing file operations throw AutomationError with the errno's HRESULT.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::apputil {

// Ends in ".MV" (any case) and holds '/' or '\'.
bool isInformationFileName(std::string_view path);
// The path without its last three characters.
std::string basePathOf(std::string_view mvPath);
// The text before the last '/' or '\' (empty when there is none).
std::string textFolderOf(std::string_view path);

struct SetFiles {
    // The picture of each number: base + digits + ".bmp" as spelt when there is one, else the
    // spelling the movie library takes.
    std::map<int32_t, std::string> pictures;
    // Every picture file of the set with its number, case variants included.
    std::vector<std::pair<int32_t, std::string>> allPictures;
    std::vector<std::string> sounds;  // base + ".WAV" as spelt first, then the other case variants
    std::vector<std::string> headers; // base + ".MV" as spelt first, then the other case variants
};

// One listing of the base path's folder; a folder that does not exist holds no set.
SetFiles listSet(const std::string& basePath);
// What DeleteMotionFileSet removes: pictures with exactly five digits, sounds, headers.
std::vector<std::string> deletableFiles(const SetFiles& set);

// The folder of a path on disk: before the last '/', "." when there is none.
std::string diskFolderOf(const std::string& path);

// Creates or truncates to and copies from's bytes; a failed copy removes the half-written file.
void copyFile(const std::string& from, const std::string& to);

} // namespace ql::apputil
