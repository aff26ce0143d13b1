#include "movieplaycontrol/model/movie_type.h"

#include <string>

namespace ql::model {

namespace {

std::string lowerExtension(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(path.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

} // namespace

qlMovieType movieTypeOf(std::string_view path)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".avi")
        return qlMovieType::AVI;
    if (ext == ".mv")
        return qlMovieType::MV;
    if (ext == ".qlvideo")
        return qlMovieType::qlVideo;
    if (ext == ".cm8")
        return qlMovieType::CM8;
    return qlMovieType::Unknown;
}

bool isMvPath(std::string_view path)
{
    return lowerExtension(path) == ".mv";
}

} // namespace ql::model
