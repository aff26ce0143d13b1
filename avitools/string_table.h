#pragma once
// The library's string table and the two message boxes through which the file-set exports speak.
// Loading the library changes nothing process-wide: no timer resolution is set, as timers here
// already resolve a millisecond.
// An owner window is the pointer-sized native id of a widget of this process (0: none); it reaches
// the message-box service unchanged.
#include <cstdint>
#include <string>

#include "avitools/export.h"

namespace ql::avitools {

// The text of a string id; empty for an id the table does not list.
QLAVITOOLS_API std::string loadString(int id);

// Error icon, OK button, empty caption. Answers the button pressed.
QLAVITOOLS_API int ShowErrorMessage(uintptr_t owner, int id);
// Warning icon, Yes and No buttons. Callers treat every answer but IDYES as No.
QLAVITOOLS_API int AskYesNo(uintptr_t owner, int textId, int captionId);

} // namespace ql::avitools
