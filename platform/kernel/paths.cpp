/*
 * Each helper finds the last '/' (or the last dot inside the name part) by a reverse byte scan and
 * returns a view into its argument, so those results live only as long as the path passed in;
 * joinPath, replaceExtension and normaliseSeparators build new strings instead.
 */
#include "platform/kernel/paths.h"

namespace ql {

namespace {

size_t lastSeparator(std::string_view path)
{
    return path.rfind('/');
}

} // namespace

bool isPathSeparator(char c)
{
    return c == '/';
}

std::string_view parentFolder(std::string_view path)
{
    const size_t sep = lastSeparator(path);
    if (sep == std::string_view::npos)
        return {};
    // Keep the root itself: the parent of "/x" is "/", not "".
    size_t end = sep;
    // A run of separators is skipped as one: "a//b" has its last separator at 2, end moves back to
    // 1, and the result is "a".
    while (end > 0 && isPathSeparator(path[end - 1]))
        --end;
    // With only separators before the name ("//x"), end reaches 0 and the single leading '/' is
    // kept as the root.
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string_view folderWithSeparator(std::string_view path)
{
    const size_t sep = lastSeparator(path);
    return sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep + 1);
}

std::string_view fileNamePart(std::string_view path)
{
    const size_t sep = lastSeparator(path);
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view storedNamePart(std::string_view path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view extensionPart(std::string_view path)
{
    const std::string_view name = fileNamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string_view baseName(std::string_view path)
{
    const std::string_view name = fileNamePart(path);
    const size_t dot = name.rfind('.');
    // A leading dot counts as the extension dot: ".bashrc" gives the base "" and the extension
    // "bashrc".
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    // An empty folder leaves the bare name, a relative path.
    if (!out.empty() && !isPathSeparator(out.back()))
        out += '/';
    out += name;
    return out;
}

std::string replaceExtension(std::string_view path, std::string_view extension)
{
    const std::string_view name = fileNamePart(path);
    // The dot's offset is within the name, so nameStart turns it into an offset within path:
    // "a/b.wav" has nameStart 2 and dot 1, keeping "a/b".
    const size_t nameStart = path.size() - name.size();
    const size_t dot = name.rfind('.');
    std::string out(path.substr(0, dot == std::string_view::npos ? path.size() : nameStart + dot));
    // A leading dot is dropped so that ".bmp" and "bmp" both add exactly one dot.
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

std::string normaliseSeparators(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

bool isAbsolutePath(std::string_view path)
{
    return !path.empty() && path[0] == '/';
}

} // namespace ql
