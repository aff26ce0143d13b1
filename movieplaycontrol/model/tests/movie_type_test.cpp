// The kind of a movie from its extension, in any case.
#include <gtest/gtest.h>

#include "movieplaycontrol/model/movie_type.h"

namespace {

TEST(MovieType, ExtensionDecidesInAnyCase)
{
    using ql::qlMovieType;
    // Each case pairs a path with its expected kind. Only the last extension counts, so
    // "/a/b.avi.mv" is MV. A dot in a folder name, as in "/a.mv/b", gives Unknown, as does a name
    // with no extension.
    const struct {
        const char* path;
        qlMovieType type;
    } cases[] = {
        {"/a/b.avi", qlMovieType::AVI},       {"/a/B.AVI", qlMovieType::AVI},
        {"/a/b.mv", qlMovieType::MV},         {"/a/b.MV", qlMovieType::MV},
        {"/a/b.qlvideo", qlMovieType::qlVideo}, {"/a/b.QlVideo", qlMovieType::qlVideo},
        {"/a/b.cm8", qlMovieType::CM8},       {"/a/b.CM8", qlMovieType::CM8},
        {"/a/b.xyz", qlMovieType::Unknown},   {"/a/b", qlMovieType::Unknown},
        {"/a.mv/b", qlMovieType::Unknown},    {"/a/b.avi.mv", qlMovieType::MV},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ql::model::movieTypeOf(c.path), c.type) << c.path;
        // isMvPath has to agree with movieTypeOf: it is true for the MV cases and false for every
        // other case.
        EXPECT_EQ(ql::model::isMvPath(c.path), c.type == qlMovieType::MV) << c.path;
    }
}

} // namespace
