#pragma once
// Path text helpers. A path on disk is bytes split at '/' only: '\\' is an ordinary character of
// a Linux file name, and the trail byte of CP932 names from Windows cards and archives ("表示" is
// 95 5C 8E A6). Only names stored inside files (text written on Windows, already decoded) also
// split at '\\': storedNamePart. Separators and dots are ASCII, so byte scanning never splits a
// UTF-8 character. Nothing here touches the file system.
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace ql {

QLP_API bool isPathSeparator(char c);

// The folder part without its trailing separator: "a/b.txt" -> "a", "/b.txt" -> "/", "b.txt" -> "".
QLP_API std::string_view parentFolder(std::string_view path);

// The path up to and including its last separator, ready for a name: "a/b.txt" -> "a/",
// "/b.txt" -> "/", "b.txt" -> "".
QLP_API std::string_view folderWithSeparator(std::string_view path);

// The name after the last separator: "a/b.txt" -> "b.txt"; "a/" -> ""; "a\\b.txt" stays whole.
QLP_API std::string_view fileNamePart(std::string_view path);
// The name in a path stored inside a file, which may have been written on Windows: after the last
// '/' or '\\' ("C:\\rec\\a.avi" -> "a.avi").
QLP_API std::string_view storedNamePart(std::string_view path);

// The text after the last dot of the name part, without the dot; "" when the name has no dot.
// A dot in a folder name never counts: "a.d/readme" -> "".
QLP_API std::string_view extensionPart(std::string_view path);

// The name part without its last dot and what follows: "a/b.tar.gz" -> "b.tar"; "a/readme" -> "readme".
QLP_API std::string_view baseName(std::string_view path);

// folder + '/' + name; no separator is added when folder is empty or already ends in one.
QLP_API std::string joinPath(std::string_view folder, std::string_view name);

// The path with its extension replaced; extension may be given with or without its dot, and an
// empty one removes the extension: ("a/b.wav", "bmp") -> "a/b.bmp".
QLP_API std::string replaceExtension(std::string_view path, std::string_view extension);

// Every '\\' of a stored name becomes '/'.
QLP_API std::string normaliseSeparators(std::string_view path);

// Rooted at '/' (a drive or a leading '\\' roots nothing here).
QLP_API bool isAbsolutePath(std::string_view path);

} // namespace ql
