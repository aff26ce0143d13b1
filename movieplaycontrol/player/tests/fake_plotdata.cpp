// A stand-in for the outside PlotData library, built for the player's tests only: each call
// appends one line with its arguments to the file named by QLTEST_PLOTDATA_LOG (nothing when the
// variable is unset, so the viewer beside it in the build folder is not disturbed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

template <class... Args>
void note(const char* format, Args... args)
{
    const char* log = std::getenv("QLTEST_PLOTDATA_LOG");
    if (!log || !*log)
        return;
    if (FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, format, args...);
        std::fclose(file);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t PLT_Trim(const char* movie, const char* folder,
                                                                  int32_t frameCount, int32_t first, int32_t end)
{
    note("PLT_Trim %s %s %d %d %d\n", movie, folder, int(frameCount), int(first), int(end));
    return 1;
}

extern "C" __attribute__((visibility("default"))) int32_t PLT_Trim2(int32_t handle, const char* folder, int32_t first,
                                                                   int32_t end)
{
    note("PLT_Trim2 %d %s %d %d\n", int(handle), folder, int(first), int(end));
    return 1;
}
