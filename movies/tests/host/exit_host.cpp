// A program that opens movies through the plain exports and leaves without releasing any of them,
// as scripts and small programs do. Built twice: linked to libqlMovies.so as a C program is, and
// (QL_EXIT_HOST_DLOPEN) loading it by absolute path as a script's runtime does.
//
//   <host> return|exit|dlclose <mv> <tiff> <avi> <qlvideo>
//     return   main returns 0 with everything open
//     exit     exit(0) from main, everything open
//     dlclose  (loading host only) the library is closed first (it must stay mapped), then main
//              returns 0
//
// Each movie is opened through qlmMovieFromFile2 and seeked, the AVI also through the version-1
// call, its waveforms of both versions (a build running) and its sound player, which plays.
// Exit status 0 when all went well; 2 to 6 name the step that failed; an abort or a crash is the
// fault under test.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QL_EXIT_HOST_DLOPEN
#include "movies/qlmovies.h"
#include "movies/qlmovies_audio.h"
#endif

namespace {

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using HandleIntFn = int32_t (*)(int32_t, int32_t);
using ConstructFn = int32_t (*)(int32_t, double, double);

struct Exports {
    PathFn fromFile2 = nullptr;
    HandleIntFn seek2 = nullptr;
    PathFn fromFile = nullptr;
    PathFn audioFromFile = nullptr;
    PathFn audioFromFile2 = nullptr;
    ConstructFn audioConstruct2 = nullptr;
    PathFn playerFromFile = nullptr;
    HandleFn play = nullptr;
};

void* g_library = nullptr;
std::string g_libraryPath;

#ifdef QL_EXIT_HOST_DLOPEN
template <class F>
bool bind(F* f, const char* name)
{
    *f = reinterpret_cast<F>(::dlsym(g_library, name));
    return *f != nullptr;
}

bool load(Exports* e)
{
    // The library beside this program, by absolute path.
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&load), &self) || !self.dli_fname)
        return false;
    g_libraryPath = self.dli_fname;
    g_libraryPath = g_libraryPath.substr(0, g_libraryPath.rfind('/') + 1) + "libqlMovies.so";
    g_library = ::dlopen(g_libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return g_library && bind(&e->fromFile2, "qlmMovieFromFile2") && bind(&e->seek2, "qlmSeek2")
        && bind(&e->fromFile, "qlmMovieFromFile") && bind(&e->audioFromFile, "qlmaFromFile")
        && bind(&e->audioFromFile2, "qlmaFromFile2")
        && bind(&e->audioConstruct2, "qlmaConstruct2") && bind(&e->playerFromFile, "qlmspFromFile")
        && bind(&e->play, "qlmspPlay");
}
#else
bool load(Exports* e)
{
    *e = {qlmMovieFromFile2, qlmSeek2, qlmMovieFromFile, qlmaFromFile, qlmaFromFile2, qlmaConstruct2, qlmspFromFile, qlmspPlay};
    return true;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    const std::string mode = argv[1];
    Exports q;
    if (!load(&q))
        return 3;
    for (int i = 2; i < 6; ++i) {
        const int32_t movie = q.fromFile2(argv[i]);
        if (!movie || !q.seek2(movie, 1))
            return 4;
    }
    const char* avi = argv[4];
    const int32_t audio = q.audioFromFile2(avi);
    const int32_t player = q.playerFromFile(avi);
    if (!q.fromFile(avi) || !q.audioFromFile(avi) || !audio || !q.audioConstruct2(audio, 0, 100) || !player || !q.play(player))
        return 5;
    if (mode == "exit")
        std::exit(0);
    if (mode == "dlclose" && g_library) {
        // The library and the threads running its code stay until the process ends.
        ::dlclose(g_library);
        if (!::dlopen(g_libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD))
            return 6;
    }
    return mode == "return" || mode == "dlclose" ? 0 : 2;
}
