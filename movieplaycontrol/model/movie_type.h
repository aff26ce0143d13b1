#pragma once
// The kind of a movie from its path's extension (the text from the last '.', any case), as
// qlMovie.MovieType answers it; the viewer uses it too.
#include <string_view>

#include "movieplaycontrol/model/interfaces.h"

namespace ql::model {

QLMPC_API qlMovieType movieTypeOf(std::string_view path);
// True for ".mv" in any case: the movie is its own time base.
QLMPC_API bool isMvPath(std::string_view path);

} // namespace ql::model
