// Frame list files: loaded, stepped through, merged with a small list and with themselves, saved,
// and loaded back, which must give the same frames in the same order.
#include <cstdlib>

#include "fuzz/fuzz.h"
#include "movies/frame_list.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".txt");
    cFrameList list;
    if (!list.Load(path))
        return 0;
    list.Reset();
    for (int i = 0; i < 64 && list.Next() >= 0; ++i) {
    }
    cFrameList other;
    for (int64_t frame : {0, 3, 10, 1000})
        other.Add(frame);
    cFrameList::MergeOr(list, other);
    cFrameList::MergeAnd(list, other);
    cFrameList::MergeXor(list, list);
    list.Remove(3);

    const std::string saved = path + ".saved";
    if (SUCCEEDED(list.Save(saved))) {
        cFrameList reloaded;
        if (!reloaded.Load(saved) || reloaded.Frames() != list.Frames())
            std::abort();
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    writeSeed(dir, "crlf.txt", "0\r\n5\r\n17\r\n2147483647\r\n");
    writeSeed(dir, "blanks.txt", "  12\t13\n\n+14 -2 99999999999 7 end 8\n");
}

} // namespace qlfuzz
