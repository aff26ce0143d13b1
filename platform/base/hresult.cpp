/*
 * Maps errno values to the Win32 error numbers of hresult.h, with several errno values sharing one
 * number; EACCES, EPERM and EROFS all give ERROR_ACCESS_DENIED.
 */
#include "platform/base/hresult.h"

#include <cerrno>

namespace ql {

uint32_t win32ErrorFromErrno(int err)
{
    switch (err) {
    // 0 gives ERROR_SUCCESS, which HRESULT_FROM_WIN32 turns into S_OK.
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    // Any errno not listed becomes ERROR_INVALID_PARAMETER, so callers cannot tell it apart from
    // EINVAL.
    default: return ERROR_INVALID_PARAMETER;
    }
}

} // namespace ql
