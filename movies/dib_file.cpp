/*
 * Builds a whole BMP in memory, file header, then info header, then rows. It writes the BMP in one
 * transacted call once the link check passes.
 */
#include "movies/dib_file.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"

bool WriteDibFile(const char* path, const std::string& movieFolder, const BITMAPINFOHEADER& header, const void* bits,
                  size_t bitsBytes)
{
    constexpr size_t kHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    // The whole file must fit the 32-bit bfSize, so with 54 header bytes the rows may be at most
    // UINT32_MAX - 54 bytes.
    if (!path || !*path || bitsBytes > UINT32_MAX - kHeaders)
        return false;
    // The write follows this user's symbolic link, as writeFileTransacted does.
    if (FAILED(ql::checkLinkedWrite(path, ql::Writer::followsOwnLinks, {}, std::span(&movieFolder, 1))))
        return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfSize = uint32_t(kHeaders + bitsBytes);
    file.bfOffBits = uint32_t(kHeaders);
    BITMAPINFOHEADER info = header;
    info.biSize = sizeof(BITMAPINFOHEADER);
    std::string bytes(kHeaders + bitsBytes, '\0');
    std::memcpy(bytes.data(), &file, sizeof file);
    std::memcpy(bytes.data() + sizeof file, &info, sizeof info);
    // Skipping the copy for zero bytes lets bits be null for an empty picture.
    if (bitsBytes)
        std::memcpy(bytes.data() + kHeaders, bits, bitsBytes);
    return SUCCEEDED(ql::writeFileTransacted(path, bytes));
}
