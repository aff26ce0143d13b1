// Makes the viewer's sample movie (sample_writer.h):
//   ql_make_sample [--frames N] [--pre-trigger N] [--rate FPS] OUTPUT.qlvideo
// and prints the movie's path. Exit status 0, or 2 for bad arguments, 1 when writing failed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer/tools/sample_writer.h"

namespace {

// Accepts only a whole decimal string with nothing after the digits, from 0 to 1,000,000; on
// refusal out keeps its value. Example: "12x" stops strtol at 'x', so *end is not '\0' and the
// call fails.
bool number(const char* text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1'000'000)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Prints the usage line to stderr and returns 2, which main hands back for every bad argument.
int usage()
{
    std::fprintf(stderr, "usage: ql_make_sample [--frames N] [--pre-trigger N] [--rate FPS] OUTPUT.qlvideo\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    qlsample::SampleOptions options;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given as the last argument has no value, so it falls through to the later
        // branches and ends in usage.
        const bool hasValue = i + 1 < argc;
        if (a == "--frames" && hasValue) {
            if (!number(argv[++i], options.frames))
                return usage();
        } else if (a == "--pre-trigger" && hasValue) {
            if (!number(argv[++i], options.preTrigger))
                return usage();
        } else if (a == "--rate" && hasValue) {
            if (!number(argv[++i], options.rate))
                return usage();
        } else if (output.empty() && !a.empty() && a[0] != '-') {
            output = a;
        } else {
            return usage();
        }
    }
    if (output.empty())
        return usage();
    std::string error;
    if (!qlsample::writeSample(output, options, error)) {
        std::fprintf(stderr, "ql_make_sample: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}
