/*
 * Maps a path's extension, compared without regard to ASCII case, to one of four known movie kinds
 * and to Unknown for anything else; isMvPath reuses this mapping, so both agree on what MV means.
 */
#include "movieplaycontrol/model/movie_type.h"

#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace ql::model {

qlMovieType movieTypeOf(std::string_view path)
{
    const std::string_view ext = extensionPart(path);
    if (equalsIgnoringAsciiCase(ext, "avi"))
        return qlMovieType::AVI;
    if (equalsIgnoringAsciiCase(ext, "mv"))
        return qlMovieType::MV;
    if (equalsIgnoringAsciiCase(ext, "qlvideo"))
        return qlMovieType::qlVideo;
    if (equalsIgnoringAsciiCase(ext, "cm8"))
        return qlMovieType::CM8;
    // For example "clip.mp4" ends up here.
    return qlMovieType::Unknown;
}

bool isMvPath(std::string_view path)
{
    return movieTypeOf(path) == qlMovieType::MV;
}

} // namespace ql::model
