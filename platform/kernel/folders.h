#pragma once
// The user's special folders after the XDG base-directory rules. Each call reads the environment
// afresh (nothing is cached), so tests may point the variables elsewhere. A variable that is unset,
// empty or not an absolute path is ignored, as the XDG rules require. Results carry no trailing '/'
// (except the root itself) and the folders are not created.
#include <string>

#include "platform/base/export.h"

namespace ql {

// $HOME, else the home folder of the password database; "/" when neither is known.
QLP_API std::string homeFolder();
// $XDG_CONFIG_HOME, else ~/.config.
QLP_API std::string configHomeFolder();
// $XDG_DATA_HOME, else ~/.local/share.
QLP_API std::string dataHomeFolder();
// $XDG_CACHE_HOME, else ~/.cache.
QLP_API std::string cacheHomeFolder();
// The user's temp folder: $TMPDIR, else /tmp.
QLP_API std::string tempFolder();

} // namespace ql
