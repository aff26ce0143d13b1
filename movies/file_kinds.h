#pragma once
// File kinds by name: a whole path matches "*<extension>" ignoring ASCII case.
#include <string_view>

#include "platform/text/ascii.h"

inline bool MatchesExtension(std::string_view path, std::string_view extension)
{
    return ql::endsWithIgnoringAsciiCase(path, extension);
}
