#pragma once
// Side files of a movie (its sound, its comments) are found ignoring case, as copies made on other
// systems spell them in any case; the spelling asked for wins when several exist.
#include <optional>
#include <string>

// The existing file that path names, its name compared ignoring ASCII case within path's folder;
// path itself when it exists as spelt. nullopt when there is none.
std::optional<std::string> FindSideFile(const std::string& path);
