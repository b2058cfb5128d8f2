#pragma once
#include <QString>

namespace app {

// Creates `folder` with all missing parents; an existing folder is fine. Throws tovalo::SystemCallError.
void make_folder(const QString& folder);

}  // namespace app
